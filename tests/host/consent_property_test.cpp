// Pairing and consent as a property: random (seeded, reproducible) runs of
// relay announcements, pairing answers, hellos, consent answers early and
// late, bye, Stop and connection loss; after every step the host must show
// no picture and take no input without a yes for the current pairing on the
// current connection, keep at most one question open, count wrong codes and
// renew the digits as it should, and show the window's active state as the
// record's.
//
// ZINTRA_PROPERTY_SEED=<n> replays one run; ZINTRA_PROPERTY_RUNS=<n> sets how
// many runs (of kSteps steps each) one test run makes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>

#include "fakes.hpp"
#include "host/app.hpp"
#include "host/host.hpp"
#include "host/messages.hpp"
#include "viewer_crypto.hpp"

namespace zintra::host {

// The record's consent task is between a viewer's hello and its last step.
class HostTestAccess {
public:
    // Reads question_ under the host's own mutex; settle counts one expected running task for each
    // record where this is true.
    static bool consentBusy(Host& h) {
        std::lock_guard lock(h.mu_);
        return h.question_.has_value();
    }
};

namespace testing {
namespace {

using zintra::testing::Bytes;
using zintra::testing::ViewerCrypto;

// Each run builds a fresh World and makes this many random steps on it.
constexpr int kSteps = 60;
// kRoom and kKey joined by "." give both the host's resume option and the link viewer's fragment,
// so a link-mode viewer shares the host's key from the first step.
constexpr char kRoom[] = "abcdefghijkl";
constexpr char kKey[] = "0123456789-_ABCDEFGHIJ";

// A view over the string's bytes, valid only while the string lives and stays unchanged.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Everything from kHello through kVideoEnd except kState, plus kClipboard, counts as session
// traffic that must not leave before a yes; this relies on the numeric order of the msg constants.
bool sessionMessage(std::uint8_t type) {
    return (type >= msg::kHello && type <= msg::kVideoEnd && type != msg::kState) || type == msg::kClipboard;
}

// One host with its fakes, and what the test knows of it.
class World {
public:
    // The clock starts at 100.0 and the secret "12345" is mirrored in digits_, so wrong-code steps
    // always know the right code.
    explicit World(std::uint64_t seed) : rng_(seed), clock_(100.0) {
        Options o = defaultOptions();
        o.relay = "wss://relay.test/zintra/ws";
        o.site = "https://relay.test/zintra/";
        o.resume = std::string(kRoom) + "." + kKey;
        o.secret = "12345";
        digits_ = o.secret;
        app_ = std::make_unique<App>(o, Platform{ui_, clipboard_, shell_, dialer_, desktop_}, Texts(false), clock_);
        // The loop runs until the destructor requests stop; connect() then accepts its first dial
        // and waits for the record it makes.
        loop_ = std::jthread([this](std::stop_token stop) { app_->connectLoop(stop); });
        linkViewer_.useLinkFragment(std::string(kRoom) + "." + kKey);
        connect();
    }
    ~World() {
        // A question held open by keepOpen_ waits without the stop token, so it is released first;
        // then the loop is stopped and joined before the app is destroyed.
        ui_.keepQuestionsOpen(false);
        loop_.request_stop();
        loop_.join();
        app_.reset();
    }

    // Runs one random step and checks the property; false with `why` set on a violation.
    bool step() {
        ++step_;
        // Snapshots for check(): a yes that held when the step began may account for a picture
        // sent before the step ended it.
        grantedAtStart_ = granted_;
        pairingAtStart_ = pairing_;
        const int open = ui_.openQuestions();
        enum Kind { PeerLink, PeerCode, PakeRight, PakeWrong, PakeOddLength, PakeRepeated, Hello, Yes, No,
                    GoneRacingYes, Gone, Bye, Stop, Loss, Input, UserCopies };
        // One weight per Kind in enum order, 16 in each table. Normally the sum is 52, so Hello
        // comes with 8/52; while a question is open the sum is 45 and Yes rises to 10/45 and
        // GoneRacingYes to 12/45.
        static constexpr int kWeights[] = {6, 6, 5, 3, 1, 2, 8, 4, 2, 2, 2, 2, 1, 1, 5, 2};
        static constexpr int kWeightsWhileAsking[] = {2, 2, 1, 1, 1, 1, 2, 10, 3, 12, 3, 1, 1, 2, 2, 1};
        std::discrete_distribution<int> pick(open > 0 ? std::begin(kWeightsWhileAsking) : std::begin(kWeights),
                                             open > 0 ? std::end(kWeightsWhileAsking) : std::end(kWeights));
        switch (static_cast<Kind>(pick(rng_))) {
            case PeerLink: peer(false); break;
            case PeerCode: peer(true); break;
            case PakeRight: pakeB(digits_); break;
            // "00000" unless the real digits are "00000", so the code sent never equals digits_.
            case PakeWrong: pakeB(digits_ == "00000" ? "11111" : "00000"); break;
            case PakeOddLength: oddPakeB(); break;
            case PakeRepeated: repeatPakeB(); break;
            case Hello: hello(); break;
            case Yes: trace("yes"); ui_.answer(true); break;
            case No: trace("no"); ui_.answer(false); break;
            case GoneRacingYes: goneRacingYes(); break;
            // The relay reports that the viewer left; the test drops the pairing at once, while
            // the host learns of it only when it reads the message.
            case Gone: trace("gone"); relay_->sendText(R"({"T":"gone"})"); endPairing(); break;
            case Bye: bye(); break;
            case Stop: stopPressed(); break;
            // Closing the relay end makes the loop dial again; connect() accepts that dial and
            // clears the pairing.
            case Loss: trace("loss"); relay_->close("connection reset"); connect(); break;
            case Input: input(); break;
            case UserCopies: trace("copy"); clipboard_.userCopies("copied " + std::to_string(step_)); break;
        }
        // check runs even when settle failed, and its own failure takes precedence; otherwise a
        // failed settle returns false with the why_ that settle set.
        const bool settled = settle();
        if (!check()) return false;
        return settled || fail(why_);
    }

    const std::string& why() const { return why_; }
    std::string history() const { return history_.str(); }

private:
    void trace(const std::string& what) { history_ << step_ << ":" << what << " "; }

    // Accepts the loop's next dial and waits for the record made for it.
    void connect() {
        // Remembered so the wait below can tell when the loop has made a record for the new
        // connection.
        const auto previous = app_->current();
        dialer_.acceptNext();
        // connections_ is the index of this dial among all the dialer's connections, counted from
        // zero.
        relay_ = dialer_.waitConnected(connections_++, 5s);
        if (!relay_) throw std::runtime_error("no connection");
        // Polls for at most 5000 × 1 ms; if the record never changes, the previous one is pushed
        // again.
        for (int i = 0; i < 5000 && app_->current() == previous; ++i) std::this_thread::sleep_for(1ms);
        records_.push_back(app_->current());
        // A new connection starts with no pairing and no yes.
        endPairing();
    }
    void endPairing() {
        pairing_ = 0;
        keyed_ = false;
        viewer_.reset();
        pakeA_.reset();
        granted_ = false;
    }
    std::string nameOf(int pairing) const { return "V" + std::to_string(pairing); }
    std::string name() const { return nameOf(pairing_); }

    void peer(bool code) {
        trace(code ? "peer-code" : "peer-link");
        endPairing();
        // Pairing numbers start at 1, since 0 means none; the names are V1, V2 and so on.
        pairing_ = ++pairings_;
        relay_->sendText(code ? R"({"T":"peer","Mode":"code"})" : R"({"T":"peer","Mode":"link"})");
        // Link mode keys the viewer from the fragment at once; code mode must first wait for the
        // host's pakeA, which settle() collects.
        if (!code) {
            viewer_ = linkViewer_;
            keyed_ = true;
        } else {
            expectPakeA_ = true;
        }
    }
    void pakeB(const std::string& digits) {
        trace(digits == digits_ ? "pakeB-right" : "pakeB-wrong");
        // With no opening pending, the last answer, if any, is sent again as an unsolicited pakeB
        // and no reply is expected.
        if (!pakeA_) {
            if (lastPakeB_.empty()) return;
            relay_->sendBinary(lastPakeB_);  // nothing pending: not an answer
            return;
        }
        ViewerCrypto v;
        auto b = v.answerPakeA(*pakeA_, kRoom, digits);
        // Kept for the repeated and odd-length steps.
        lastPakeB_ = *b;
        pakeA_.reset();
        relay_->sendBinary(*b);
        // The right digits end the run of failures, so a wrong, wrong, right, wrong sequence never
        // renews the digits.
        if (digits == digits_) {
            pendingViewer_ = v;
            expectAnswer_ = msg::kPakeConfirm;
            failures_ = 0;
        } else {
            expectWrongCode();
        }
    }
    // pakeFail, and new digits at the third in a row.
    void expectWrongCode() {
        // Every wrong code expects a pakeFail; the third in a row also resets the count and makes
        // check() demand new digits.
        expectAnswer_ = msg::kPakeFail;
        if (++failures_ == 3) {
            failures_ = 0;
            expectNewDigits_ = true;
        }
    }
    void oddPakeB() {
        trace("pakeB-odd");
        // Starts from the last answer, or 98 zero bytes, sets the type byte and makes it one byte
        // shorter or longer than 98, padding with 7; the pending opening is dropped and no answer
        // is expected.
        Bytes b = lastPakeB_.empty() ? Bytes(98, 0) : lastPakeB_;
        b[0] = msg::kPakeB;
        b.resize(std::bernoulli_distribution(0.5)(rng_) ? 97 : 99, 7);
        pakeA_.reset();
        relay_->sendBinary(b);
    }
    void repeatPakeB() {
        trace("pakeB-repeated");
        if (lastPakeB_.empty()) return;
        relay_->sendBinary(lastPakeB_);
        // A replayed answer arriving while an opening is pending is counted as a wrong code.
        if (pakeA_) {  // an answer from another exchange: a wrong code
            pakeA_.reset();
            expectWrongCode();
        }
    }
    void hello() {
        trace("hello");
        // The name carries the pairing number, which check() matches in the answer lines.
        if (!keyed_) return;
        relay_->sendBinary(viewer_->sealText(msg::kViewHello, R"({"Name":")" + name() + R"(","H264":false})"));
    }
    void goneRacingYes() {
        trace("gone+yes");
        relay_->sendText(R"({"T":"gone"})");
        // The yes lands a random 0 to 3000 spins after gone, so it may reach the host before or
        // after the host handles gone.
        const int spins = std::uniform_int_distribution<int>(0, 3000)(rng_);
        spin(spins);
        ui_.answer(true);
        endPairing();
    }
    void bye() {
        trace("bye");
        if (!keyed_) return;
        relay_->sendBinary(viewer_->seal(msg::kBye));
        // Bye ends the yes but keeps the keyed pairing, so a later hello from it can ask again.
        granted_ = false;
    }
    void stopPressed() {
        trace("stop");
        // Stopping closes the connection, so a new record must be awaited as after a loss.
        app_->onStop();  // closes the connection: the loop dials again
        connect();
    }
    void input() {
        trace("input");
        if (!keyed_) return;
        // The step number is sent as x, low byte first; only messages sent under a yes raise
        // inputsAllowed_, which check() compares with the desktop's injected inputs.
        const std::uint16_t x = static_cast<std::uint16_t>(step_);
        relay_->sendBinary(viewer_->seal(msg::kMouse, Bytes{0, static_cast<std::uint8_t>(x),
                                                            static_cast<std::uint8_t>(x >> 8), 1, 0, 0, 0}));
        if (granted_) ++inputsAllowed_;
    }

    // Waits until the host has handled everything and no task is mid-way.
    bool settle() {
        // The marker is "M" plus three base-26 letters of markers_; for example markers_ 1 gives
        // "MAAB", shown as "code MAA B". Seeing that line shows the reader has reached this step's
        // last message. Markers repeat after 26^3 steps.
        std::string marker = "MAAA";
        for (int i = 3, n = ++markers_; i > 0; --i, n /= 26) marker[i] = static_cast<char>('A' + n % 26);
        relay_->sendText(R"({"T":"code","Code":")" + marker + R"("})");
        if (!ui_.waitForPrefix("code " + marker.substr(0, 3) + " " + marker.substr(3), 5s)) {
            return fail("the reader did not handle the step");
        }
        // Waits up to 2 s until the running task count matches: one for each record with a consent
        // task, plus 2 for an active current host. A busy consent task with no open question, or
        // with an answer queued, is still mid-way, so the wait continues.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        for (;;) {
            std::size_t expected = 0;
            bool answering = false;
            for (const auto& r : records_) {
                if (r && HostTestAccess::consentBusy(*r)) {
                    ++expected;
                    answering = answering || ui_.openQuestions() == 0 || ui_.queuedAnswers() > 0;
                }
            }
            const auto current = app_->current();
            if (current && current->active()) expected += 2;  // stream and clipboard watcher
            if (!answering && app_->tasks().running() == expected) break;
            if (std::chrono::steady_clock::now() > deadline) {
                fail("the host's tasks did not settle");
                break;
            }
            std::this_thread::sleep_for(200us);
        }
        // What the host wrote during the step, and the pairing answers the test waits for.
        while (auto m = relay_->fromHost->pop(expectPakeA_ || expectAnswer_ ? 2s : 0ms)) {
            const auto bytes = bytesOf(m->data);
            std::optional<Bytes> plain;
            // Tries every key the test has held, including earlier code-mode viewers, so traffic
            // from any pairing still opens; whatever opens is not a pairing message.
            for (const auto* v : {&linkViewer_, viewer_ ? &*viewer_ : nullptr, pendingViewer_ ? &*pendingViewer_ : nullptr}) {
                if (v && v->keyed() && (plain = v->open(bytes))) break;
            }
            for (const auto& v : spakeViewers_) {
                if (!plain && (plain = v.open(bytes))) break;
            }
            if (plain) {
                // Session traffic seen while no yes held at the start and none holds now is
                // flagged; check() clears the flag if an answer during this step granted it.
                if (sessionMessage((*plain)[0]) && !grantedAtStart_ && !granted_) {
                    // Checked again below once the answers of this step are known.
                    ungrantedSessionMessages_ = true;
                }
                continue;
            }
            // An unsealed 66-byte message starting with kPakeA is the host's opening for a code
            // pairing.
            if (expectPakeA_ && bytes.size() == 66 && bytes[0] == msg::kPakeA) {
                expectPakeA_ = false;
                pakeA_ = Bytes(bytes.begin(), bytes.end());
            } else if (expectAnswer_ && bytes.size() >= 1 && bytes[0] == expectAnswer_) {
                // A confirm makes the pending viewer current and keyed; it is also kept in
                // spakeViewers_ so its later traffic still opens.
                if (expectAnswer_ == msg::kPakeConfirm) {
                    pendingViewer_->acceptConfirm(bytes);
                    spakeViewers_.push_back(*pendingViewer_);
                    viewer_ = *pendingViewer_;
                    keyed_ = true;
                    pendingViewer_.reset();
                }
                expectAnswer_ = 0;
            }
        }
        if (expectPakeA_) {
            expectPakeA_ = false;  // a pairing that ended before its message went out
        }
        // An answer was expected but none arrived within 2 s of the last message.
        if (expectAnswer_) return fail("no pairing answer");
        return why_.empty();
    }

    bool check() {
        // Consent answers the window delivered during the step.
        const auto lines = ui_.lines();
        bool grantedNow = false;
        for (; seenLines_ < lines.size(); ++seenLines_) {
            const std::string& l = lines[seenLines_];
            if (l.starts_with("answer ")) {
                // l[7] is the digit right after "answer ".
                const bool yes = l[7] == '1';
                // Answers carry the viewer's quoted name, so an answer to an older question never
                // counts for the current pairing.
                const bool forCurrent = keyed_ && l.find("\"" + name() + "\"") != std::string::npos;
                // A yes for the pairing that ended during this step may have
                // shown a picture before the end.
                const bool forStart = l.find("\"" + nameOf(pairingAtStart_) + "\"") != std::string::npos;
                history_ << "[" << l.substr(0, l.find(" asks")) << "] ";
                // Only answers for the current pairing change granted_.
                if (forCurrent) granted_ = yes;
                grantedNow = grantedNow || (yes && (forCurrent || forStart));
            }
            // Counts every wrong-code warning the window received.
            if (l.starts_with("status 2 Several wrong codes")) ++codeChanges_;
        }
        // mostOpen_ keeps the maximum ever seen, so once two questions overlap every later step
        // fails too.
        if (ui_.mostOpenAtOnce() > 1) return fail("two questions open at once");
        const auto host = app_->current();
        const bool active = host && host->active();
        if (active != granted_) {
            return fail(active ? "a session runs without a yes for the current pairing"
                               : "a yes for the current pairing started no session");
        }
        // The last "active " line is the window's current state; with no such line it counts as
        // inactive.
        std::optional<std::string> lastActive;
        for (const auto& l : lines) {
            if (l.starts_with("active ")) lastActive = l;
        }
        if ((lastActive == "active 1") != active) return fail("the window's active state differs from the record's");
        if (ungrantedSessionMessages_ && !grantedNow) return fail("a picture went out without a yes");
        ungrantedSessionMessages_ = false;
        const int grabs = desktop_.grabs();
        // Grabs and inputs are compared with the counts at the end of the previous step.
        if (!grantedAtStart_ && !grantedNow && grabs != grabs_) return fail("a picture was captured without a yes");
        grabs_ = grabs;
        const auto inputs = desktop_.inputs().size();
        if (inputs > inputsAllowed_) return fail("input injected without a yes");
        inputsAllowed_ = inputs;
        // Wrong codes: the digits change exactly at the third failure in a row.
        const std::string secret = app_->secret();
        if (expectNewDigits_) {
            expectNewDigits_ = false;
            // Besides being five digits, the new code must come with exactly one more warning and
            // must be shown.
            if (!std::regex_match(secret, std::regex("[0-9]{5}"))) return fail("new digits are not five digits");
            if (codeChanges_ != ++expectedCodeChanges_) return fail("no wrong-code warning");
            bool shown = false;
            for (const auto& l : lines) {
                // Digits are shown as the first two, a space, then the rest, so "12345" appears as
                // "code 12 345".
                if (l.starts_with("code ") && l.ends_with(secret.substr(0, 2) + " " + secret.substr(2))) shown = true;
            }
            if (!shown) return fail("the new digits are not shown");
            digits_ = secret;
        } else if (secret != digits_ || codeChanges_ != expectedCodeChanges_) {
            return fail("the digits changed without three wrong codes in a row");
        }
        return true;
    }

    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }

    std::mt19937_64 rng_;
    FakeUi ui_;
    FakeClipboard clipboard_;
    FakeShell shell_;
    FakeDialer dialer_;
    FakeDesktop desktop_;
    Clock clock_;
    std::unique_ptr<App> app_;
    std::jthread loop_;

    std::shared_ptr<RelayEnd> relay_;
    std::vector<std::shared_ptr<Host>> records_;
    std::size_t connections_ = 0;
    int step_ = 0;
    int markers_ = 0;
    std::ostringstream history_;
    std::string why_;

    // The current pairing as the relay and viewer see it.
    int pairings_ = 0;
    int pairing_ = 0;
    bool keyed_ = false;
    ViewerCrypto linkViewer_;
    std::optional<ViewerCrypto> viewer_;
    std::optional<ViewerCrypto> pendingViewer_;
    std::vector<ViewerCrypto> spakeViewers_;
    std::optional<Bytes> pakeA_;
    Bytes lastPakeB_;
    bool expectPakeA_ = false;
    std::uint8_t expectAnswer_ = 0;

    bool granted_ = false;  // a yes for the current pairing, and no end since
    bool grantedAtStart_ = false;
    int pairingAtStart_ = 0;
    bool ungrantedSessionMessages_ = false;
    std::size_t seenLines_ = 0;
    int grabs_ = 0;
    std::size_t inputsAllowed_ = 0;

    std::string digits_;
    int failures_ = 0;
    bool expectNewDigits_ = false;
    int codeChanges_ = 0;
    int expectedCodeChanges_ = 0;
};

// Unset or empty gives the fallback; text that is not a number reads as 0.
std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(ConsentProperty, RandomInterleavingsKeepConsentBoundToThePairing) {
    // A seed of 0 means none is fixed; the random first seed is ORed with 1, so it is odd and
    // never 0, and run i uses firstSeed + i.
    const std::uint64_t fixedSeed = envNumber("ZINTRA_PROPERTY_SEED", 0);
    const std::uint64_t runs = fixedSeed ? 1 : envNumber("ZINTRA_PROPERTY_RUNS", 40);
    const std::uint64_t firstSeed = fixedSeed ? fixedSeed : std::random_device{}() | 1u;
    for (std::uint64_t i = 0; i < runs; ++i) {
        const std::uint64_t seed = firstSeed + i;
        World world(seed);
        for (int s = 0; s < kSteps; ++s) {
            if (!world.step()) {
                // FAIL() returns from the test, so the first failing run ends it and prints its
                // seed and step history.
                FAIL() << world.why() << "\nseed " << seed << " (replay with ZINTRA_PROPERTY_SEED=" << seed
                       << ")\nsteps: " << world.history();
            }
        }
    }
}

}  // namespace
}  // namespace testing
}  // namespace zintra::host
