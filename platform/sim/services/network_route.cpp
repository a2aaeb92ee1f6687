#include "platform/sim/services/network_route.hpp"

#include <sys/stat.h>

#include <QByteArrayView>
#include <QString>
#include <cerrno>

#include "platform/runtime/crypto/certificate_pem.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {
namespace {

Expected<std::optional<NetworkRoute::Proxy>> proxyOf(const json::Json& document, const std::string& file) {
  const auto member = document.find(kHttpsProxyKey);
  if (member == document.end()) return std::optional<NetworkRoute::Proxy>();
  const std::string where = file + ": " + std::string(kHttpsProxyKey);
  if (!member->is_object()) return Unexpected{where + " is not an object"};
  const auto host = member->find("host");
  if (host == member->end() || !host->is_string() || !isProxyHost(host->get_ref<const std::string&>())) {
    return Unexpected{where + ": \"host\" is not a host name without white space"};
  }
  const auto port = member->find("port");
  const auto number = port == member->end() ? std::nullopt : countOf(*port);
  if (!number || *number < 1 || *number > 65535) {
    return Unexpected{where + ": \"port\" is not a whole number in 1…65535"};
  }
  return std::optional(NetworkRoute::Proxy{host->get<std::string>(), static_cast<uint16_t>(*number)});
}

Expected<std::vector<std::string>> authoritiesOf(const json::Json& document, const std::string& file) {
  const auto member = document.find(kAddedAuthoritiesKey);
  if (member == document.end()) return std::vector<std::string>();
  const std::string where = file + ": " + std::string(kAddedAuthoritiesKey);
  if (!member->is_array()) return Unexpected{where + " is not a list"};
  std::vector<std::string> authorities;
  for (size_t i = 0; i < member->size(); ++i) {
    const json::Json& entry = (*member)[i];
    const std::string item = where + "[" + std::to_string(i) + "]";
    if (!entry.is_string()) return Unexpected{item + " is not a text"};
    auto pem = crypto::certificatePem(entry.get_ref<const std::string&>());
    if (!pem) return Unexpected{item + ": " + pem.error().message};
    authorities.push_back(std::move(*pem));
  }
  return authorities;
}

}  // namespace

bool isProxyHost(std::string_view host) {
  if (host.empty()) return false;
  const QString text = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()));
  if (text.toUtf8() != QByteArrayView(host.data(), static_cast<qsizetype>(host.size()))) return false;  // not UTF-8
  for (const QChar c : text) {
    if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return false;
  }
  return true;
}

Expected<NetworkRoute> networkRouteOf(const json::Json& document, const std::string& file) {
  auto proxy = proxyOf(document, file);
  if (!proxy) return Unexpected{proxy.error()};
  auto authorities = authoritiesOf(document, file);
  if (!authorities) return Unexpected{authorities.error()};
  return NetworkRoute{std::move(*proxy), std::move(*authorities)};
}

Expected<NetworkRoute> readNetworkRoute(const std::optional<SimHome>& home) {
  if (!home) return NetworkRoute{};
  const std::string file = home->path("network.json");
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return NetworkRoute{};
    return Unexpected{errnoMessage("lstat", file, errno)};
  }
  const auto document = readStateFile(file);
  if (!document) return Unexpected{document.error()};
  return networkRouteOf(*document, file);
}

}  // namespace tw::platform::sim
