/*
 * Runs the store's Redis traffic and its short codes. Each call to run takes the mutex, connects
 * if needed (AUTH and SELECT first), and sends its commands as one pipeline through exchange.
 * Scripts go whole once per connection, then by digest. A NOSCRIPT refusal resends only the
 * refused calls in full. disconnect drops the connection, forgets the sent digests and blocks
 * reconnecting for the retry interval. held_ records each code this instance claimed, for the
 * sweep to renew.
 */
#include "relay/cluster/redis_state.hpp"

#include "relay/metrics.hpp"

#include <hiredis/hiredis.h>
#include <openssl/sha.h>

#include <algorithm>

namespace zintra::relay {

namespace {

// Ties KEYS[1] to ARGV[1] for ARGV[2] ms unless it names something else; also
// renews (or after a Redis restart re-creates) a code this instance holds.
constexpr const char* kClaimScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v == false or v == ARGV[1] then redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) return 1 end "
    "return 0";
// Deletes the code only while it still names this room, so a code another room has since claimed
// is left alone; answers 1 when deleted, else 0.
constexpr const char* kReleaseScript =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end return 0";

// Below this a code's expiry could lapse between two sweeps that renew it.
constexpr std::chrono::milliseconds kMinCodeExpiry{3000};

// Nil and unlisted reply types keep Kind::nil; in an array, any element that is not a string
// becomes an empty string.
RedisState::Reply toReply(const redisReply& r) {
    RedisState::Reply out;
    switch (r.type) {
        case REDIS_REPLY_INTEGER:
            out.kind = RedisState::Reply::Kind::integer;
            out.integer = r.integer;
            break;
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
            out.kind = RedisState::Reply::Kind::text;
            out.text.assign(r.str, r.len);
            break;
        case REDIS_REPLY_ARRAY:
            out.kind = RedisState::Reply::Kind::array;
            for (std::size_t i = 0; i < r.elements; ++i) {
                const auto* e = r.element[i];
                out.items.emplace_back(e->type == REDIS_REPLY_STRING ? std::string(e->str, e->len) : std::string());
            }
            break;
        case REDIS_REPLY_ERROR:
            out.kind = RedisState::Reply::Kind::error;
            out.text.assign(r.str, r.len);
            break;
        default: break;
    }
    return out;
}

// A command's words as hiredis takes them (binary-safe, with lengths).
struct Argv {
    // Only pointers into command's strings are kept, so command must outlive this Argv.
    explicit Argv(const std::vector<std::string>& command) {
        for (const auto& word : command) {
            words.push_back(word.data());
            lengths.push_back(word.size());
        }
    }
    int count() const { return static_cast<int>(words.size()); }
    std::vector<const char*> words;
    std::vector<std::size_t> lengths;
};

// Lowercase hex of the SHA-1, the form EVALSHA takes: a byte 0xA3 gives 'a' from b >> 4 = 10 and
// '3' from b & 15 = 3.
std::string sha1Hex(const std::string& text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

long long millis(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// instanceId_ reads options_, not the moved-from parameter; this holds because options_ is
// declared before instanceId_.
RedisState::RedisState(RedisStateOptions options, Clock clock, WallClock wall)
    : options_(std::move(options)),
      instanceId_(options_.instanceId.empty() ? randomInstanceId() : options_.instanceId),
      clock_(std::move(clock)),
      wall_(std::move(wall)) {}

RedisState::~RedisState() = default;

// The error metric counts only connections that were up, not each refused reconnect. Digests are
// cleared because a new connection must send every script whole again.
void RedisState::disconnect() const {
    if (context_) bump(metrics().redisErrors);
    context_.reset();
    scriptsSent_.clear();
    nextAttempt_ = clock_() + options_.retry;
}

// Until nextAttempt_ passes, this fails at once without touching the network, so an unreachable
// Redis costs at most one timeout per retry interval.
Result<void> RedisState::connect() const {
    if (context_) return {};
    if (clock_() < nextAttempt_) return Error{"redis unavailable"};
    const auto& e = options_.endpoint;
    auto opened = RedisConnection::open(e, options_.caFile, options_.timeout);
    if (!opened) {
        disconnect();
        return Error{"redis unreachable: " + opened.message()};
    }
    context_.emplace(std::move(opened).value());
    redisContext* raw = context_->get();
    std::vector<Command> setup;
    if (!e.password.empty()) setup.push_back({"AUTH", e.password});
    if (e.db != 0) setup.push_back({"SELECT", std::to_string(e.db)});
    for (const auto& command : setup) {
        Argv argv(command);
        auto* reply = static_cast<redisReply*>(redisCommandArgv(raw, argv.count(), argv.words.data(), argv.lengths.data()));
        const bool failed = reply == nullptr || reply->type == REDIS_REPLY_ERROR;
        // The reason is copied before freeReplyObject, since reply->str dies with the reply.
        const std::string why = reply == nullptr ? std::string(raw->errstr) : std::string(reply->str ? reply->str : "");
        if (reply != nullptr) freeReplyObject(reply);
        if (failed) {
            disconnect();
            return Error{"redis refused " + command[0] + ": " + why};
        }
    }
    return {};
}

Result<std::vector<RedisState::Reply>> RedisState::run(const std::vector<Command>& commands) const {
    std::lock_guard lock(mu_);
    const RedisCallMeter meter;
    if (auto ok = connect(); !ok) return ok.error();
    auto replies = exchange(withScriptDigests(commands));
    if (!replies) return replies.error();
    // Scripts Redis has forgotten (SCRIPT FLUSH, a restart behind a proxy)
    // go whole again, at once: only the calls refused for it are made again.
    const auto forgotten = [](const Reply& r) {
        return r.kind == Reply::Kind::error && r.text.starts_with("NOSCRIPT");
    };
    // With the digests cleared, withScriptDigests sends the first of each script whole. If one
    // script appears twice in the retry, the second copy goes as EVALSHA, which Redis can run
    // because it takes a pipeline in order. For example, replies [ok, NOSCRIPT, ok] resend
    // commands[1] alone, and where = {1} puts its answer back.
    if (std::any_of(replies->begin(), replies->end(), forgotten)) {
        scriptsSent_.clear();
        std::vector<Command> again;
        std::vector<std::size_t> where;
        for (std::size_t i = 0; i < replies->size(); ++i) {
            if (!forgotten((*replies)[i])) continue;
            again.push_back(commands[i]);
            where.push_back(i);
        }
        auto retried = exchange(withScriptDigests(again));
        if (!retried) return retried.error();
        for (std::size_t i = 0; i < where.size(); ++i) (*replies)[where[i]] = std::move((*retried)[i]);
    }
    // A refusal that survives the retry fails the whole run, so callers get either every reply or
    // an error.
    for (const auto& reply : *replies) {
        if (reply.kind == Reply::Kind::error) return Error{"redis refused: " + reply.text};
    }
    return replies;
}

// Needs a live context_, which run's connect gives it. All commands are written before any reply
// is read, so replies match commands by index. A failure drops the connection and any replies
// already read.
Result<std::vector<RedisState::Reply>> RedisState::exchange(const std::vector<Command>& commands) const {
    redisContext* c = context_->get();
    for (const auto& command : commands) {
        Argv argv(command);
        if (redisAppendCommandArgv(c, argv.count(), argv.words.data(), argv.lengths.data()) != REDIS_OK) {
            disconnect();
            return Error{"redis write failed"};
        }
    }
    std::vector<Reply> replies;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        void* raw = nullptr;
        if (redisGetReply(c, &raw) != REDIS_OK || raw == nullptr) {
            const std::string why = c->errstr;
            disconnect();
            return Error{"redis connection lost: " + why};
        }
        std::unique_ptr<redisReply, void (*)(void*)> reply(static_cast<redisReply*>(raw), freeReplyObject);
        replies.push_back(toReply(*reply));
    }
    return replies;
}

// The digest is recorded when the EVAL is first prepared, so any later command in the same
// pipeline uses EVALSHA.
std::vector<RedisState::Command> RedisState::withScriptDigests(const std::vector<Command>& commands) const {
    std::vector<Command> out = commands;
    for (auto& command : out) {
        if (command.size() < 2 || command[0] != "EVAL") continue;
        std::string digest = sha1Hex(command[1]);
        if (scriptsSent_.insert(digest).second) continue;  // the first time it goes whole
        command[0] = "EVALSHA";
        command[1] = std::move(digest);
    }
    return out;
}

// For example, a codeLinger of 120 s gives 120000 ms, and one of 1 s is raised to 3000 ms.
std::chrono::milliseconds RedisState::codeExpiry() const {
    return std::max<std::chrono::milliseconds>(options_.codeLinger, kMinCodeExpiry);
}

RedisState::Command RedisState::claimCommand(const std::string& code, const std::string& room) const {
    return {"EVAL", kClaimScript, "1", codeKey(code), room, std::to_string(codeExpiry().count())};
}

Result<bool> RedisState::claimCode(const std::string& code, const std::string& room) {
    auto replies = run({claimCommand(code, room)});
    if (!replies) return replies.error();
    // The claim script answers 1 when the key was free or already named this room. Recording the
    // pair in held_ is what keeps the sweep renewing it.
    const bool claimed = replies->front().integer == 1;
    if (claimed) held_.emplace(code, room);
    return claimed;
}

Result<std::optional<std::string>> RedisState::roomOfCode(const std::string& code) const {
    auto replies = run({{"GET", codeKey(code)}});
    if (!replies) return replies.error();
    const auto& reply = replies->front();
    // A missing key comes back as nil, which reads as no room.
    if (reply.kind != Reply::Kind::text) return std::optional<std::string>();
    return std::optional<std::string>(reply.text);
}

void RedisState::releaseCode(const std::string& code, const std::string& room) {
    // Dropped locally first, so renewals stop even if the release below never reaches Redis.
    held_.erase({code, room});
    // Unreachable now: the key lapses by itself within the linger time.
    (void)run({{"EVAL", kReleaseScript, "1", codeKey(code), room}});
}

// Help lists expire by themselves; what this does is keep the codes and the
// helper pages of this instance from lapsing, and bring them back after
// Redis lost them.
void RedisState::expireHelpRequests(TimePoint now) {
    // Helper pages are renewed on every sweep, codes only every third of their expiry. With a
    // 120000 ms expiry that is every 40000 ms, so a key gets about three renewals before it could
    // lapse.
    renewHelperPages(now);
    if (now < nextRenewal_) return;
    // Set before renewing, so that a failed renewal can reset it to retry on the next sweep.
    nextRenewal_ = now + codeExpiry() / 3;
    renewHeldCodes();
}

void RedisState::clear() {
    // The codes stay in Redis until they lapse, so hosts of this instance
    // that reconnect to another one keep theirs.
    held_.clear();
    forgetHelperPages();
}

// Counts only the codes held here; no stored requests are counted.
SharedState::Counts RedisState::counts() const { return {held_.size(), 0}; }

long long RedisState::wallMillis() const { return millis(wall_()); }

}  // namespace zintra::relay
