/*
 * Builds a throwaway certificate authority and server certificates with OpenSSL, all kept as PEM
 * text. Helpers make P-256 keys, move keys and certificates between PEM and objects through memory
 * BIOs, fill the fields every certificate shares and add X509v3 extensions from configuration
 * strings. Any failing OpenSSL step becomes a runtime_error through Check, naming the step. The
 * authority keeps only its PEM identity, so each issue reads its key and certificate back from PEM
 * before signing.
 */
#include "support/TestCertificates.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace vantora::test {
namespace {

// One overloaded deleter, so each unique_ptr frees its OpenSSL type with the matching free
// function.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

// A failed step throws, for example "test certificate: sign".
void Check(bool ok, const char* step) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + step);
    }
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key");
    return key;
}

// The memory BIO's data is copied by the length it reports, not up to a NUL.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string KeyPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase, so the key PEM is unencrypted and ReadKey needs no callback.
    Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
    return BioText(bio.get());
}

std::string CertificatePemOf(X509* certificate) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate pem");
    return BioText(bio.get());
}

Key ReadKey(const std::string& pem) {
    // The BIO reads pem's bytes in place; it is freed at the end of this function, before pem can
    // go.
    std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Check(key != nullptr, "read key");
    return key;
}

Certificate ReadCertificate(const std::string& pem) {
    std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    Check(certificate != nullptr, "read certificate");
    return certificate;
}

void AddExtension(X509* certificate, X509* issuer, int id, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context carries issuer and subject, which "hash" and "keyid:always" need to derive key
    // identifiers.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value.c_str());
    Check(extension != nullptr, "extension");
    // X509_add_ext appends a copy (-1 means at the end), so this extension is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

Certificate NewCertificate(EVP_PKEY* key, const std::string& commonName) {
    Certificate certificate(X509_new());
    Check(certificate != nullptr, "certificate");
    // Version value 2 means X.509 v3, the version that carries extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[8];
    // Eight random bytes read as an unsigned number give each certificate of a run its own
    // positive serial.
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get()));
    // Valid from an hour ago to a day ahead, so a small clock difference does not make it not yet
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // Returned unsigned and without issuer: callers set the issuer and extensions first, then
    // sign.
    return certificate;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) {
    const Key key = NewKey();
    const Certificate certificate = NewCertificate(key.get(), commonName);
    // Self-signed: the issuer name is its own subject.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    AddExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The issued certificates' "keyid:always" authority key identifier copies this identifier from
    // the issuer.
    AddExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    Check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign");
    identity_ = PemIdentity{CertificatePemOf(certificate.get()), KeyPem(key.get())};
}

PemIdentity TestCertificateAuthority::IssueServerCertificate(const std::vector<std::string>& dnsNames,
                                                             const std::vector<std::string>& ipAddresses) const {
    const Key issuerKey = ReadKey(identity_.privateKey);
    const Certificate issuer = ReadCertificate(identity_.certificate);
    const Key key = NewKey();
    // With only IP addresses, the common name falls back to "server".
    const std::string commonName = dnsNames.empty() ? std::string("server") : dnsNames.front();
    const Certificate certificate = NewCertificate(key.get(), commonName);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer.get()));
    std::string alternativeNames;
    for (const auto& dns : dnsNames) {
        alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const auto& ip : ipAddresses) {
        alternativeNames += (alternativeNames.empty() ? "IP:" : ",IP:") + ip;
    }
    AddExtension(certificate.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), issuer.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(certificate.get(), issuer.get(), NID_subject_alt_name, alternativeNames);
    AddExtension(certificate.get(), issuer.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's key; the key returned beside the certificate is the new server
    // key.
    Check(X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()) > 0, "sign");
    return PemIdentity{CertificatePemOf(certificate.get()), KeyPem(key.get())};
}

}  // namespace vantora::test
