#pragma once
// The cryptographic primitives cannot fail in normal operation; when OpenSSL
// does fail (out of memory, no randomness), the process ends with a message.

namespace zintra::crypto {

[[noreturn]] void fatal(const char* what);

}  // namespace zintra::crypto
