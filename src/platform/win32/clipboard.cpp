#include "platform/win32/clipboard.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "util/utf.hpp"

namespace zintra::platform::win32 {

namespace {

// Open for the life of the object; closed on every way out.
class OpenedClipboard {
public:
    OpenedClipboard() : open_(OpenClipboard(nullptr) != 0) {}
    ~OpenedClipboard() {
        if (open_) CloseClipboard();
    }
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;
    bool open() const { return open_; }

private:
    bool open_;
};

// A global memory block locked for the life of the object.
class GlobalLockGuard {
public:
    explicit GlobalLockGuard(HGLOBAL block) : block_(block), data_(GlobalLock(block)) {}
    ~GlobalLockGuard() {
        if (data_ != nullptr) GlobalUnlock(block_);
    }
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
    void* data() const { return data_; }

private:
    HGLOBAL block_;
    void* data_;
};

}  // namespace

std::string clipboardText(const char16_t* units, std::size_t count, std::size_t limit) {
    const std::size_t n = std::min(count, limit);
    const char16_t* end = std::find(units, units + n, u'\0');
    return util::utf16ToUtf8(std::u16string_view(units, static_cast<std::size_t>(end - units)));
}

std::uint32_t WinClipboard::changeCount() { return GetClipboardSequenceNumber(); }

std::optional<std::string> WinClipboard::readText(std::stop_token) {
    if (IsClipboardFormatAvailable(CF_UNICODETEXT) == 0) return std::nullopt;
    const OpenedClipboard clipboard;
    if (!clipboard.open()) return std::nullopt;
    HANDLE block = GetClipboardData(CF_UNICODETEXT);
    if (block == nullptr) return std::nullopt;
    const GlobalLockGuard lock(block);
    if (lock.data() == nullptr) return std::nullopt;
    const std::size_t units = GlobalSize(block) / 2;
    return clipboardText(static_cast<const char16_t*>(lock.data()), units, kClipboardReadLimit);
}

bool WinClipboard::writeText(std::string_view utf8) {
    const OpenedClipboard clipboard;
    if (!clipboard.open()) return false;
    EmptyClipboard();
    std::u16string units = util::utf8ToUtf16(utf8);
    units.push_back(u'\0');
    const std::size_t bytes = units.size() * sizeof(char16_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr) return false;
    {
        const GlobalLockGuard lock(block);
        if (lock.data() == nullptr) {
            GlobalFree(block);
            return false;
        }
        std::memcpy(lock.data(), units.data(), bytes);
    }
    if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
        // Not taken: the block is still ours.
        GlobalFree(block);
        return false;
    }
    return true;
}

}  // namespace zintra::platform::win32
