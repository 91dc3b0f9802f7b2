#pragma once
// SPAKE2 on P-256 with the RFC 9382 points M and N. The host plays role A,
// the viewer role B. The password scalar binds the context (the room), the
// transcript binds the protocol label and the context, and every key derives
// from h = SHA-256(transcript): confirmation keys SHA-256(h || "confirmA"),
// SHA-256(h || "confirmB"), session key SHA-256(h || "key")[0:16].

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/p256.hpp"
#include "util/result.hpp"

namespace zintra::spake2 {

enum class Role : std::uint8_t { A = 0x41, B = 0x42 };

// One side between Start and its single Finish. Holds secrets; wiped on destruction.
class State {
public:
    State(Role role, std::string context, const crypto::Scalar& x, const crypto::Scalar& w,
          std::vector<std::uint8_t> msg);
    ~State();
    State(State&&) noexcept = default;
    State& operator=(State&&) noexcept = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const std::vector<std::uint8_t>& Message() const { return msg_; }
    Role role() const { return role_; }
    const std::string& context() const { return context_; }
    const crypto::Scalar& x() const { return x_; }
    const crypto::Scalar& w() const { return w_; }

private:
    Role role_;
    std::string context_;
    crypto::Scalar x_;
    crypto::Scalar w_;
    std::vector<std::uint8_t> msg_;  // 65 bytes
};

struct Keys {
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 32> ownConfirmation{};
    std::array<std::uint8_t, 32> expectedPeerConfirmation{};
};

// Aborts with "spake2: bad constant" if M or N is not a valid point. Called at
// start-up; the first Start or Finish would run it anyway.
void checkConstants();

crypto::Scalar passwordScalar(std::string_view context, std::string_view password);

Result<State> Start(Role role, std::string_view context, std::string_view password);

// Consumes the state. Errors: "spake2: invalid peer message", "spake2: identity point".
// A wrong password is no error: the confirmations simply do not match.
Result<Keys> Finish(State state, std::span<const std::uint8_t> peerMessage);

}  // namespace zintra::spake2
