/*
 * Implements the viewer side of pairing and sealing. Link mode installs a cipher straight from the
 * key in the link fragment. Code mode answers the host's pakeA with a SPAKE2 role B reply and
 * holds the derived keys as pending, installing a cipher only once the host's confirmation
 * matches. Sealing puts the type byte in front of the body before encrypting, and open gives
 * nullopt until a cipher is installed.
 */
#include "viewer_crypto.hpp"

#include "crypto/hash.hpp"
#include "proto/session.hpp"

namespace zintra::testing {

void ViewerCrypto::useLinkFragment(std::string_view fragment) {
    auto f = proto::ParseFragment(fragment).value();
    cipher_ = proto::NewCipher(f.key).value();
}

std::optional<Bytes> ViewerCrypto::answerPakeA(std::span<const std::uint8_t> pakeA, std::string_view room,
                                               std::string_view digits) {
    // 66 bytes are the 0xF1 tag plus the host's 65-byte SPAKE2 message, which subspan(1) passes to
    // Finish without the tag.
    if (pakeA.size() != 66 || pakeA[0] != 0xF1) return std::nullopt;
    auto state = spake2::Start(spake2::Role::B, room, digits).value();
    Bytes pakeB{0xF2};
    pakeB.insert(pakeB.end(), state.Message().begin(), state.Message().end());
    auto keys = spake2::Finish(std::move(state), pakeA.subspan(1));
    if (!keys) return std::nullopt;
    // The reply is laid out as the 0xF2 tag, then our own SPAKE2 message, then our own
    // confirmation.
    pakeB.insert(pakeB.end(), keys->ownConfirmation.begin(), keys->ownConfirmation.end());
    // The keys wait here for acceptConfirm; no cipher exists yet, so open still returns nullopt in
    // code mode.
    pending_ = *keys;
    return pakeB;
}

bool ViewerCrypto::acceptConfirm(std::span<const std::uint8_t> pakeConfirm) {
    // A valid confirm is 33 bytes, the 0xF3 tag plus the confirmation, and it can only succeed
    // after answerPakeA has left keys pending.
    if (!pending_ || pakeConfirm.size() != 33 || pakeConfirm[0] != 0xF3) return false;
    if (!crypto::constantTimeEqual(pending_->expectedPeerConfirmation, pakeConfirm.subspan(1))) return false;
    cipher_ = proto::NewCipher(pending_->key).value();
    // Clearing the pending keys makes any second pakeConfirm fail.
    pending_.reset();
    return true;
}

Bytes ViewerCrypto::seal(std::uint8_t type, std::span<const std::uint8_t> body) const {
    Bytes plain{type};
    plain.insert(plain.end(), body.begin(), body.end());
    const auto sealed = cipher_->Seal(plain);
    return Bytes(sealed.begin(), sealed.end());
}

Bytes ViewerCrypto::sealText(std::uint8_t type, std::string_view body) const {
    return seal(type, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

std::optional<Bytes> ViewerCrypto::open(std::span<const std::uint8_t> sealed) const {
    if (!cipher_) return std::nullopt;
    auto plain = cipher_->Open(sealed);
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

}  // namespace zintra::testing
