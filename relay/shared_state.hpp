#pragma once
// SharedState: the part of the hub's state that several relay instances
// would have to agree on — which room each short code names, and the help
// requests kept for helper pages. The hub keeps rooms, connections and
// forwarding to itself and reaches this state only through this interface;
// MemoryState is the one-process implementation. Calls are made under the
// hub's lock.

#include "relay/clock.hpp"
#include "relay/help_store.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zintra::relay {

class SharedState {
public:
    virtual ~SharedState() = default;

    // Ties code to room unless the code is already in use; true when it now names room.
    virtual bool claimCode(const std::string& code, const std::string& room) = 0;
    virtual std::optional<std::string> roomOfCode(const std::string& code) const = 0;
    // Frees code, but only while it still names room.
    virtual void releaseCode(const std::string& code, const std::string& room) = 0;

    // Whether the request was kept.
    virtual bool keepHelpRequest(const std::string& channel, SharedBytes request, TimePoint now,
                                 const std::string& source) = 0;
    // The requests of channel still valid at now, oldest first.
    virtual std::vector<SharedBytes> helpRequests(const std::string& channel, TimePoint now) = 0;
    virtual void expireHelpRequests(TimePoint now) = 0;

    virtual void clear() = 0;

    struct Counts {
        std::size_t codes = 0;
        std::size_t helpRequests = 0;
    };
    virtual Counts counts() const = 0;
};

class MemoryState final : public SharedState {
public:
    explicit MemoryState(HelpStoreLimits help) : help_(help), helpLimits_(help) {}

    bool claimCode(const std::string& code, const std::string& room) override {
        return codes_.try_emplace(code, room).first->second == room;
    }
    std::optional<std::string> roomOfCode(const std::string& code) const override {
        const auto it = codes_.find(code);
        if (it == codes_.end()) return std::nullopt;
        return it->second;
    }
    void releaseCode(const std::string& code, const std::string& room) override {
        if (auto it = codes_.find(code); it != codes_.end() && it->second == room) codes_.erase(it);
    }

    bool keepHelpRequest(const std::string& channel, SharedBytes request, TimePoint now,
                         const std::string& source) override {
        return help_.add(channel, std::move(request), now, source);
    }
    std::vector<SharedBytes> helpRequests(const std::string& channel, TimePoint now) override {
        return help_.pending(channel, now);
    }
    void expireHelpRequests(TimePoint now) override { help_.expire(now); }

    void clear() override {
        codes_.clear();
        help_ = HelpStore(helpLimits_);
    }
    Counts counts() const override { return {codes_.size(), help_.count()}; }

private:
    std::unordered_map<std::string, std::string> codes_;  // short code -> room id
    HelpStore help_;
    HelpStoreLimits helpLimits_;
};

}  // namespace zintra::relay
