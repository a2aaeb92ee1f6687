#include "platform/sim/services/sim_network_settings.hpp"

#include <QSslCertificate>
#include <QSslSocket>

#include "platform/sim/services/network_route.hpp"

namespace tw::platform::sim {
namespace {

// The system's bundle, read once a process: reading its few hundred files
// takes a fifth of a second, and it does not change under a running program.
const QList<QSslCertificate>& systemAuthorities() {
  static const QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
  return authorities;
}

}  // namespace

Expected<QNetworkProxy> SimNetworkSettings::proxy() const {
  const auto route = readNetworkRoute(home_);
  if (!route) return Unexpected{route.error()};
  if (!route->httpsProxy) return QNetworkProxy(QNetworkProxy::NoProxy);
  return QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(route->httpsProxy->host),
                       route->httpsProxy->port);
}

Expected<QSslConfiguration> SimNetworkSettings::tls() const {
  const auto route = readNetworkRoute(home_);
  if (!route) return Unexpected{route.error()};
  QList<QSslCertificate> authorities = systemAuthorities();
  for (const std::string& pem : route->addedAuthorities) {
    // The route holds only texts that OpenSSL read as one certificate; the
    // TLS library reads them again itself, and must agree.
    const auto read = QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
    if (read.size() != 1 || read.front().isNull()) {
      return Unexpected{home_->path("network.json") + ": " + std::string(kAddedAuthoritiesKey) +
                        ": a certificate the TLS library cannot read"};
    }
    authorities.append(read.front());
  }
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(authorities);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  return tls;
}

}  // namespace tw::platform::sim

namespace tw::platform {
namespace {

// HOME is looked up at each call, as the file is read at each call: a
// process that moves to another Mac reads that Mac's settings from then on.
class ThisMacNetworkSettings final : public NetworkSettings {
 public:
  Expected<QNetworkProxy> proxy() const override {
    return sim::SimNetworkSettings(sim::SimHome::ofThisProcess()).proxy();
  }
  Expected<QSslConfiguration> tls() const override {
    return sim::SimNetworkSettings(sim::SimHome::ofThisProcess()).tls();
  }
};

}  // namespace

const NetworkSettings& NetworkSettings::system() {
  static const ThisMacNetworkSettings settings;
  return settings;
}

}  // namespace tw::platform
