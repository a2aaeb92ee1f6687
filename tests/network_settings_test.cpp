#include "platform/mac/services/network_settings.hpp"

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/services/sim_network_settings.hpp"
#include "tests/test_certificate_authority.hpp"

namespace tw {
namespace {

using platform::sim::SimHome;
using platform::sim::SimNetworkSettings;

std::string authorityPem(const testing::TestCertificateAuthority& authority) {
  return authority.certificate().toPem().toStdString();
}

// Broken copies of a PEM certificate: a body that is not base64, and one that
// is base64 of a cut-off certificate (its second line left out).
std::string notBase64(std::string pem) { return pem.insert(pem.find('\n') + 20, "!!"); }
std::string cutOff(std::string pem) {
  const size_t second = pem.find('\n', pem.find('\n') + 1) + 1;
  return pem.erase(second, pem.find('\n', second) + 1 - second);
}

class NetworkSettingsTest : public testing::SimMacTest {
 protected:
  std::string networkFile() const { return SimHome(home()).path("network.json"); }
  SimNetworkSettings settings() const { return SimNetworkSettings(SimHome(home())); }

  // network.json replaced by `members` over the first document's schema and
  // generation.
  void writeNetwork(const json::Json& members) const {
    json::Json document = {{"schema", 1}, {"generation", 1}};
    for (const auto& [key, value] : members.items()) document[key] = value;
    ASSERT_TRUE(platform::writeFileAtomically(networkFile(), document.dump(), 0600));
  }

  std::string writeFile(const std::string& name, const std::string& text) const {
    const std::string path = files_.filePath(QString::fromStdString(name)).toStdString();
    EXPECT_TRUE(platform::writeFileAtomically(path, text, 0600));
    return path;
  }

  testing::TestCertificateAuthority authority_;
  QTemporaryDir files_;
};

// The system's authorities, whatever this machine's bundle holds; read once,
// as reading them takes a fifth of a second.
const QList<QSslCertificate>& systemAuthorities() {
  static const QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
  return authorities;
}

// What every form without the route keys gives: no proxy, exactly the
// system's authorities, verification on.
void expectSystemRouteOnly(const platform::NetworkSettings& settings) {
  const auto proxy = settings.proxy();
  ASSERT_TRUE(proxy) << proxy.error();
  EXPECT_EQ(proxy->type(), QNetworkProxy::NoProxy);
  const auto tls = settings.tls();
  ASSERT_TRUE(tls) << tls.error();
  EXPECT_EQ(tls->caCertificates(), systemAuthorities());
  EXPECT_EQ(tls->peerVerifyMode(), QSslSocket::VerifyPeer);
}

TEST_F(NetworkSettingsTest, WithoutTheKeysThereIsNoProxyAndOnlyTheSystemsAuthorities) {
  {
    SCOPED_TRACE("a new Mac");
    expectSystemRouteOnly(settings());
  }
  {
    SCOPED_TRACE("a Mac made before network.json");
    std::filesystem::remove(networkFile());
    expectSystemRouteOnly(settings());
  }
  {
    SCOPED_TRACE("a home that is no simulated Mac");
    const QTemporaryDir other;
    expectSystemRouteOnly(SimNetworkSettings(SimHome(other.path().toStdString())));
  }
  {
    SCOPED_TRACE("no home");
    expectSystemRouteOnly(SimNetworkSettings(std::nullopt));
  }
}

TEST_F(NetworkSettingsTest, TheCommandsSetAndClearTheProxyAndTheAddedAuthorities) {
  ASSERT_EQ(command({"network", "proxy", "set", "proxy.example:3128"}).exit, 0);
  auto proxy = settings().proxy();
  ASSERT_TRUE(proxy) << proxy.error();
  EXPECT_EQ(proxy->type(), QNetworkProxy::HttpProxy);
  EXPECT_EQ(proxy->hostName(), "proxy.example");
  EXPECT_EQ(proxy->port(), 3128);

  // The same certificate added twice is one added authority.
  const std::string file = writeFile("authority.pem", "\n" + authorityPem(authority_) + "\n");
  ASSERT_EQ(command({"network", "authority", "add", file}).exit, 0);
  ASSERT_EQ(command({"network", "authority", "add", file}).exit, 0);
  const auto tls = settings().tls();
  ASSERT_TRUE(tls) << tls.error();
  QList<QSslCertificate> expected = systemAuthorities();
  expected.append(authority_.certificate());
  EXPECT_EQ(tls->caCertificates(), expected);
  EXPECT_EQ(tls->peerVerifyMode(), QSslSocket::VerifyPeer);

  // Switching AWDL rewrites the file and keeps the route.
  ASSERT_EQ(command({"network", "awdl", "down"}).exit, 0);
  EXPECT_EQ(settings().proxy()->hostName(), "proxy.example");
  EXPECT_EQ(settings().tls()->caCertificates(), expected);

  ASSERT_EQ(command({"network", "proxy", "clear"}).exit, 0);
  ASSERT_EQ(command({"network", "authority", "clear"}).exit, 0);
  expectSystemRouteOnly(settings());
}

TEST_F(NetworkSettingsTest, EveryBadFormRefusesTheWholeFileNamingIt) {
  const std::string pem = authorityPem(authority_);
  const json::Json proxy = {{"host", "127.0.0.1"}, {"port", 8080}};
  const struct {
    const char* name;
    json::Json members;
  } cases[] = {
      {"port 0", {{"httpsProxy", {{"host", "127.0.0.1"}, {"port", 0}}}}},
      {"port 70000", {{"httpsProxy", {{"host", "127.0.0.1"}, {"port", 70000}}}}},
      {"port as text", {{"httpsProxy", {{"host", "127.0.0.1"}, {"port", "8080"}}}}},
      {"port with a fraction", {{"httpsProxy", {{"host", "127.0.0.1"}, {"port", 8080.5}}}}},
      {"no port", {{"httpsProxy", {{"host", "127.0.0.1"}}}}},
      {"empty host", {{"httpsProxy", {{"host", ""}, {"port", 8080}}}}},
      {"host with white space", {{"httpsProxy", {{"host", "proxy .example"}, {"port", 8080}}}}},
      {"proxy not an object", {{"httpsProxy", "127.0.0.1:8080"}}},
      {"authorities not a list", {{"httpsProxy", proxy}, {"addedAuthorities", pem}}},
      {"authority not a text", {{"httpsProxy", proxy}, {"addedAuthorities", {7}}}},
      {"PEM body not base64", {{"httpsProxy", proxy}, {"addedAuthorities", {pem, notBase64(pem)}}}},
      {"PEM body cut off", {{"httpsProxy", proxy}, {"addedAuthorities", {cutOff(pem)}}}},
      {"two certificates in one entry", {{"httpsProxy", proxy}, {"addedAuthorities", {pem + pem}}}},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    ASSERT_NO_FATAL_FAILURE(writeNetwork(bad.members));
    const auto proxy = settings().proxy();
    const auto tls = settings().tls();
    ASSERT_FALSE(proxy);
    ASSERT_FALSE(tls);
    EXPECT_NE(proxy.error().find(networkFile()), std::string::npos) << proxy.error();
    EXPECT_EQ(tls.error(), proxy.error());
  }
  ASSERT_TRUE(platform::writeFileAtomically(networkFile(), "{\"schema\": 1,", 0600));
  EXPECT_NE(settings().tls().error().find(networkFile()), std::string::npos);
}

TEST_F(NetworkSettingsTest, RefusedCommandsLeaveTheFileByteForByte) {
  ASSERT_EQ(command({"network", "proxy", "set", "127.0.0.1:8080"}).exit, 0);
  const std::string pem = authorityPem(authority_);
  const std::vector<std::vector<std::string>> refused = {
      {"network", "proxy", "set", "127.0.0.1:0"},
      {"network", "proxy", "set", "127.0.0.1:70000"},
      {"network", "proxy", "set", "127.0.0.1:80x"},
      {"network", "proxy", "set", "127.0.0.1"},
      {"network", "proxy", "set", ":8080"},
      {"network", "proxy", "set", "proxy example:8080"},
      {"network", "proxy", "set", "proxy\texample:8080"},
      {"network", "proxy"},
      {"network", "authority", "add", files_.filePath("missing.pem").toStdString()},
      {"network", "authority", "add", writeFile("empty.pem", "")},
      {"network", "authority", "add", writeFile("not-base64.pem", notBase64(pem))},
      {"network", "authority", "add", writeFile("cut-off.pem", cutOff(pem))},
      {"network", "authority", "add", writeFile("two.pem", pem + pem)},
      {"network", "authority", "add", writeFile("noted.pem", "issuer: test\n" + pem)},
      {"network", "authority", "add",
       writeFile("key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")},
  };
  const std::string before = testing::fileContents(networkFile());
  for (const auto& words : refused) {
    SCOPED_TRACE(words.back());
    const auto result = command(words);
    EXPECT_NE(result.exit, 0);
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(testing::fileContents(networkFile()), before);
  }

  // A list of authorities that is no list is not appended to.
  ASSERT_NO_FATAL_FAILURE(writeNetwork({{"addedAuthorities", "not a list"}}));
  const std::string bad = testing::fileContents(networkFile());
  EXPECT_EQ(command({"network", "authority", "add", writeFile("good.pem", pem)}).exit, 1);
  EXPECT_EQ(testing::fileContents(networkFile()), bad);
}

}  // namespace
}  // namespace tw
