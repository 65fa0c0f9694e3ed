/*
 * Checks the generated certificates the way a TLS client would, by running OpenSSL's chain,
 * purpose and host checks on the PEM files. The accepted hosts are paired with refusals, so that a
 * check which accepts everything would be noticed. A second authority then shows that trust does
 * not carry over from one to the other.
 */
#include "test_support/test_certificate_authority.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace norvale::test_support {
namespace {

using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Gives an empty pointer when the file cannot be opened or holds no certificate; Verifies turns
// that into a refusal.
Cert Load(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    X509* cert = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr) std::fclose(f);
    return Cert(cert, X509_free);
}

// The chain check OpenSSL makes for a client that trusts `ca` and asked for `host`.
bool Verifies(const std::filesystem::path& certFile, const std::filesystem::path& caFile, const std::string& host) {
    Cert cert = Load(certFile);
    Cert ca = Load(caFile);
    if (!cert || !ca) return false;
    // Declared before the context, which refers to it, so that the context is destroyed first.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    X509_STORE_add_cert(store.get(), ca.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    // No intermediate certificates are supplied: the server certificate must lead straight to the
    // trusted authority.
    X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // Addresses and names are matched against different entries of the certificate. "::1" parses
    // as an address and is set here; "localhost" does not, and falls through to the name check.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);  // not an address: a name
    }
    return X509_verify_cert(ctx.get()) == 1;
}

TEST(TestCertificateAuthority, ItsServerCertificateVerifiesForEveryLoopbackName) {
    const auto& ca = TestCertificateAuthority::Shared();
    EXPECT_EQ(&ca, &TestCertificateAuthority::Shared()) << "one per process";
    for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
        EXPECT_TRUE(Verifies(ca.CertFile(), ca.CaFile(), host)) << host;
    }
    // The signature is good for these two as well; only the host is not listed in the certificate.
    EXPECT_FALSE(Verifies(ca.CertFile(), ca.CaFile(), "192.168.1.20"));
    EXPECT_FALSE(Verifies(ca.CertFile(), ca.CaFile(), "cloud.norvale.example"));
    // Trusted as an authority, yet it lists no address and its key usage covers only signing
    // certificates and revocation lists.
    EXPECT_FALSE(Verifies(ca.CaFile(), ca.CaFile(), "127.0.0.1")) << "the authority is no server";

    // The key is the certificate's and only its owner may read it.
    std::FILE* f = std::fopen(ca.KeyFile().c_str(), "r");
    // Stops the test here, since the PEM reader below needs an open file.
    ASSERT_NE(f, nullptr);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    std::fclose(f);
    ASSERT_TRUE(key);
    // The loaded certificate is a temporary that lives until the end of this statement, long
    // enough for the call.
    EXPECT_EQ(X509_check_private_key(Load(ca.CertFile()).get(), key.get()), 1);
    EXPECT_EQ(std::filesystem::status(ca.KeyFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(TestCertificateAuthority, AnotherAuthorityVouchesForNoneOfItsCertificates) {
    std::filesystem::path folder;
    {
        TestCertificateAuthority stranger;
        const auto& shared = TestCertificateAuthority::Shared();
        // Both authorities carry the same name, so only their keys can tell them apart.
        EXPECT_FALSE(Verifies(stranger.CertFile(), shared.CaFile(), "127.0.0.1"));
        EXPECT_FALSE(Verifies(shared.CertFile(), stranger.CaFile(), "127.0.0.1"));
        // Shows that the stranger's certificates are valid in themselves, so the refusals above
        // come from the missing trust.
        EXPECT_TRUE(Verifies(stranger.CertFile(), stranger.CaFile(), "127.0.0.1"));
        // Copied out while the object exists, to look for the folder after it is gone.
        folder = stranger.CaFile().parent_path();
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "its files go with it";
}

}  // namespace
}  // namespace norvale::test_support
