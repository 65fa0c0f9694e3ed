/*
 * Builds a self-signed authority and a server certificate signed by it with OpenSSL, then writes
 * both and the server's key as PEM files. Each certificate goes through the same order: new key,
 * certificate fields, extensions, and the signature last, because it covers everything before it.
 * The authority's own key is never written, so nothing more can be signed by it once the
 * constructor ends.
 */
#include "test_support/test_certificate_authority.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "test_support/whole_files.h"

namespace norvale::test_support {

namespace {

// Makes the free function part of the deleter's type, so the pointers below need no deleter
// argument and store none.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate authority: ") + what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// Takes the value in the text form of OpenSSL's configuration files. The context gives access to
// both certificates, because some values are computed from them: "hash" from the subject's key,
// "keyid" from the issuer. A self-signed certificate passes itself as issuer.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, value);
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is freed in either case, and before the check that
    // may throw.
    X509_EXTENSION_free(ext);
    Check(added == 1, value);
}

// Random serials: two authorities of one run never issue the same (issuer, serial) pair.
Cert NewCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer) {
    Cert cert(X509_new());
    Check(cert != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    Number serial(BN_new());
    Check(serial && BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "serial number");
    constexpr long kHour = 3600;
    // Starting an hour in the past tolerates a clock that is slightly behind; the certificate is
    // valid for 25 hours in all.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kHour);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * kHour);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // Without an issuer the certificate names itself, so the subject must be filled in before this
    // line.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), subjectKey);
    return cert;
}

// Encodes the certificate if there is one, otherwise the key, which is written without encryption.
std::string Pem(X509* cert, EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr, "PEM");
    const bool written = cert != nullptr
                             ? PEM_write_bio_X509(bio.get(), cert) == 1
                             : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    Check(written, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data still belongs to the BIO, so it is copied before the BIO is freed on return.
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// The paths are built from folder_, which must therefore stay declared before them in the class.
TestCertificateAuthority::TestCertificateAuthority()
    : caFile_(folder_ / "ca.pem"), certFile_(folder_ / "cert.pem"), keyFile_(folder_ / "key.pem") {
    Key caKey = NewKey();
    Cert ca = NewCertificate(caKey.get(), "Norvale test CA", nullptr);
    // A path length of 0 lets the authority sign server certificates but no further authority.
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needed before the server certificate is made: its "keyid:always" below copies this
    // identifier from the authority and fails without it.
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "authority signature");

    Key serverKey = NewKey();
    Cert server = NewCertificate(serverKey.get(), "localhost", ca.get());
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), ca.get(), NID_subject_alt_name,
                 "DNS:localhost,DNS:releases.norvale.localhost,DNS:updates.test.releases.norvale.example,"
                 "IP:127.0.0.1,IP:::1");
    AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's key, not the server's own: this is what links the two
    // certificates.
    Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

    WriteWholeFile(caFile_, Pem(ca.get(), nullptr));
    WriteWholeFile(certFile_, Pem(server.get(), nullptr));
    WriteWholeFile(keyFile_, Pem(nullptr, serverKey.get()));
    std::filesystem::permissions(keyFile_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
}

const TestCertificateAuthority& TestCertificateAuthority::Shared() {
    static const TestCertificateAuthority authority;
    return authority;
}

}  // namespace norvale::test_support
