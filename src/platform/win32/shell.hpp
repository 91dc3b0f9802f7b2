#pragma once
// WinShell: the administrator check, names, the executable's path and
// the shell actions through ShellExecuteW (host::Shell).

#include <string>

#include "host/platform.hpp"

namespace zintra::platform::win32 {

class WinShell final : public host::Shell {
public:
    bool isAdmin() override;
    std::string executablePath() override;
    // GetComputerNameW into 64 units; "" when it fails.
    std::string computerName() override;
    // GetUserNameW into 128 units, else %USERNAME%.
    std::string userName() override;
    // ShellExecuteW "open" / "runas" (the executable's own path), no owner
    // window, SW_SHOWNORMAL; true when it returns more than 32.
    bool openLink(const std::string& url) override;
    bool writeMail(const std::string& subject, const std::string& body) override;
    bool relaunchElevated(const std::string& parameters) override;
    [[noreturn]] void exitProcess(int status) override;
};

}  // namespace zintra::platform::win32
