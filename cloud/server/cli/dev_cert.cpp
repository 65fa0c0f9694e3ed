/*
 * Builds a self-signed authority and a localhost server certificate, then saves both with the
 * server's key as PEM files. Each certificate goes through the same steps in a fixed order: new
 * key, fields, extensions, signature. No file is written until both are signed, and each goes
 * through a temporary file first. Fail turns an error into an exception; keys and certificates sit
 * in unique_ptr, so they are freed when it throws.
 */
#include "cloud/server/cli/dev_cert.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace norvale::server::cli {

namespace {

// Free is part of the type, so the deleter holds no state. It must return void, which is why the
// BIO below uses BIO_free_all and not BIO_free.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("Certificat de développement : " + what); }

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) Fail("génération de clé impossible");
    return key;
}

// The context tells OpenSSL where to look: `hash` is computed from cert's public key, `keyid` is
// read from issuer's subject key identifier. The key must therefore be set, and the issuer's
// identifier added, before those values are asked for. X509_add_ext stores a copy, so ext is freed
// here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || X509_add_ext(cert, ext, -1) != 1) Fail(std::string("extension ") + value);
    X509_EXTENSION_free(ext);
}

Cert NewCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, long days) {
    Cert cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
    BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // 3650 days gives 315,360,000 seconds, which fits a 32-bit long; the limit there is 24,855
    // days.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Norvale"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // Without an issuer the certificate names itself, so the subject entries must already be in
    // place.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), subjectKey);
    return cert;
}

std::string ToPem(int (*write)(BIO*, void*), void* object) {
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    if (write(bio.get(), object) != 1) Fail("encodage PEM impossible");
    char* data = nullptr;
    // `data` points into the BIO's own buffer, with no terminating zero: copy it by length before
    // bio is freed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// Written beside the target and renamed over it, so a reader never sees half a file.
void WriteFile(const std::filesystem::path& target, const std::string& content, mode_t mode) {
    const auto temp = target.string() + ".tmp";
    ::unlink(temp.c_str());
    // O_EXCL insists on a newly created file, so `mode` applies; a leftover from an earlier run
    // would make open fail, hence the unlink.
    const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) Fail("écriture de " + temp + " impossible (" + std::strerror(errno) + ")");
    const bool ok =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        Fail("écriture de " + target.string() + " impossible");
    }
}

}  // namespace

void WriteDevCertificates(const std::filesystem::path& dir, bool force) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) Fail("dossier " + dir.string() + " impossible à créer");
    const auto caFile = dir / "ca.pem";
    const auto certFile = dir / "cert.pem";
    const auto keyFile = dir / "key.pem";
    // All three are tested before any key is generated: one existing file is enough to refuse, and
    // the others stay untouched.
    if (!force) {
        for (const auto& f : {caFile, certFile, keyFile}) {
            if (std::filesystem::exists(f)) Fail(f.string() + " existe déjà (--force pour le remplacer)");
        }
    }

    Key caKey = NewKey();
    Cert ca = NewCertificate(caKey.get(), "Norvale - autorité de développement", nullptr, 3650);
    // pathlen:0 lets the authority sign end certificates but no further authority.
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    AddExtension(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers the extensions; the call returns the
    // signature's length, 0 on failure.
    if (X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) Fail("signature de l’autorité impossible");

    Key serverKey = NewKey();
    Cert server = NewCertificate(serverKey.get(), "localhost", ca.get(), 825);
    AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // Current clients match the host against these names, not the CN. `IP:::1` is the prefix `IP:`
    // followed by `::1`.
    AddExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) Fail("signature du certificat impossible");

    const auto writeCert = [](BIO* b, void* x) { return PEM_write_bio_X509(b, static_cast<X509*>(x)); };
    // The null cipher gives an unencrypted PEM that loads without a passphrase; mode 0600 below
    // limits it to the owner.
    const auto writeKey = [](BIO* b, void* k) {
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
    };
    WriteFile(keyFile, ToPem(writeKey, serverKey.get()), 0600);
    WriteFile(certFile, ToPem(writeCert, server.get()), 0644);
    WriteFile(caFile, ToPem(writeCert, ca.get()), 0644);
}

}  // namespace norvale::server::cli
