#include "platform/win32/mf_api.hpp"

#include <cstdio>
#include <mutex>

namespace zintra::platform::win32 {

namespace {

constexpr ULONG kMfVersion = 0x00020070;
constexpr DWORD kStartupFull = 0;

template <typename F>
F entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

Result<MfApi> load() {
    // Only the system folder: a DLL of that name next to the program is never used.
    HMODULE mfplat = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (mfplat == nullptr) return Error{"LoadLibrary mfplat.dll: error " + std::to_string(GetLastError())};
    using Startup = HRESULT(WINAPI*)(ULONG, DWORD);
    const auto startup = entry<Startup>(mfplat, "MFStartup");
    MfApi api;
    api.createMediaType = entry<decltype(api.createMediaType)>(mfplat, "MFCreateMediaType");
    api.createMemoryBuffer = entry<decltype(api.createMemoryBuffer)>(mfplat, "MFCreateMemoryBuffer");
    api.createSample = entry<decltype(api.createSample)>(mfplat, "MFCreateSample");
    if (startup == nullptr || api.createMediaType == nullptr || api.createMemoryBuffer == nullptr ||
        api.createSample == nullptr) {
        return Error{"mfplat.dll: entry point missing"};
    }
    if (const HRESULT hr = startup(kMfVersion, kStartupFull); FAILED(hr)) return Error{hresultError("MFStartup", hr)};
    return api;
}

}  // namespace

std::string hresultError(std::string_view call, HRESULT hr) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(hr));
    return std::string(call) + " " + hex;
}

Result<const MfApi*> startMediaFoundation() {
    // Started once for the process and never shut down.
    static const Result<MfApi> started = load();
    if (!started) return started.error();
    return &started.value();
}

}  // namespace zintra::platform::win32
