#pragma once
// A scripted viewer for integration tests: joins a room on a real relay by
// link or by code, plays SPAKE2 role B, seals and opens, records every host
// message by type, acknowledges frames as the test chooses, and can send any
// viewer message, well-formed or not. Asked for the second stream, it draws
// every update with the reference decoder and acknowledges each frame.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/update_decoder.hpp"
#include "net/connection.hpp"
#include "viewer_crypto.hpp"

namespace zintra::testing {

using namespace std::chrono_literals;

enum class AckPolicy { Always, Never, Late };

class ScriptedViewer {
public:
    ~ScriptedViewer();

    // relayWs: "ws://127.0.0.1:PORT/zintra/ws". link: the invitation link
    // (only its fragment is used; it never reaches the relay).
    static Result<std::unique_ptr<ScriptedViewer>> joinByLink(net::IoThreads& io, const std::string& relayWs,
                                                              const std::string& link);
    // code: the displayed code, spaces allowed ("ABC D12 345"): the first four
    // characters go to the relay, the five digits only into SPAKE2.
    static Result<std::unique_ptr<ScriptedViewer>> joinByCode(net::IoThreads& io, const std::string& relayWs,
                                                              const std::string& code);

    bool waitKeyed(std::chrono::milliseconds timeout = 5s);
    bool waitPakeFail(std::chrono::milliseconds timeout = 5s);
    // Waits until `count` messages of `type` arrived (0xF1.. raw, 1..8 sealed).
    bool waitFor(std::uint8_t type, std::size_t count = 1, std::chrono::milliseconds timeout = 5s);
    // Waits for a relay control message with this "T".
    bool waitControl(const std::string& type, std::chrono::milliseconds timeout = 5s);

    std::vector<Bytes> received(std::uint8_t type) const;
    std::size_t count(std::uint8_t type) const;
    // Every sealed host message's type byte, in arrival order.
    std::vector<std::uint8_t> order() const;

    void setAckPolicy(AckPolicy policy, std::chrono::milliseconds lateBy = 1s);
    // Sees every opened host message (and its sealed size) on the reading
    // thread, after any acknowledgement went out.
    void observe(std::function<void(const Bytes& plain, std::size_t sealedSize)> observer);
    // stream 2 asks for the second picture stream ("Stream":2).
    void sendHello(const std::string& name, bool h264, int stream = 0);
    // The second stream's picture as decoded so far (RGBA), and whether an
    // update failed to decode.
    std::vector<std::uint8_t> picture() const;
    std::pair<std::int64_t, std::int64_t> pictureSize() const;
    bool decodeFault() const;
    // Decodes the second stream's video ops (there is no H.264 decoder here);
    // called on the reading thread.
    void setVideoHook(media::UpdateDecoder::VideoHook hook);
    // Runs f on the second stream's picture, as it stands, under the lock.
    void withPicture(const std::function<void(const media::UpdateDecoder&)>& f) const;
    void send(std::uint8_t type, const Bytes& body = {});
    void sendRaw(const Bytes& bytes);
    void close();

private:
    ScriptedViewer(std::unique_ptr<net::Connection> conn, std::string digits, std::string linkFragment);
    void readLoop(std::stop_token stop);
    void handleBinary(const Bytes& data);
    void ackLater(std::uint32_t seq);

    std::unique_ptr<net::Connection> conn_;
    std::string digits_;
    ViewerCrypto crypto_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::string room_;
    bool keyed_ = false;
    int pakeFails_ = 0;
    std::vector<std::string> controls_;
    std::map<std::uint8_t, std::vector<Bytes>> received_;
    std::vector<std::uint8_t> order_;
    AckPolicy policy_ = AckPolicy::Always;
    std::function<void(const Bytes&, std::size_t)> observer_;
    std::chrono::milliseconds lateBy_{1000};
    std::vector<std::jthread> lateAcks_;
    media::UpdateDecoder decoder_;
    bool decodeFault_ = false;
    std::jthread reader_;
};

}  // namespace zintra::testing
