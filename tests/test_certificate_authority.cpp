#include "tests/test_certificate_authority.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QByteArray>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/runtime/crypto/openssl_handles.hpp"

namespace tw::testing {
namespace {

// Minutes of validity, with a minute of slack before now for clock skew.
constexpr long kValidBefore = -60;
constexpr long kValidAfter = 600;

using platform::crypto::OpenSslFree;
using KeyPtr = platform::crypto::PkeyHandle;
using CertificatePtr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;

void requireSsl(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr newP256Key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  requireSsl(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION, X509_EXTENSION_free>> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  requireSsl(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

// A certificate for `subjectKey` named `commonName`, signed by `issuerKey`
// (with `issuer`'s name, or its own when it has no issuer) with the given
// extensions.
CertificatePtr makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                               const std::vector<std::pair<int, const char*>>& extensions) {
  CertificatePtr certificate(X509_new());
  requireSsl(certificate != nullptr, "allocation");
  X509* x = certificate.get();
  uint64_t serial = 0;
  requireSsl(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
  requireSsl(X509_set_version(x, 2) == 1 && ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial >> 1) == 1,
             "version and serial");
  requireSsl(X509_gmtime_adj(X509_getm_notBefore(x), kValidBefore) && X509_gmtime_adj(X509_getm_notAfter(x), kValidAfter),
             "validity");
  requireSsl(X509_set_pubkey(x, subjectKey) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(x);
  requireSsl(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
             "name");
  requireSsl(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");
  for (const auto& [nid, value] : extensions) addExtension(x, issuer ? issuer : x, nid, value);
  requireSsl(X509_sign(x, issuerKey, EVP_sha256()) > 0, "signature");
  return certificate;
}

QByteArray pemOf(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  requireSsl(bio && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return QByteArray(data, static_cast<qsizetype>(size));
}

QSslCertificate qtCertificate(X509* certificate) {
  return QSslCertificate(pemOf([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); }), QSsl::Pem);
}

}  // namespace

struct TestCertificateAuthority::Keys {
  KeyPtr key;
  CertificatePtr certificate;
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(new Keys{newP256Key(), nullptr}) {
  keys_->certificate = makeCertificate(keys_->key.get(), "Tarnwick test authority", nullptr, keys_->key.get(),
                                       {{NID_basic_constraints, "critical,CA:TRUE"},
                                        {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                        {NID_subject_key_identifier, "hash"}});
  certificate_ = qtCertificate(keys_->certificate.get());
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificateAuthority::Server TestCertificateAuthority::issue(const std::string& host) const {
  const KeyPtr key = newP256Key();
  const std::string altName = "DNS:" + host;
  const CertificatePtr certificate =
      makeCertificate(key.get(), host, keys_->certificate.get(), keys_->key.get(),
                      {{NID_basic_constraints, "critical,CA:FALSE"},
                       {NID_key_usage, "critical,digitalSignature"},
                       {NID_ext_key_usage, "serverAuth"},
                       {NID_subject_alt_name, altName.c_str()},
                       {NID_authority_key_identifier, "keyid"}});
  const QByteArray keyPem = pemOf([&key](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return {qtCertificate(certificate.get()), QSslKey(keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey)};
}

}  // namespace tw::testing
