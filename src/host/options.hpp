#pragma once
// The seven command-line options. An option is "-name value", "-name=value"
// or the same with two dashes; parsing stops at the first argument that is
// not an option (and after "--"); the last of repeated options wins.

#include <string>
#include <vector>

namespace zintra::host {

struct Options {
    std::string relay;
    std::string site;
    std::string channel;
    std::string helperName;
    std::string resume;
    std::string secret;
    std::string shortCode;
};

struct ParsedCommandLine {
    enum class Outcome { Run, Help, Error };
    Outcome outcome = Outcome::Run;
    Options options;
    std::string message;  // for Help and Error: what goes to stderr, usage included
};

// Defaults for relay and site are the build's relay host.
Options defaultOptions();

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& program);

}  // namespace zintra::host
