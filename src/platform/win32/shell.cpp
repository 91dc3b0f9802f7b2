#include "platform/win32/shell.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <vector>

#include "host/actions.hpp"
#include "platform/win32/wide.hpp"

namespace zintra::platform::win32 {

bool WinShell::isAdmin() { return IsUserAnAdmin() != 0; }

std::string WinShell::executablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (buffer.size() <= 32768) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n));
        buffer.resize(buffer.size() * 2);  // cut short: try a larger buffer
    }
    return {};
}

std::string WinShell::computerName() {
    wchar_t buffer[64] = {};
    DWORD size = 64;
    GetComputerNameW(buffer, &size);
    return narrowUntilNul(buffer, 64);
}

std::string WinShell::userName() {
    wchar_t buffer[128] = {};
    DWORD size = 128;
    GetUserNameW(buffer, &size);
    std::string name = narrowUntilNul(buffer, 128);
    if (!name.empty()) return name;
    const wchar_t* env = _wgetenv(L"USERNAME");
    return env == nullptr ? std::string() : narrow(env);
}

namespace {

bool shellExecute(const wchar_t* verb, const std::string& file, const std::string& parameters) {
    const auto f = wideText(file);
    const auto p = parameters.empty() ? std::nullopt : wideText(parameters);
    const HINSTANCE result = ShellExecuteW(nullptr, verb, pointerOf(f), pointerOf(p), nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<UINT_PTR>(result) > 32;
}

}  // namespace

bool WinShell::openLink(const std::string& url) { return shellExecute(L"open", url, ""); }

bool WinShell::writeMail(const std::string& subject, const std::string& body) {
    return openLink(host::mailtoAddress(subject, body));
}

bool WinShell::relaunchElevated(const std::string& parameters) {
    const std::string exe = executablePath();
    return !exe.empty() && shellExecute(L"runas", exe, parameters);
}

void WinShell::exitProcess(int status) { std::_Exit(status); }

}  // namespace zintra::platform::win32
