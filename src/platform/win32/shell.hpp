#pragma once
// WinShell: the administrator check, names, the executable's path and
// ShellExecuteW (host::Shell).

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
    // No owner window, SW_SHOWNORMAL; true when ShellExecuteW returns more than 32.
    bool shellExecute(const std::string& verb, const std::string& file, const std::string& parameters) override;
    [[noreturn]] void exitProcess(int status) override;
};

}  // namespace zintra::platform::win32
