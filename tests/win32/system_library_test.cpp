// SystemLibrary under Wine (or Windows): a DLL is taken from System32 by
// name, never from the program's folder even when one of that name is there.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/system_library.hpp"

namespace zintra::platform::win32 {
namespace {

std::wstring programFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

TEST(SystemLibrary, LoadsASystemDllAndFindsItsEntries) {
    auto crypt32 = SystemLibrary::load(L"crypt32.dll");
    ASSERT_TRUE(crypt32) << crypt32.message();
    EXPECT_NE(crypt32->entry<void (*)()>("CertOpenSystemStoreW"), nullptr);
    EXPECT_EQ(crypt32->entry<void (*)()>("NoSuchEntryPoint"), nullptr);

    SystemLibrary moved = std::move(crypt32.value());
    EXPECT_EQ(crypt32->handle(), nullptr);
    EXPECT_NE(moved.handle(), nullptr);
}

TEST(SystemLibrary, ADllOnlyBesideTheProgramIsNotLoaded) {
    // A copy of this program under a DLL's name: loadable, and found by the
    // ordinary search, which starts in the program's folder.
    const std::wstring name = L"zintra-beside-only-" + std::to_wstring(GetCurrentProcessId()) + L".dll";
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring planted = programFolder() + name;
    ASSERT_TRUE(CopyFileW(self, planted.c_str(), FALSE));
    const HMODULE ordinary = LoadLibraryExW(name.c_str(), nullptr, 0);
    EXPECT_NE(ordinary, nullptr) << "the ordinary search should find it";
    if (ordinary != nullptr) FreeLibrary(ordinary);

    const auto loaded = SystemLibrary::load(name.c_str());
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(loaded.message().starts_with("LoadLibrary zintra-beside-only-")) << loaded.message();
    DeleteFileW(planted.c_str());
}

}  // namespace
}  // namespace zintra::platform::win32
