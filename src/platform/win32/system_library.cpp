#include "platform/win32/system_library.hpp"

#include "platform/win32/wide.hpp"

#include <string>
#include <utility>

namespace zintra::platform::win32 {

namespace {

// Present from Windows 8 on, and on Windows 7 with KB2533623.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFn setDefaultDllDirectories() {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 == nullptr ? nullptr
                               : reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                     GetProcAddress(kernel32, "SetDefaultDllDirectories")));
}

std::wstring systemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(buffer, n);
}

}  // namespace

bool restrictDllSearchToSystem() {
    if (const auto set = setDefaultDllDirectories(); set != nullptr && set(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) {
        return true;
    }
    SetDllDirectoryW(L"");
    return false;
}

Result<SystemLibrary> SystemLibrary::load(const wchar_t* name) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A Windows without the flag: the full path, and the DLL's own
        // imports looked up in its folder first.
        if (const auto folder = systemFolder(); !folder.empty()) {
            module = LoadLibraryExW((folder + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    if (module == nullptr) {
        const DWORD error = GetLastError();
        return Error{"LoadLibrary " + narrow(name) + ": error " + std::to_string(error)};
    }
    return SystemLibrary(module);
}

SystemLibrary& SystemLibrary::operator=(SystemLibrary&& other) noexcept {
    if (this != &other) {
        if (module_ != nullptr) FreeLibrary(module_);
        module_ = std::exchange(other.module_, nullptr);
    }
    return *this;
}

SystemLibrary::~SystemLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
}

}  // namespace zintra::platform::win32
