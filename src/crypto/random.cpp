#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "crypto/fatal.hpp"

namespace zintra::crypto {

void secureRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) fatal("the secure random source");
        done += chunk;
    }
}

std::uint32_t uniformBelow(std::uint32_t bound) {
    // Reject the top partial range so that every residue is equally likely.
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound + 1) % bound;
    for (;;) {
        std::uint32_t v = 0;
        secureRandom({reinterpret_cast<std::uint8_t*>(&v), sizeof v});
        if (v <= limit) return v % bound;
    }
}

}  // namespace zintra::crypto
