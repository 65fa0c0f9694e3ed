#pragma once

#include <filesystem>

#include "test_support/scratch_folder.h"

namespace norvale::test_support {

// A throw-away certificate authority and a server certificate it signed for
// localhost, releases.norvale.localhost and updates.test.releases.norvale.example (static release hosts), 127.0.0.1
// and ::1 (P-256 keys, valid for a day),
// written as PEM files into a scratch folder removed with the object. Each object is a new authority, so a second one
// stands for a server nobody trusts. Failures throw std::runtime_error.
class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // One authority per process, made on first use: what test servers present
    // unless a test needs its own.
    static const TestCertificateAuthority& Shared();

    const std::filesystem::path& CaFile() const { return caFile_; }      // the authority to trust
    const std::filesystem::path& CertFile() const { return certFile_; }  // the server certificate
    const std::filesystem::path& KeyFile() const { return keyFile_; }    // its key, owner only

private:
    ScratchFolder folder_{"ca"};
    std::filesystem::path caFile_;
    std::filesystem::path certFile_;
    std::filesystem::path keyFile_;
};

}  // namespace norvale::test_support
