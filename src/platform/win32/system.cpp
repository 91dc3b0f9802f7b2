#include "platform/win32/system.hpp"

#include <windows.h>

namespace zintra::platform::win32 {

namespace {

// An entry point of user32.dll that older Windows versions lack; null there.
template <typename F>
F optionalUser32(const char* name) {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

bool makeDpiAware() {
    // Windows 10 1703 and later.
    const auto setContext = optionalUser32<BOOL(WINAPI*)(HANDLE)>("SetProcessDpiAwarenessContext");
    // -4: DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2.
    if (setContext != nullptr && setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) != 0) return true;
    SetProcessDPIAware();
    return false;
}

bool frenchInterface() { return isFrenchLanguage(GetUserDefaultUILanguage()); }

std::pair<int, int> screenSize() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

double systemScale() {
    // Windows 10 1607 and later; older systems count as 96 DPI.
    const auto getDpi = optionalUser32<UINT(WINAPI*)()>("GetDpiForSystem");
    const UINT dpi = getDpi == nullptr ? 0 : getDpi();
    return (dpi == 0 ? 96.0 : static_cast<double>(dpi)) / 96.0;
}

}  // namespace zintra::platform::win32
