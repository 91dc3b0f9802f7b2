// Writes the seed corpora of the fuzz targets into the directory given as
// the only argument (fuzz/corpus): a handful of valid inputs each, made by
// the real code so that they stay valid when the formats move.
//   build-fuzz/fuzz/fuzz_make_seeds fuzz/corpus
#include "crypto/p256.hpp"
#include "proto/channel.hpp"
#include "proto/cipher.hpp"
#include "proto/session.hpp"
#include "spake2/spake2.hpp"
#include "util/base64url.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

class Corpus {
public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}

    void add(const std::string& target, const Bytes& input) {
        const fs::path dir = root_ / target;
        fs::create_directories(dir);
        const fs::path file = dir / ("seed-" + std::to_string(++counts_[target]));
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    void add(const std::string& target, std::string_view text) { add(target, bytesOf(text)); }

private:
    fs::path root_;
    std::map<std::string, int> counts_;
};

Bytes withLead(std::uint8_t lead, Bytes rest) {
    rest.insert(rest.begin(), lead);
    return rest;
}

// Input for targets that read it with FuzzedDataProvider, which takes
// strings from the front and numbers from the back.
class ProviderInput {
public:
    // A number drawn from [0, count).
    ProviderInput& pick(std::uint8_t value) {
        back_.insert(back_.begin(), value);
        return *this;
    }
    // A ConsumeRandomLengthString() result.
    ProviderInput& string(std::string_view text) {
        for (char c : text) {
            front_.push_back(static_cast<std::uint8_t>(c));
            if (c == '\\') front_.push_back('\\');
        }
        front_.push_back('\\');
        front_.push_back('x');
        return *this;
    }
    Bytes bytes() const {
        Bytes out = front_;
        out.insert(out.end(), back_.begin(), back_.end());
        return out;
    }

private:
    Bytes front_;
    Bytes back_;
};

// A frame as a server sends it (unmasked), payload under 126 bytes.
Bytes frame(std::uint8_t head, std::string_view payload) {
    Bytes out{head, static_cast<std::uint8_t>(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    Corpus corpus(argv[1]);

    static constexpr std::array<std::uint8_t, 16> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto cipher = zintra::proto::NewCipher(kKey).value();
    for (std::string_view plain : {"", "{\"t\":\"hello\"}", "\x01\x02\x03\x04 pointer"}) {
        const auto sealed = cipher->Seal(bytesOf(plain));
        corpus.add("cipher_open", Bytes(sealed.begin(), sealed.end()));
        corpus.add("cipher_open", withLead(1, bytesOf(plain)));
    }

    for (int i = 0; i < 3; ++i) {
        const auto session = zintra::proto::NewSession();
        corpus.add("parse_fragment", session.room + "." + session.key);
        corpus.add("parse_fragment", "#" + session.room + "." + session.key);
    }

    for (int i = 0; i < 3; ++i) {
        const auto keys = zintra::proto::GenerateChannelKeyPair();
        const std::string channel = zintra::proto::NewSession().room + "." + zintra::util::base64UrlEncode(keys.publicKey.bytes);
        corpus.add("parse_channel", channel);
        corpus.add("config_file", "{\"Channel\":\"" + channel + "\",\"HelperName\":\"  Ana María \"}");
        const auto sealed = zintra::proto::SealToChannel(keys.publicKey, bytesOf("{\"t\":\"help\"}")).value();
        corpus.add("open_from_channel", sealed);
        corpus.add("open_from_channel", withLead(1, bytesOf("{\"t\":\"help\",\"name\":\"x\"}")));
    }
    corpus.add("config_file", "{\"Channel\":\"\"}");

    for (std::string_view json : {"{}", "{\"t\":\"pointer\",\"x\":12,\"y\":-3,\"down\":true}",
                                  "{\"type\":\"name\",\"name\":\"\\u00e9\\ud83d\\ude00\"}",
                                  "{\"a\":[1,2,{\"b\":null}],\"t\":1.5e3}", "{\"t\":\"a\",\"t\":\"b\"}"}) {
        corpus.add("json_read", json);
    }

    for (std::string_view query : {"role=host&room=Ab-_0123456z&short=ABCD", "role=viewer&room=Ab-_0123456z",
                                   "code=abcd&role=viewer&extra=1", "role=helper&ch=Ab-_0123456z",
                                   "role=notify&ch=Ab-_0123456z"}) {
        corpus.add("join_query", query);
    }

    for (auto role : {zintra::spake2::Role::A, zintra::spake2::Role::B}) {
        auto state = zintra::spake2::Start(role, "fuzz", "1234").value();
        corpus.add("spake2_finish", state.Message());
    }
    // The same kind of point in compressed form: 02 or 03 by the parity of y.
    auto compressed = zintra::spake2::Start(zintra::spake2::Role::B, "fuzz", "1234").value().Message();
    const std::uint8_t parity = compressed[64] & 1;
    compressed.resize(33);
    compressed[0] = static_cast<std::uint8_t>(0x02 | parity);
    corpus.add("spake2_finish", compressed);
    corpus.add("spake2_finish", Bytes{0});

    corpus.add("nal_scan", Bytes{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xDA, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88, 0x84});
    corpus.add("nal_scan", Bytes{0, 0, 1, 0x41, 0x9A, 0x02, 0, 0, 1, 0x41, 0x9A});
    corpus.add("nal_scan", Bytes{0, 0, 0, 1, 0x06, 0x05, 0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC});

    for (std::string_view url : {"ws://127.0.0.1:8080/zintra/ws", "wss://relay.example.org/zintra/ws?role=host",
                                 "ws://[::1]:9000", "WSS://Example.ORG:443/"}) {
        corpus.add("ws_url", url);
    }

    // ws_client: first byte odd: a proper handshake answer, then frames; the
    // second byte odd: the client writes after its first message.
    const Bytes frames = joined({frame(0x81, "{\"T\":\"code\",\"Code\":\"ABCD\"}"), frame(0x82, "\x01\x02\x03"),
                                 frame(0x89, "ping"), frame(0x01, "frag"), frame(0x80, "ment"),
                                 frame(0x88, "\x0f\xa9room in use")});
    corpus.add("ws_client", joined({Bytes{1, 0}, frames}));
    corpus.add("ws_client", joined({Bytes{1, 1}, frames}));
    corpus.add("ws_client", joined({Bytes{1, 0}, Bytes{0x82, 126, 0x01, 0x00}, Bytes(256, 0x5a)}));
    corpus.add("ws_client", joined({Bytes{0, 0}, bytesOf("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                         "Connection: Upgrade\r\nSec-WebSocket-Accept: x\r\n\r\n")}));
    corpus.add("ws_client", joined({Bytes{0, 0}, bytesOf("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")}));

    // shared_state: limits, then operations (keep, time, sweep, claim, release, clear, look-up).
    for (std::uint8_t ttl : {3, 19}) {
        ProviderInput ops;
        ops.pick(ttl).pick(2).pick(3).pick(200);
        for (std::uint8_t op : {3, 3, 0, 0, 0, 1, 0, 2, 4, 0, 1, 5, 0, 6}) ops.pick(op).pick(op % 3).pick(op);
        corpus.add("shared_state", ops.bytes());
    }

    // host_reader: starting state, then messages (kinds: 0 control, 1 text,
    // 2 binary, 3 sealed type+body, 4 pairing answer, 5 replay, 6 consent answer).
    corpus.add("host_reader", ProviderInput()
                                  .pick(0).pick(3).pick(11).string(std::string(12, '\0'))
                                  .pick(3).pick(12).string("\x01\x00\x41\x00")
                                  .pick(3).pick(13).string("\x00\x00\x00\x07").pick(5).pick(0).pick(3)
                                  .bytes());
    corpus.add("host_reader", ProviderInput()
                                  .pick(3).pick(3).pick(17).string("\x01").pick(3).pick(16).string("copied text")
                                  .pick(3).pick(15).string("typed").pick(3).pick(14).string("")
                                  .bytes());
    corpus.add("host_reader", ProviderInput()
                                  .pick(1).pick(4).pick(1).pick(6).pick(1).pick(3).pick(10)
                                  .string("{\"Name\":\"Bob\",\"H264\":false}")
                                  .bytes());
    corpus.add("host_reader", ProviderInput()
                                  .pick(2).pick(2).string(std::string("\xf2") + std::string(97, '\x07'))
                                  .pick(1).string("{\"T\":\"peer\",\"Mode\":\"code\"}").pick(0).pick(2).pick(4).pick(0)
                                  .bytes());
    // relay_hub: limits (rooms, linger, viewer wait, joins per minute, pages
    // per channel, request ttl, per channel, per source, bytes / 100), one
    // instance or a cluster, then steps: 0 host (room, wish, extra, source),
    // 1 viewer by link, 2 viewer by code, 3 helper, 4 notify, 5 raw query, 6
    // send (client, bytes), 8 leave, 9 probe (client, time out?, which), 10
    // time (unit, count), 11 the server stops. A pick among one client or one
    // probe takes no byte. A cluster first draws whether the secret is known,
    // and has more steps: 12 a bridged client arrives (role, room, ..., source,
    // stamp + 40 s, header: genuine, replayed, flipped, other secret, other
    // source), 13 a dial ends (bridge, reached?, far partner?), 14 the far
    // partner moves, 15 the far instance drops, 16 the cluster changes
    // (instance, instance, room, change: Redis, key, dialable, takes a room,
    // lets it go, secret, wall clock).
    const auto hubLimits = [](std::uint8_t rooms, bool cluster = false) {
        ProviderInput in;
        in.pick(rooms).pick(119).pick(254).pick(8).pick(1).pick(59).pick(2).pick(2).pick(50);
        in.pick(cluster ? 1 : 0);
        if (cluster) in.pick(1);  // the secret is known
        return in;
    };
    // A pair talks; the viewer leaves; the host's words for it are held back
    // until it answers the ping sent after the news.
    corpus.add("relay_hub", hubLimits(2)
                                .pick(0).pick(0).pick(1).pick(0).pick(0)
                                .pick(1).pick(0).pick(0).pick(1)
                                .pick(6).pick(1).string("to the host")
                                .pick(6).pick(0).string("to the viewer")
                                .pick(8).pick(1)
                                .pick(1).pick(0).pick(0).pick(1)
                                .pick(6).pick(0).string("for the first")
                                .pick(9).pick(0).pick(0)
                                .pick(6).pick(0).string("for the next")
                                .pick(10).pick(2).pick(0).pick(200)
                                .bytes());
    // A viewer by code; two hosts ask for the bound room, the bound one is
    // silent; the address that first bound the room takes it back; a second
    // viewer asks and the first answers.
    corpus.add("relay_hub", hubLimits(2)
                                .pick(0).pick(0).pick(1).pick(0).pick(0)
                                .pick(2).pick(0).pick(0).pick(2)
                                .pick(0).pick(0).pick(0).pick(0).pick(1)
                                .pick(0).pick(0).pick(0).pick(0).pick(1)
                                .pick(9).pick(0).pick(1)
                                .pick(8).pick(0)
                                .pick(0).pick(0).pick(0).pick(0).pick(0)
                                .pick(6).pick(1).string("to the owner")
                                .pick(1).pick(0).pick(0).pick(3)
                                .pick(9).pick(1).pick(0)
                                .bytes());
    // Help requests: stored for a later page, expired, one through a raw query.
    corpus.add("relay_hub", hubLimits(2)
                                .pick(3).pick(0).pick(0).pick(0)
                                .pick(4).pick(0).pick(0).pick(1)
                                .pick(6).pick(1).string("sealed request")
                                .pick(3).pick(0).pick(0).pick(0)
                                .pick(10).pick(3).pick(0).pick(100)
                                .pick(3).pick(1).pick(0).pick(0)
                                .pick(5).string("role=notify&ch=Chan-B_12345").pick(2)
                                .pick(6).pick(4).string("x")
                                .bytes());
    // A full relay, codes that name nothing, a viewer that waits too long.
    corpus.add("relay_hub", hubLimits(0)
                                .pick(1).pick(1).pick(0).pick(0)
                                .pick(0).pick(0).pick(0).pick(1).string("x=1").pick(0)
                                .pick(2).pick(3).string("zz&zz").pick(0).pick(0)
                                .pick(2).pick(2).pick(0).pick(0)
                                .pick(10).pick(3).pick(0).pick(255)
                                .bytes());
    // Two viewers come and go before the host answers the first ping sent
    // after a "gone": that pong is too old to let its words reach the third.
    corpus.add("relay_hub", hubLimits(2)
                                .pick(0).pick(0).pick(1).pick(0).pick(0)
                                .pick(1).pick(0).pick(0).pick(1)
                                .pick(8).pick(1)
                                .pick(1).pick(0).pick(0).pick(1)
                                .pick(8).pick(2)
                                .pick(1).pick(0).pick(0).pick(1)
                                .pick(9).pick(0).pick(0).pick(0)
                                .pick(6).pick(0).string("for no one")
                                .pick(9).pick(0).pick(0)
                                .pick(6).pick(0).string("for the third")
                                .bytes());
    // The server stops while a host is being probed and a page is open.
    corpus.add("relay_hub", hubLimits(2)
                                .pick(0).pick(0).pick(1).pick(0).pick(0)
                                .pick(1).pick(0).pick(0).pick(1)
                                .pick(0).pick(0).pick(0).pick(0).pick(1)
                                .pick(3).pick(0).pick(0).pick(0)
                                .pick(11)
                                .bytes());

    // Cluster: a viewer by code bridged to the instance holding the code's
    // room; that instance drops; the viewer is told its host is gone, the
    // room is taken over here and its host comes back here with its code.
    corpus.add("relay_hub", hubLimits(2, true)
                                .pick(16).pick(0).pick(0).pick(0).pick(3).pick(1).pick(0)
                                .pick(2).pick(0).pick(0).pick(1)
                                .pick(13).pick(1).pick(1)
                                .pick(6).string("over the bridge")
                                .pick(15)
                                .pick(0).pick(0).pick(3).pick(0).pick(0)
                                .pick(6).pick(0).string("to the host here")
                                .bytes());
    // Bridged clients arriving: genuine, replayed, flipped, of another
    // secret, stale, genuine again; then Redis goes away: a look-up and a
    // page are refused while the pair keeps talking.
    corpus.add("relay_hub", hubLimits(2, true)
                                .pick(12).pick(0).pick(0).pick(0).pick(0).pick(40).pick(0)
                                .pick(12).pick(1).pick(0).pick(1).pick(40).pick(1)
                                .pick(12).pick(1).pick(0).pick(1).pick(40).pick(2).pick(5).pick(1)
                                .pick(12).pick(1).pick(0).pick(1).pick(40).pick(3)
                                .pick(12).pick(1).pick(0).pick(1).pick(0).pick(0)
                                .pick(12).pick(1).pick(0).pick(1).pick(40).pick(0)
                                .pick(16).pick(0).pick(0).pick(0).pick(0)
                                .pick(2).pick(0).pick(0).pick(0)
                                .pick(6).pick(0).string("still forwarding")
                                .pick(3).pick(0).pick(0).pick(0)
                                .bytes());
    // A bridge request taken, its nonce forgotten 40 s on, the clock set
    // back 30 s, and the request replayed.
    corpus.add("relay_hub", hubLimits(2, true)
                                .pick(12).pick(1).pick(0).pick(0).pick(40).pick(0)
                                .pick(10).pick(3).pick(0).pick(20)
                                .pick(12).pick(0).pick(1).pick(0).pick(0).pick(40).pick(0)
                                .pick(16).pick(0).pick(0).pick(0).pick(6).pick(30)
                                .pick(12).pick(1).pick(0).pick(0).pick(40).pick(1).pick(0)
                                .bytes());
    // A stale room entry (its instance's key lapsed) taken over by a host;
    // a dial to an instance that does not answer fails and its room is
    // taken over too; a viewer by link joins it.
    corpus.add("relay_hub", hubLimits(2, true)
                                .pick(16).pick(1).pick(1).pick(1).pick(3).pick(0)
                                .pick(16).pick(1).pick(0).pick(0).pick(1)
                                .pick(0).pick(1).pick(0).pick(0).pick(0)
                                .pick(16).pick(0).pick(0).pick(2).pick(3).pick(1).pick(1)
                                .pick(16).pick(0).pick(0).pick(0).pick(2)
                                .pick(0).pick(2).pick(0).pick(0).pick(1)
                                .pick(13).pick(0)
                                .pick(1).pick(2).pick(0).pick(0)
                                .bytes());

    // redis_state: limits (ttl - 5, per channel, per source, look-ups and
    // joins per minute), then steps: 0 claim (code, room), 1 release, 2 look
    // up (instance, listed?, code), 3 keep (instance, channel, source,
    // oversize?, bytes), 4 list, 5 take look-up (instance, source), 6 take
    // join (instance, room), 7 open page, 8 close page (instance, channel),
    // 9 announce (instance, channel, bytes), 10 time (unit, count), 11 hold
    // room (instance, room, replacing?), 12 release room, 13 instance lapses.
    const auto redisLimits = [] {
        ProviderInput in;
        in.pick(55).pick(2).pick(3).pick(2).pick(3);
        return in;
    };
    // Codes claimed twice and looked up on the other instance; requests
    // filling a channel, one too large, all expiring.
    corpus.add("redis_state", redisLimits()
                                  .pick(0).pick(0).pick(0)
                                  .pick(0).pick(0).pick(1)
                                  .pick(2).pick(1).pick(1).pick(0)
                                  .pick(3).pick(0).pick(0).pick(0).pick(1).string("hello")
                                  .pick(3).pick(1).pick(0).pick(1).pick(1).string("again")
                                  .pick(3).pick(0).pick(0).pick(0).pick(1).string("third")
                                  .pick(3).pick(0).pick(1).pick(2).pick(0)
                                  .pick(10).pick(2).pick(61)
                                  .pick(1).pick(0).pick(0)
                                  .pick(2).pick(0).pick(1).pick(0)
                                  .bytes());
    // Buckets emptied and refilled to exactly one token; pages on both
    // instances counted, closed and renewed.
    corpus.add("redis_state", redisLimits()
                                  .pick(5).pick(0).pick(0).pick(5).pick(1).pick(0).pick(5).pick(0).pick(0)
                                  .pick(10).pick(2).pick(30)
                                  .pick(5).pick(1).pick(0)
                                  .pick(6).pick(0).pick(0).pick(6).pick(1).pick(0).pick(6).pick(0).pick(0).pick(6).pick(1).pick(0)
                                  .pick(7).pick(0).pick(0).pick(7).pick(1).pick(0)
                                  .pick(9).pick(0).pick(0).string("request")
                                  .pick(8).pick(1).pick(0)
                                  .pick(9).pick(1).pick(0).string("second")
                                  .pick(10).pick(3).pick(1)
                                  .pick(9).pick(0).pick(0).string("third")
                                  .bytes());
    // A room held on one instance, taken over once that one lapses, taken
    // back in its place, released.
    corpus.add("redis_state", redisLimits()
                                  .pick(11).pick(0).pick(0).pick(0)
                                  .pick(11).pick(1).pick(0).pick(0)
                                  .pick(13).pick(0)
                                  .pick(11).pick(1).pick(0).pick(0)
                                  .pick(12).pick(0).pick(0)
                                  .pick(10).pick(2).pick(1)
                                  .pick(11).pick(0).pick(0).pick(1)
                                  .pick(12).pick(1).pick(0)
                                  .pick(12).pick(0).pick(0)
                                  .bytes());
    return 0;
}
