#pragma once
// A throw-away self-signed certificate for a host name (and 127.0.0.1),
// written to a temporary directory for a TLS server, and as PEM for a
// client that chooses to trust it.

#include <filesystem>
#include <string>

namespace zintra::testing {

struct TestCert {
    std::string certPem;
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};

TestCert makeSelfSignedCert(const std::string& hostName, const std::filesystem::path& directory);

}  // namespace zintra::testing
