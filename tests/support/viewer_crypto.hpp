#pragma once
// The viewer's side of pairing and sealing, as the viewer page does it:
// SPAKE2 role B over the room and the five digits (code mode) or the link key
// (link mode), then sealed messages whose plaintext starts with a type byte.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/cipher.hpp"
#include "spake2/spake2.hpp"

namespace zintra::testing {

using Bytes = std::vector<std::uint8_t>;

class ViewerCrypto {
public:
    // Link mode: seal with the key from the invitation link's fragment.
    void useLinkFragment(std::string_view fragment);

    // Code mode: answer the host's pakeA (0xF1 + 65 bytes) with pakeB
    // (0xF2, own message, own confirmation). Nullopt for a malformed pakeA.
    std::optional<Bytes> answerPakeA(std::span<const std::uint8_t> pakeA, std::string_view room,
                                     std::string_view digits);
    // Checks the host's pakeConfirm and installs the session key.
    bool acceptConfirm(std::span<const std::uint8_t> pakeConfirm);

    bool keyed() const { return cipher_ != nullptr; }
    Bytes seal(std::uint8_t type, std::span<const std::uint8_t> body = {}) const;
    Bytes sealText(std::uint8_t type, std::string_view body) const;
    // The plaintext (type byte first), or nullopt when it does not open.
    std::optional<Bytes> open(std::span<const std::uint8_t> sealed) const;

private:
    std::shared_ptr<const proto::Cipher> cipher_;
    std::optional<spake2::Keys> pending_;
};

}  // namespace zintra::testing
