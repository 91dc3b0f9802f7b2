/*
 * Acts as a viewer in relay tests. It dials the relay, and a reader thread records control
 * messages, answers the pairing exchange and opens sealed messages. The reader also feeds screen
 * updates to a decoder and acknowledges finished frames at once, later or never. State read by
 * tests is guarded by mu_, and each change notifies cv_, on which the wait methods block with a
 * timeout. The destructor closes the connection before the reader thread is joined.
 */
#include "scripted_viewer.hpp"

#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace zintra::testing {
namespace {

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string withoutSpaces(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c != ' ') out += c;
    }
    return out;
}

}  // namespace

ScriptedViewer::ScriptedViewer(std::unique_ptr<net::Connection> conn, std::string digits, std::string linkFragment)
    : conn_(std::move(conn)), digits_(std::move(digits)) {
    if (!linkFragment.empty()) {
        crypto_.useLinkFragment(linkFragment);
        keyed_ = true;
    }
    reader_ = std::jthread([this](std::stop_token stop) { readLoop(stop); });
}

// close() comes first; assigning an empty jthread then requests stop on the reader and joins it,
// and clearing lateAcks_ likewise stops and joins pending late acknowledgements.
ScriptedViewer::~ScriptedViewer() {
    close();
    reader_ = {};
    std::lock_guard lock(mu_);
    lateAcks_.clear();
}

Result<std::unique_ptr<ScriptedViewer>> ScriptedViewer::joinByLink(net::IoThreads& io, const std::string& relayWs,
                                                                   const std::string& link) {
    // The whole fragment keys the crypto, so a link viewer starts keyed and skips pairing. The
    // fragment's part before the first '.' is the room, e.g. "#r1.k" dials room r1.
    const auto hash = link.find('#');
    if (hash == std::string::npos) return makeError("link without fragment");
    const std::string fragment = link.substr(hash + 1);
    const std::string room = fragment.substr(0, fragment.find('.'));
    auto conn = net::Connection::dial(io, relayWs + "?role=viewer&room=" + room);
    if (!conn) return conn.error();
    return std::unique_ptr<ScriptedViewer>(new ScriptedViewer(std::move(*conn), "", fragment));
}

Result<std::unique_ptr<ScriptedViewer>> ScriptedViewer::joinByCode(net::IoThreads& io, const std::string& relayWs,
                                                                   const std::string& code) {
    // Spaces are dropped and the last five characters are kept as pairing digits, with the rest
    // dialled as the code. E.g. "AB12 34567" dials AB12 with digits 34567; fewer than six
    // characters would leave no code.
    const std::string compact = withoutSpaces(code);
    if (compact.size() < 6) return makeError("code too short");
    const std::string shortCode = compact.substr(0, compact.size() - 5);
    auto conn = net::Connection::dial(io, relayWs + "?role=viewer&code=" + shortCode);
    if (!conn) return conn.error();
    return std::unique_ptr<ScriptedViewer>(new ScriptedViewer(std::move(*conn), compact.substr(compact.size() - 5), ""));
}

void ScriptedViewer::readLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto m = conn_->read();
        if (!m) break;
        if (m->kind == net::MessageKind::text) {
            const auto control = util::JsonObject::parse(m->data);
            std::lock_guard lock(mu_);
            // The room from joined is kept for answering a later 0xF1 pairing message.
            controls_.push_back(control.text("T"));
            if (control.text("T") == "joined") room_ = control.text("Room");
            cv_.notify_all();
            continue;
        }
        handleBinary(toBytes(m->data));
    }
    std::lock_guard lock(mu_);
    // Pushed at the end so that waitControl("closed") sees the disconnect.
    controls_.push_back("closed");
    cv_.notify_all();
}

void ScriptedViewer::handleBinary(const Bytes& data) {
    if (data.empty()) return;
    // A sealed message's random nonce may start with a pairing type byte:
    // once keyed, what opens is sealed, whatever its first byte.
    auto plain = crypto_.open(data);
    // Bytes that fail to open are recorded under their raw first byte. 0xF1 is answered, 0xF3 sets
    // keyed_ from the confirmation check, and 0xF4 counts a failure.
    if (!plain && (data[0] == 0xF1 || data[0] == 0xF3 || data[0] == 0xF4)) {
        std::unique_lock lock(mu_);
        received_[data[0]].push_back(data);
        if (data[0] == 0xF1) {
            const std::string room = room_;
            // The lock is released while the answer is computed and sent, so waiters are not
            // blocked.
            lock.unlock();
            if (auto pakeB = crypto_.answerPakeA(data, room, digits_)) sendRaw(*pakeB);
            lock.lock();
        } else if (data[0] == 0xF3) {
            keyed_ = crypto_.acceptConfirm(data);
        } else {
            ++pakeFails_;
        }
        cv_.notify_all();
        return;
    }
    if (!plain || plain->empty()) return;
    const std::uint8_t type = (*plain)[0];
    std::optional<std::uint32_t> ackSeq;
    AckPolicy policy;
    std::function<void(const Bytes&, std::size_t)> observer;
    {
        std::lock_guard lock(mu_);
        received_[type].push_back(*plain);
        order_.push_back(type);
        policy = policy_;
        observer = observer_;
        if (type == 1) {
            const auto hello = util::JsonObject::parse(
                std::string_view(reinterpret_cast<const char*>(plain->data()) + 1, plain->size() - 1));
            if (hello.integer("stream") == 2) decoder_.reset(hello.integer("w"), hello.integer("h"));
        } else if (type == media::kUpdateMessageType && !decodeFault_) {
            if (!decoder_.apply(*plain)) {
                decodeFault_ = true;
            } else if (decoder_.frameComplete()) {
                ackSeq = decoder_.lastSeq();
            }
        }
        // A little-endian sequence follows the type byte: bytes 3, 0x10, 0x27, 0, 0 give 10000.
        if (type == 3 && plain->size() >= 5) {
            ackSeq = static_cast<std::uint32_t>((*plain)[1] | ((*plain)[2] << 8) | ((*plain)[3] << 16) |
                                                (static_cast<std::uint32_t>((*plain)[4]) << 24));
        }
        cv_.notify_all();
    }
    if (ackSeq && policy == AckPolicy::Late) {
        ackLater(*ackSeq);
    } else if (ackSeq && policy == AckPolicy::Always) {
        send(13, {static_cast<std::uint8_t>(*ackSeq), static_cast<std::uint8_t>(*ackSeq >> 8),
                  static_cast<std::uint8_t>(*ackSeq >> 16), static_cast<std::uint8_t>(*ackSeq >> 24)});
    }
    if (observer) observer(*plain, data.size());
}

void ScriptedViewer::observe(std::function<void(const Bytes& plain, std::size_t sealedSize)> observer) {
    std::lock_guard lock(mu_);
    observer_ = std::move(observer);
}

void ScriptedViewer::ackLater(std::uint32_t seq) {
    std::lock_guard lock(mu_);
    // Starts one thread per acknowledgement, each waiting the lateBy_ in force when it was queued.
    // The predicate is never true, so the wait ends only by timeout or stop request, and a stopped
    // thread sends nothing.
    lateAcks_.emplace_back([this, seq, delay = lateBy_](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        if (cv.wait_for(l, stop, delay, [] { return false; }) || stop.stop_requested()) return;
        send(13, {static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq >> 16),
                  static_cast<std::uint8_t>(seq >> 24)});
    });
}

bool ScriptedViewer::waitKeyed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return keyed_; });
}

bool ScriptedViewer::waitPakeFail(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pakeFails_ > 0; });
}

bool ScriptedViewer::waitFor(std::uint8_t type, std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // received_[type] adds an empty list for an unseen type, so the wait starts from a count of
    // zero.
    return cv_.wait_for(lock, timeout, [&] { return received_[type].size() >= n; });
}

bool ScriptedViewer::waitControl(const std::string& type, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout,
                        [&] { return std::find(controls_.begin(), controls_.end(), type) != controls_.end(); });
}

std::vector<Bytes> ScriptedViewer::received(std::uint8_t type) const {
    std::lock_guard lock(mu_);
    auto it = received_.find(type);
    return it == received_.end() ? std::vector<Bytes>{} : it->second;
}

std::size_t ScriptedViewer::count(std::uint8_t type) const { return received(type).size(); }

std::vector<std::uint8_t> ScriptedViewer::order() const {
    std::lock_guard lock(mu_);
    return order_;
}

void ScriptedViewer::setAckPolicy(AckPolicy policy, std::chrono::milliseconds lateBy) {
    std::lock_guard lock(mu_);
    policy_ = policy;
    lateBy_ = lateBy;
}

// A copy, so the caller's bytes stay fixed while decoding continues.
std::vector<std::uint8_t> ScriptedViewer::picture() const {
    std::lock_guard lock(mu_);
    return {decoder_.rgba().begin(), decoder_.rgba().end()};
}

std::pair<std::int64_t, std::int64_t> ScriptedViewer::pictureSize() const {
    std::lock_guard lock(mu_);
    return {decoder_.width(), decoder_.height()};
}

bool ScriptedViewer::decodeFault() const {
    std::lock_guard lock(mu_);
    return decodeFault_;
}

void ScriptedViewer::setVideoHook(media::UpdateDecoder::VideoHook hook) {
    std::lock_guard lock(mu_);
    decoder_.setVideoHook(std::move(hook));
}

// f runs with mu_ held, so the decoder does not change during the call.
void ScriptedViewer::withPicture(const std::function<void(const media::UpdateDecoder&)>& f) const {
    std::lock_guard lock(mu_);
    f(decoder_);
}

void ScriptedViewer::sendHello(const std::string& name, bool h264, int stream) {
    util::JsonWriter w;
    w.beginObject().stringField("Name", name).boolField("H264", h264);
    if (stream != 0) w.intField("Stream", stream);
    w.endObject();
    send(10, toBytes(w.str()));
}

// Seals every message; pairing answers bypass this through sendRaw.
void ScriptedViewer::send(std::uint8_t type, const Bytes& body) { sendRaw(crypto_.seal(type, body)); }

void ScriptedViewer::sendRaw(const Bytes& bytes) {
    (void)conn_->writeBinary({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void ScriptedViewer::close() { conn_->closeNow(); }

}  // namespace zintra::testing
