#include "platform/posix/posix_shell.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zintra::platform {
namespace {

bool envIsOne(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::string_view(v) == "1";
}

}  // namespace

ShellSettings ShellSettings::fromEnvironment() {
    return {envIsOne("ZINTRA_SIM_ADMIN"), envIsOne("ZINTRA_SIM_SHELL_FAIL")};
}

std::string PosixShell::executablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string PosixShell::computerName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string PosixShell::userName() {
    if (const char* login = getlogin(); login != nullptr && *login != '\0') return login;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

bool PosixShell::shellExecute(const std::string& verb, const std::string& file, const std::string& parameters) {
    out_.write("shell", verb + " " + file + " " + parameters);
    return !settings_.shellFails;
}

void PosixShell::exitProcess(int status) {
    out_.flush();
    std::_Exit(status);
}

}  // namespace zintra::platform
