/*
 * Builds a CA and a server certificate in memory, writes both certificates and the server's key as
 * PEM files into a fresh temporary folder, and deletes that folder on destruction. The constructor
 * drives it all: NewCert fills in the fields common to both certificates, then the constructor
 * sets the issuer and the extensions and signs with the CA's key. A failed check throws, and the
 * smart pointers free the OpenSSL objects. The CA's private key is not written out, so it is gone
 * once the constructor returns.
 */
#include "cloud/client/tests/test_pki.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace norvale::cloud::testing {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// Some values are computed from the certificates: "hash" digests the public key of cert, and
// "keyid" copies the issuer's subject key identifier. So cert needs its key first, and the CA
// needs its identifier before the server certificate refers to it.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is freed in either case, before Check can throw.
    X509_EXTENSION_free(ext);
    Check(added == 1, "extension");
}

Cert NewCert(EVP_PKEY* key, const char* commonName, long serial) {
    Cert cert(X509_new());
    Check(cert != nullptr, "certificate");
    // Version numbers start at 0, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    Check(f != nullptr, "file");
    const bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                                    : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    Check(ok, "PEM");
}

}  // namespace

TestPki::TestPki() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvale-pki-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    Check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    dir_ = pattern;
    caFile_ = dir_ + "/ca.pem";
    certFile_ = dir_ + "/server.pem";
    keyFile_ = dir_ + "/server.key";

    // Shared by the objects of one process: the first gets serials 2 and 3, the next 4 and 5.
    static long serial = 1;
    Key caKey = NewKey();
    Cert ca = NewCert(caKey.get(), "Norvale test CA", ++serial);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // The signature covers the issuer and the extensions, so signing comes last. X509_sign returns
    // the signature's length, hence the test for more than 0.
    Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

    Key serverKey = NewKey();
    Cert server = NewCert(serverKey.get(), "127.0.0.1", ++serial);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

    WritePem(caFile_, ca.get(), nullptr);
    WritePem(certFile_, server.get(), nullptr);
    WritePem(keyFile_, nullptr, serverKey.get());
}

TestPki::~TestPki() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace norvale::cloud::testing
