#pragma once
// The certificates a wss connection trusts: the system's roots, plus any
// extra PEM certificates the caller adds (a private relay's own CA).

#include "util/result.hpp"

#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;

namespace zintra::net {

// Loads the system's trusted roots into ctx (on Windows from the system
// "ROOT" store, elsewhere from OpenSSL's default locations), then extraPem.
Result<void> loadTrustedRoots(SSL_CTX* ctx, std::string_view extraPem);

}  // namespace zintra::net
