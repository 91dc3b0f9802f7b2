/*
 * Types text as pieces of at most 16 characters, each inside the session gate, and sleeps between
 * pieces whenever the platform types only part of one.
 */
#include "host/text_typing.hpp"

#include <algorithm>

#include "util/utf.hpp"

namespace zintra::host {

std::size_t prefixOfCharacters(std::string_view utf8, std::size_t characters) {
    std::size_t at = 0;
    // Each step advances by one decoded character's byte size, so a piece ends on a character
    // boundary.
    for (; characters > 0 && at < utf8.size(); --characters) at += util::decodeUtf8(utf8.substr(at)).size;
    return at;
}

bool typeInPieces(Desktop& desktop, const Clock& clock, std::string_view utf8, const EffectRunner& inGate,
                  std::stop_token stop) {
    while (!utf8.empty()) {
        if (stop.stop_requested()) return false;
        const std::string_view piece = utf8.substr(0, prefixOfCharacters(utf8, kTextPieceCharacters));
        TypingProgress progress;
        if (!inGate([&] { progress = desktop.typeText(piece); })) return false;
        // An untyped rest starts the next piece; a requested wait of zero still sleeps 1 ms before
        // retrying.
        utf8.remove_prefix(std::min(progress.typed, piece.size()));
        if (progress.typed < piece.size() &&
            !clock.sleepFor(std::max(progress.wait, std::chrono::milliseconds(1)), stop))
            return false;
    }
    return true;
}

}  // namespace zintra::host
