#pragma once
// The helper's text typed a short piece at a time. Each piece is one desktop
// effect of the session (run by `inGate`, which refuses once the session is
// over); a pause the platform asks for between pieces passes outside it, on
// the clock and stopped by `stop`. So an end of the session waits at most
// for one piece, however long the text.

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string_view>

#include "host/clock.hpp"
#include "host/platform.hpp"

namespace zintra::host {

// Characters in one piece.
inline constexpr std::size_t kTextPieceCharacters = 16;

// The length in bytes of the first `characters` characters of utf8 (an
// invalid byte counts as one character).
std::size_t prefixOfCharacters(std::string_view utf8, std::size_t characters);

// Runs fn as one effect of the session; false when the session is over.
using EffectRunner = std::function<bool(const std::function<void()>& fn)>;

// True when the whole text was typed.
bool typeInPieces(Desktop& desktop, const Clock& clock, std::string_view utf8, const EffectRunner& inGate,
                  std::stop_token stop);

}  // namespace zintra::host
