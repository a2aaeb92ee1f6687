#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <memory>
#include <string>

namespace tw::testing {

// A certificate authority made at test time (P-256, valid for minutes) that
// issues server certificates for one host name. Nothing of it is checked in,
// and only a client configuration that a test builds trusts it.
class TestCertificateAuthority {
 public:
  struct Server {
    QSslCertificate certificate;
    QSslKey key;
  };

  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const QSslCertificate& certificate() const { return certificate_; }
  // A new key and a certificate for `host` signed by this authority.
  Server issue(const std::string& host) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  QSslCertificate certificate_;
};

}  // namespace tw::testing
