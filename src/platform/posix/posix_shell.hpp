#pragma once
// PosixShell: names, the executable's path and simulated shell actions
// (host::Shell). The actions run nothing: each reports itself as a line
// "shell link <url>", "shell mail <mailto: address>" or
// "shell relaunch-elevated <executable> <parameters>" and succeeds unless
// told to fail.

#include <string>

#include "host/platform.hpp"
#include "platform/posix/terminal_output.hpp"

namespace zintra::platform {

struct ShellSettings {
    bool admin = false;      // what isAdmin() answers
    bool shellFails = false;  // the shell actions report themselves and fail

    // ZINTRA_SIM_ADMIN=1 and ZINTRA_SIM_SHELL_FAIL=1.
    static ShellSettings fromEnvironment();
};

// The first of the names that is given and not empty, or "".
std::string firstUserName(const char* user, const char* logname, const char* account);

class PosixShell : public host::Shell {
public:
    PosixShell(TerminalOutput& out, ShellSettings settings) : out_(out), settings_(settings) {}

    bool isAdmin() override { return settings_.admin; }
    // /proc/self/exe.
    std::string executablePath() override;
    std::string computerName() override;
    // The name of the effective user's account, else $USER, else $LOGNAME.
    std::string userName() override;
    std::string osName() override { return "linux"; }
    bool openLink(const std::string& url) override;
    bool writeMail(const std::string& subject, const std::string& body) override;
    bool relaunchElevated(const std::string& parameters) override;
    // Flushes stdout, then ends the process at once.
    [[noreturn]] void exitProcess(int status) override;

private:
    TerminalOutput& out_;
    const ShellSettings settings_;
};

}  // namespace zintra::platform
