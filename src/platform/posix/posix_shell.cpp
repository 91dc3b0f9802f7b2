#include "platform/posix/posix_shell.hpp"

#include "host/actions.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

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

std::string firstUserName(const char* user, const char* logname, const char* account) {
    for (const char* name : {user, logname, account}) {
        if (name != nullptr && *name != '\0') return name;
    }
    return {};
}

std::string PosixShell::userName() {
    // Not getlogin(): it needs a controlling terminal, which a host started
    // from a desktop menu or a service does not have.
    std::string account;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        account = found->pw_name;
    }
    // The session's own name first (what the person sees in their shell), the
    // account's when the environment has none.
    return firstUserName(std::getenv("USER"), std::getenv("LOGNAME"), account.c_str());
}

bool PosixShell::openLink(const std::string& url) {
    out_.write("shell", "link " + url);
    return !settings_.shellFails;
}

bool PosixShell::writeMail(const std::string& subject, const std::string& body) {
    out_.write("shell", "mail " + host::mailtoAddress(subject, body));
    return !settings_.shellFails;
}

bool PosixShell::relaunchElevated(const std::string& parameters) {
    out_.write("shell", "relaunch-elevated " + executablePath() + " " + parameters);
    return !settings_.shellFails;
}

void PosixShell::exitProcess(int status) {
    out_.flush();
    std::_Exit(status);
}

}  // namespace zintra::platform
