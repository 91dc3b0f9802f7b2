#include "platform/win32/mf_api.hpp"

#include <cstdio>
#include <mutex>

#include "platform/win32/system_library.hpp"

namespace zintra::platform::win32 {

namespace {

constexpr ULONG kMfVersion = 0x00020070;
constexpr DWORD kStartupFull = 0;

Result<MfApi> load() {
    // Never released: Media Foundation, once started, runs until the process ends.
    static const auto* mfplat = new Result<SystemLibrary>(SystemLibrary::load(L"mfplat.dll"));
    if (!*mfplat) return mfplat->error();
    using Startup = HRESULT(WINAPI*)(ULONG, DWORD);
    const auto startup = (*mfplat)->entry<Startup>("MFStartup");
    MfApi api;
    api.createMediaType = (*mfplat)->entry<decltype(api.createMediaType)>("MFCreateMediaType");
    api.createMemoryBuffer = (*mfplat)->entry<decltype(api.createMemoryBuffer)>("MFCreateMemoryBuffer");
    api.createSample = (*mfplat)->entry<decltype(api.createSample)>("MFCreateSample");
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
