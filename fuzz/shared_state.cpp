// The relay's one-process SharedState (short codes and stored help requests)
// under random operation sequences, through its public interface only. After
// every operation the whole state is read back and checked against what the
// operations allow:
//   - a code names the room that first claimed it until that room frees it;
//   - a kept request is the newest of its channel at once; a channel lists
//     its requests oldest first, each at most once and younger than the ttl;
//   - the caps per channel, per source and in bytes hold;
//   - a request leaves before its time only while another is being kept:
//     for its own source's cap, or because its source held more of the
//     channel (or of the store's bytes) than the newcomer's source.
#include "relay/help_store.hpp"
#include "relay/shared_state.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zintra::relay;
using namespace std::chrono_literals;

constexpr std::array<const char*, 3> kChannels{"chan-one", "chan-two", "chan-three"};
constexpr std::array<const char*, 3> kSources{"10.0.0.1", "10.0.0.2", "2001:db8::/64"};
constexpr std::array<const char*, 4> kCodes{"ABCD", "BCDE", "WXYZ", "MNPQ"};
constexpr std::array<const char*, 3> kRooms{"room-one", "room-two", "room-three"};

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "shared_state: %s\n", what);
    std::abort();
}

struct Kept {
    std::string channel;
    std::string source;
    TimePoint at;
    std::size_t cost;
};

// What the test knows of every request it handed over, by its bytes (each
// request's text is unique).
class Shadow {
public:
    explicit Shadow(HelpStoreLimits limits) : limits_(limits) {}

    std::string next(std::size_t padding) {
        std::string body = "request " + std::to_string(serial_++) + " ";
        body.append(padding, 'x');
        return body;
    }

    // Everything the store lists now, per channel, checked for order, age and caps.
    std::map<std::string, Kept> observe(SharedState& state, TimePoint now) {
        std::map<std::string, Kept> listed;
        std::map<std::string, std::size_t> perSource;
        std::size_t bytes = 0;
        for (const char* channel : kChannels) {
            auto requests = state.helpRequests(channel, now);
            require(requests.ok(), "memory state failed");
            require(requests->size() <= limits_.maxPerChannel, "channel over its cap");
            TimePoint previous{};
            for (const auto& r : *requests) {
                require(r != nullptr, "null request");
                const auto it = known_.find(*r);
                require(it != known_.end(), "request never kept");
                require(it->second.channel == channel, "request listed under another channel");
                require(now - it->second.at < limits_.ttl, "expired request listed");
                require(it->second.at >= previous, "requests out of order");
                previous = it->second.at;
                require(listed.emplace(*r, it->second).second, "request listed twice");
                ++perSource[it->second.source];
                bytes += it->second.cost;
            }
        }
        for (const auto& [source, n] : perSource) require(n <= limits_.maxPerSource, "source over its cap");
        require(bytes <= limits_.maxBytes, "store over its byte cap");
        require(state.counts().helpRequests == listed.size(), "count differs from what is listed");
        return listed;
    }

    void remember(const std::string& body, Kept kept) { known_.emplace(body, std::move(kept)); }

private:
    HelpStoreLimits limits_;
    std::map<std::string, Kept> known_;
    std::size_t serial_ = 0;
};

std::size_t heldInChannel(const std::map<std::string, Kept>& listed, const std::string& source,
                          const std::string& channel) {
    return static_cast<std::size_t>(std::count_if(listed.begin(), listed.end(), [&](const auto& e) {
        return e.second.source == source && e.second.channel == channel;
    }));
}

std::size_t bytesHeld(const std::map<std::string, Kept>& listed, const std::string& source) {
    std::size_t bytes = 0;
    for (const auto& [body, kept] : listed) {
        if (kept.source == source) bytes += kept.cost;
    }
    return bytes;
}

// Whether `gone` may have left the store while `newcomer` was being kept.
bool mayDisplace(const std::map<std::string, Kept>& before, const Kept& gone, const Kept& newcomer) {
    if (gone.source == newcomer.source) return true;  // its own cap: gives up its own
    return heldInChannel(before, gone.source, newcomer.channel) >
               heldInChannel(before, newcomer.source, newcomer.channel) ||
           bytesHeld(before, gone.source) > bytesHeld(before, newcomer.source);
}

void checkCodes(const SharedState& state, const std::map<std::string, std::string>& codes) {
    for (const char* code : kCodes) {
        auto room = state.roomOfCode(code);
        require(room.ok(), "memory state failed");
        const auto it = codes.find(code);
        require(room->has_value() == (it != codes.end()), "code presence differs");
        if (it != codes.end()) require(**room == it->second, "code names another room");
    }
    require(state.counts().codes == codes.size(), "code count differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    HelpStoreLimits limits;
    limits.ttl = std::chrono::seconds(in.ConsumeIntegralInRange<int>(1, 20));
    limits.maxPerChannel = in.ConsumeIntegralInRange<std::size_t>(0, 6);
    limits.maxPerSource = in.ConsumeIntegralInRange<std::size_t>(0, 6);
    limits.maxBytes = in.ConsumeIntegralInRange<std::size_t>(0, 2400);
    auto state = std::make_unique<MemoryState>(limits);
    Shadow shadow(limits);
    std::map<std::string, std::string> codes;
    TimePoint now{};
    auto listed = shadow.observe(*state, now);

    for (int step = 0; step < 256 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
            case 0: {  // keep a request
                const std::string channel = in.PickValueInArray(kChannels);
                const std::string source = in.PickValueInArray(kSources);
                const std::string body = shadow.next(in.ConsumeIntegralInRange<std::size_t>(0, 600));
                const Kept kept{channel, source, now, body.size() + HelpStore::kEntryOverhead};
                shadow.remember(body, kept);
                auto stored = state->keepHelpRequest(channel, std::make_shared<const std::string>(body), now, source);
                require(stored.ok(), "memory state failed");
                auto after = shadow.observe(*state, now);
                require(*stored == after.contains(body), "kept differs from listed");
                if (*stored) {
                    auto newest = state->helpRequests(channel, now);
                    require(newest.ok() && !newest->empty() && *newest->back() == body, "kept request not newest");
                }
                for (const auto& [old, was] : listed) {
                    if (after.contains(old) || now - was.at >= limits.ttl) continue;
                    require(mayDisplace(listed, was, kept), "request displaced by a source holding no less");
                }
                listed = std::move(after);
                break;
            }
            case 1: {  // time passes
                now += std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 8000));
                auto after = shadow.observe(*state, now);
                for (const auto& [old, was] : listed) {
                    require(after.contains(old) || now - was.at >= limits.ttl, "request lost before its time");
                }
                listed = std::move(after);
                break;
            }
            case 2: {  // the server's sweep
                state->expireHelpRequests(now);
                auto after = shadow.observe(*state, now);
                require(after.size() == listed.size(), "sweep took a live request");
                listed = std::move(after);
                break;
            }
            case 3: {  // a room claims a code
                const std::string code = in.PickValueInArray(kCodes);
                const std::string room = in.PickValueInArray(kRooms);
                auto claimed = state->claimCode(code, room);
                require(claimed.ok(), "memory state failed");
                const auto holder = codes.try_emplace(code, room).first;
                require(*claimed == (holder->second == room), "claim answer differs");
                checkCodes(*state, codes);
                break;
            }
            case 4: {  // a room frees a code
                const std::string code = in.PickValueInArray(kCodes);
                const std::string room = in.PickValueInArray(kRooms);
                state->releaseCode(code, room);
                if (auto it = codes.find(code); it != codes.end() && it->second == room) codes.erase(it);
                checkCodes(*state, codes);
                break;
            }
            case 5: {  // shutdown
                state->clear();
                codes.clear();
                checkCodes(*state, codes);
                listed = shadow.observe(*state, now);
                require(listed.empty(), "clear kept requests");
                break;
            }
            case 6: {  // a code no room ever had
                auto room = state->roomOfCode(in.ConsumeBytesAsString(4));
                require(room.ok(), "memory state failed");
                break;
            }
        }
    }
    return 0;
}
