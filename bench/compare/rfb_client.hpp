#pragma once
// A small RFB 3.8 viewer for the comparison: no authentication, 32-bit BGRX
// pixels, Tight (with JPEG) or ZRLE, plus Raw and CopyRect. It asks for a
// new incremental update as soon as one ends, as viewers do, and keeps the
// picture so that it can be compared with the screen.

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace zintra::compare {

enum class RfbEncoding { Tight, Zrle };

class RfbClient {
public:
    ~RfbClient();
    RfbClient(const RfbClient&) = delete;
    RfbClient& operator=(const RfbClient&) = delete;

    static Result<std::unique_ptr<RfbClient>> connect(std::uint16_t port, RfbEncoding encoding, int jpegQuality);

    // Reads and applies one server message; false on a broken connection or
    // an encoding we cannot read. `onUpdate` runs after each whole update.
    bool step();
    // Applies messages until `deadline` (steady clock); false when broken.
    bool runUntil(std::chrono::steady_clock::time_point deadline, const std::function<void()>& onUpdate);

    int width() const { return w_; }
    int height() const { return h_; }
    const std::vector<std::uint32_t>& picture() const { return fb_; }  // 0x00RRGGBB
    std::uint64_t bytesReceived() const { return bytes_; }
    std::uint64_t updates() const { return updates_; }

private:
    RfbClient() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int fd_ = -1;
    int w_ = 0, h_ = 0;
    std::vector<std::uint32_t> fb_;
    std::uint64_t bytes_ = 0, updates_ = 0;
    bool readExact(void* p, std::size_t n);
    bool update();
    void request(bool incremental);
    friend struct Impl;
};

}  // namespace zintra::compare
