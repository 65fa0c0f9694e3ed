#pragma once

#include <filesystem>

namespace norvale::server::cli {

// A development certificate authority and a server certificate it signed for
// "localhost", 127.0.0.1 and ::1 (P-256 keys, SHA-256): DIR/ca.pem,
// DIR/cert.pem and DIR/key.pem (mode 0600). The authority's own key is never
// written, so the CA cannot sign anything else once this returns. Existing
// files are kept unless `force`: throws std::runtime_error (French).
void WriteDevCertificates(const std::filesystem::path& dir, bool force);

}  // namespace norvale::server::cli
