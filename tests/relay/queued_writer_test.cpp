// The write side every relay WebSocket shares, over a stream that records
// what it is asked to write and completes each write when the test says.

#include "relay/queued_writer.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zintra::relay {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A WebSocket that takes one operation at a time, as Beast's does, and
// finishes it only in complete().
class RecordingWebSocket {
public:
    // Records only whether close was called, which socketClosed reports.
    struct Socket {
        bool closed = false;
        void close(beast::error_code&) { closed = true; }
    };
    // Gives the next_layer().socket() path through which the writer reaches close.
    struct Transport {
        Socket sock;
        Socket& socket() { return sock; }
    };

    Transport& next_layer() { return transport_; }
    void text(bool text) { text_ = text; }

    template <class Handler>
    void async_write(boost::asio::const_buffer data, Handler handler) {
        // Each write is logged with its kind and payload; text "b" becomes "text b".
        start((text_ ? "text " : "binary ") + std::string(static_cast<const char*>(data.data()), data.size()));
        // The handler is held until complete(); size is captured so the handler receives the byte
        // count of a full write.
        pending_ = [handler = std::move(handler), size = data.size()](beast::error_code ec) mutable { handler(ec, size); };
    }
    template <class Handler>
    void async_ping(const websocket::ping_data& payload, Handler handler) {
        start("ping " + std::string(payload.data(), payload.size()));
        pending_ = [handler = std::move(handler)](beast::error_code ec) mutable { handler(ec); };
    }
    // No handler is kept, so a close never completes: complete() returns false after it, and that
    // stops drain.
    template <class Handler>
    void async_close(const websocket::close_reason& reason, Handler) {
        start("close " + std::to_string(reason.code) + " " + std::string(reason.reason.data(), reason.reason.size()));
    }

    // Finishes the write under way; false when there is none.
    bool complete(beast::error_code ec = {}) {
        if (!pending_) return false;
        // pending_ is moved out and cleared before the handler runs, because the handler may start
        // the next operation at once, which sets pending_ again and would otherwise trip the check
        // in start.
        auto done = std::move(pending_);
        pending_ = nullptr;
        done(ec);
        return true;
    }
    // Everything asked of it so far, in order.
    const std::vector<std::string>& operations() const { return operations_; }
    bool socketClosed() const { return transport_.sock.closed; }

private:
    void start(std::string operation) {
        // Catches a writer that starts a second operation before complete() finished the first.
        EXPECT_FALSE(pending_) << "a second write while one is under way: " << operation;
        operations_.push_back(std::move(operation));
    }

    Transport transport_;
    bool text_ = false;
    std::function<void(beast::error_code)> pending_;
    std::vector<std::string> operations_;
};

using Writer = QueuedWriter<RecordingWebSocket>;
using Kind = OutgoingQueue::Kind;

SharedBytes bytesOf(const std::string& s) { return std::make_shared<const std::string>(s); }

class QueuedWriterTest : public ::testing::Test {
protected:
    // The first lambda lends owner_ as the owner; the second counts failures; the third records
    // each ping id written.
    Writer make(std::size_t maxBytes, Writer::Pings pings = Writer::Pings::control) {
        return Writer(maxBytes, pings,
                      {[this] { return std::shared_ptr<void>(owner_); }, [this]() noexcept { ++failures_; },
                       [this](std::uint64_t ping) { pingsWritten_.push_back(ping); }});
    }
    // Completes writes until none is under way.
    void drain() {
        // The cap of 100 bounds a runaway writer. The loop stops when nothing is pending, which
        // includes after a close has started.
        for (int i = 0; i < 100 && ws_.complete(); ++i) {
        }
    }

    std::shared_ptr<int> owner_ = std::make_shared<int>(0);
    RecordingWebSocket ws_;
    int failures_ = 0;
    std::vector<std::uint64_t> pingsWritten_;
};

// Only the first push starts a write; each complete() in drain lets the writer start the next
// entry, and the close goes out only after the ping.
TEST_F(QueuedWriterTest, WritesOneAtATimeInOrderAndClosesOnlyAfterWhatWasQueued) {
    auto writer = make(1u << 20);
    writer.attach(ws_);
    EXPECT_EQ(writer.push({Kind::binary, bytesOf("a"), 0}), Writer::Pushed::queued);
    EXPECT_EQ(writer.push({Kind::text, bytesOf("b"), 0}), Writer::Pushed::queued);
    EXPECT_EQ(writer.push({Kind::ping, nullptr, 7}), Writer::Pushed::queued);
    EXPECT_TRUE(writer.requestClose({websocket::close_code{4009}, "room in use"}));
    EXPECT_FALSE(writer.requestClose({websocket::close_code{1000}, "again"})) << "one close only";
    // Once a close has been requested, pushes are refused as closing.
    EXPECT_EQ(writer.push({Kind::binary, bytesOf("late"), 0}), Writer::Pushed::closing);
    EXPECT_EQ(ws_.operations(), std::vector<std::string>{"binary a"}) << "one write at a time";
    drain();
    EXPECT_EQ(ws_.operations(), (std::vector<std::string>{"binary a", "text b", "ping 7", "close 4009 room in use"}));
    EXPECT_EQ(pingsWritten_, std::vector<std::uint64_t>{7});
    EXPECT_EQ(writer.queuedBytes(), 0u);
    EXPECT_EQ(*owner_, 0);
    // A count of one means every completion has released its copy of the owner.
    EXPECT_EQ(owner_.use_count(), 1) << "no completion holds its owner once done";
}

TEST_F(QueuedWriterTest, PingsTravelAsTextsWhereTheFarEndAnswersControlPingsItself) {
    auto writer = make(1u << 20, Writer::Pings::text);
    writer.attach(ws_);
    writer.push({Kind::ping, nullptr, 12});
    writer.push({Kind::binary, bytesOf("x"), 0});
    drain();
    // With Pings::text the ping id travels as the text "ping 12", and it is still reported to the
    // callback.
    EXPECT_EQ(ws_.operations(), (std::vector<std::string>{"text ping 12", "binary x"}));
    EXPECT_EQ(pingsWritten_, std::vector<std::uint64_t>{12});
}

// What a queue over its byte budget, a failed write and an ended connection do.
TEST_F(QueuedWriterTest, ATooSlowReaderIsDroppedAndAFailedWriteLetsTheQueueGo) {
    // Four ten-byte messages cost 4 × overhead + 40 and fit this budget; the test expects the
    // fifth push not to be queued.
    constexpr std::size_t kBudget = 4 * OutgoingQueue::kEntryOverhead + 100;
    {
        auto writer = make(kBudget);
        writer.attach(ws_);
        int queued = 0;
        while (queued < 100 && writer.push({Kind::binary, bytesOf("0123456789"), 0}) == Writer::Pushed::queued) ++queued;
        EXPECT_EQ(queued, 4) << "each message counts what keeping it costs";
        // Going over the budget drops the connection: the socket is closed and the queue is
        // emptied in the same push.
        EXPECT_TRUE(writer.dropped());
        EXPECT_TRUE(ws_.socketClosed()) << "the slow reader is dropped at once";
        EXPECT_EQ(writer.queuedBytes(), 0u);
        EXPECT_EQ(writer.push({Kind::binary, bytesOf("y"), 0}), Writer::Pushed::closing);
        EXPECT_FALSE(writer.requestClose({websocket::close_code::normal, ""}));
        drain();
        EXPECT_EQ(ws_.operations().size(), 1u) << "nothing after the write under way";
    }
    {
        RecordingWebSocket ws;
        auto writer = make(1u << 20);
        writer.attach(ws);
        writer.push({Kind::binary, bytesOf("a"), 0});
        writer.push({Kind::binary, bytesOf("b"), 0});
        writer.requestClose({websocket::close_code::normal, ""});
        // The first write fails; the writer then starts nothing more, not even the close requested
        // before the failure.
        ws.complete(boost::asio::error::broken_pipe);
        // False here shows no operation was started after the failure.
        EXPECT_FALSE(ws.complete());
        EXPECT_EQ(ws.operations(), std::vector<std::string>{"binary a"}) << "no close after a failed write either";
        EXPECT_EQ(writer.queuedBytes(), 0u);
    }
    {
        RecordingWebSocket ws;
        auto writer = make(1u << 20);
        writer.attach(ws);
        writer.push({Kind::binary, bytesOf("a"), 0});
        writer.push({Kind::binary, bytesOf("b"), 0});
        // After stop, pushes are refused as closing and queued entries are not written, but the
        // socket is left open.
        writer.stop();
        EXPECT_EQ(writer.push({Kind::binary, bytesOf("c"), 0}), Writer::Pushed::closing);
        // This loop ends because the writer starts nothing after the write that was already under
        // way.
        while (ws.complete()) {
        }
        EXPECT_EQ(ws.operations(), std::vector<std::string>{"binary a"});
        EXPECT_FALSE(ws.socketClosed()) << "its reader ended it already";
    }
}

// A bridge queues what its client sends while it is still being dialled.
TEST_F(QueuedWriterTest, MessagesWaitUntilTheStreamIsAttached) {
    auto writer = make(1u << 20);
    // Pushes and the close request made before attach wait in the queue; attach starts the first
    // write.
    writer.push({Kind::binary, bytesOf("early"), 0});
    writer.requestClose({websocket::close_code::normal, "bye"});
    EXPECT_TRUE(ws_.operations().empty());
    writer.attach(ws_);
    drain();
    EXPECT_EQ(ws_.operations(), (std::vector<std::string>{"binary early", "close 1000 bye"}));
}

TEST_F(QueuedWriterTest, AThrowingCompletionEndsOnlyItsConnection) {
    Writer writer(1u << 20, Writer::Pings::control,
                  {[this] { return std::shared_ptr<void>(owner_); }, [this]() noexcept { ++failures_; },
                   [](std::uint64_t) { throw std::runtime_error("boom"); }});
    writer.attach(ws_);
    writer.push({Kind::ping, nullptr, 1});
    // The throw does not escape complete(): it returns true, and the failure callback ran exactly
    // once.
    EXPECT_TRUE(ws_.complete());
    EXPECT_EQ(failures_, 1);
}

}  // namespace
}  // namespace zintra::relay
