#pragma once
// Pure pieces of the window actions: the mailto address of the e-mail action
// and the command line of the elevated relaunch.

#include <string>
#include <string_view>

namespace zintra::host {

// Percent-encodes text as one URL path segment: letters, digits and
// - . _ ~ $ & + : = @ stay; every other byte becomes %XX (upper case).
std::string percentEncodePathSegment(std::string_view text);

std::string mailtoAddress(std::string_view subject, std::string_view body);

struct RelaunchIdentity {
    std::string room, key, secret, shortCode;
};

// "-resume room.key -secret digits[ -short code][ -channel value][ -helper-name "name"]".
std::string relaunchParameters(const RelaunchIdentity& id, std::string_view channel, std::string_view helperName);

}  // namespace zintra::host
