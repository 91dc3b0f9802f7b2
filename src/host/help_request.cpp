// The help request: a record sealed to the helper's channel, carried to the
// relay over a short-lived notify connection.

#include <thread>

#include "host/app.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace zintra::host {
namespace {

// Bounds dialing, writing and waiting for the answer together.
constexpr auto kRequestDeadline = std::chrono::seconds(20);
// How long the result stays on screen with the button disabled before another request can start.
constexpr auto kButtonPause = std::chrono::seconds(3);

}  // namespace

std::string App::helpRecord(std::int64_t unixSeconds) {
    std::string codeText;
    // Spaces are dropped, so a code shown as "12 34" goes out as "1234".
    for (char c : code()) {
        if (c != ' ') codeText += c;
    }
    util::JsonWriter w;
    w.beginObject()
        .stringField("code", codeText)
        .stringField("link", link())
        .stringField("pc", platform.shell.computerName())
        .intField("ts", unixSeconds)
        .stringField("user", platform.shell.userName())
        .stringField("ver", kVersion)
        .endObject();
    return w.take();
}

void App::requestHelp(std::stop_token stop) {
    // Without the helper channel's public key there is nothing to seal to, so the press does
    // nothing.
    if (!chanPub) return;
    RequestPhase phase = RequestPhase::Idle;
    std::uint64_t mine = 0;
    {
        std::lock_guard lock(mu_);
        phase = request_;
        // Only an idle or failed state starts a request; the count marks this attempt so that a
        // later one can be told apart.
        if (phase == RequestPhase::Idle || phase == RequestPhase::Failed) {
            request_ = RequestPhase::Sending;
            mine = ++requests_;
        }
    }
    // A press while a request is under way or just sent only repeats its status.
    if (phase == RequestPhase::Sending || phase == RequestPhase::Sent) {
        platform.ui.setStatus(StatusKind::Normal,
                              phase == RequestPhase::Sending ? texts.requestInProgress() : texts.requestJustSent());
        return;
    }
    platform.ui.setRequestEnabled(false);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The record's timestamp is in wall-clock Unix seconds, while the deadline uses the app clock.
    const std::string record = helpRecord(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const auto deadline = clock.now() + kRequestDeadline;

    std::optional<std::int64_t> online;  // set when the request went through
    auto conn = platform.dialer.dial(options.relay + "?role=notify&ch=" + chanID,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(kRequestDeadline));
    if (conn) {
        RelayLink& link = **conn;
        // The deadline covers every step: past it the connection is closed,
        // which fails whatever is still waiting.
        std::jthread watchdog([&](std::stop_token done) {
            // Closes the link if the sleep reaches the deadline; leaving this block stops the
            // watchdog, which ends its sleep, and joins it.
            if (clock.sleepFor(deadline - clock.now(), done)) link.closeNow();
        });
        auto sealed = proto::SealToChannel(*chanPub, std::span(reinterpret_cast<const std::uint8_t*>(record.data()),
                                                               record.size()));
        if (sealed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
            if (link.writeBinary({reinterpret_cast<const char*>(sealed->data()), sealed->size()}, left)) {
                // Only an answer that was read sets online, from its integer "Online" member; a
                // failed seal, write or read leaves it empty.
                if (auto answer = link.read()) online = util::JsonObject::parse(answer->data).integer("Online");
            }
        }
        link.closeNow();
    }
    {
        std::lock_guard lock(mu_);
        // Sent blocks further presses until the pause ends; Failed lets the next press retry at
        // once.
        request_ = online ? RequestPhase::Sent : RequestPhase::Failed;
    }
    if (!online) {
        platform.ui.setStatus(StatusKind::Warning, texts.requestFailed());
    } else if (*online >= 1) {
        platform.ui.setStatus(StatusKind::Normal, texts.requestSentTo(helper));
    } else {
        platform.ui.setStatus(StatusKind::Normal, texts.requestStored(helper));
    }
    // Stop ends the pause early.
    clock.sleepFor(kButtonPause, stop);
    {
        // A retry after a failure has taken over the button.
        std::lock_guard lock(mu_);
        if (requests_ != mine) return;
        request_ = RequestPhase::Idle;
    }
    platform.ui.setRequestEnabled(true);
}

}  // namespace zintra::host
