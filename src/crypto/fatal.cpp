/*
 * Reports which cryptographic step failed on stderr, then aborts.
 */
#include "crypto/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace zintra::crypto {

void fatal(const char* what) {
    std::fprintf(stderr, "fatal: %s failed\n", what);
    std::abort();
}

}  // namespace zintra::crypto
