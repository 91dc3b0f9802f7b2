#pragma once
// DLLs from the system folder only. Windows looks for a DLL in the program's
// own folder first; for a downloaded program that is the Downloads folder,
// where a web page can save a file of any name. Zintra.exe restricts the
// search once at start (restrictDllSearchToSystem) and loads what it looks up
// at run time through SystemLibrary.

#include <windows.h>

#include <utility>

#include "util/result.hpp"

namespace zintra::platform::win32 {

// Limits every later LoadLibrary of the process, and the DLLs loaded on its
// behalf (delay-loaded imports, COM, system DLLs' own lookups), to System32.
// Returns false on a Windows 7 without update KB2533623, where only the
// current folder can be taken out of the search.
bool restrictDllSearchToSystem();

// A DLL loaded by name from System32 and released when the object goes.
class SystemLibrary {
public:
    // `name` is a bare file name ("mfplat.dll").
    static Result<SystemLibrary> load(const wchar_t* name);

    SystemLibrary(SystemLibrary&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
    SystemLibrary& operator=(SystemLibrary&& other) noexcept;
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;
    ~SystemLibrary();

    // The exported function `name` as F, or null when the DLL lacks it.
    template <typename F>
    F entry(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    HMODULE handle() const { return module_; }

private:
    explicit SystemLibrary(HMODULE module) : module_(module) {}
    HMODULE module_ = nullptr;
};

}  // namespace zintra::platform::win32
