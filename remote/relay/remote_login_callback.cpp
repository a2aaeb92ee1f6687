#include "remote/relay/remote_login_callback.hpp"

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "remote/protocol/remote_bytes.hpp"

namespace tw {

std::optional<std::string> RemoteLoginCallback::code(std::string_view url, std::string_view state) {
  if (!RemoteBytes::decode(state, 32)) return std::nullopt;
  const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;
  if (parsed.scheme() != QLatin1String("tarnwick") || parsed.host(QUrl::FullyEncoded) != QLatin1String("commerce") ||
      parsed.path(QUrl::FullyEncoded) != QLatin1String("/complete")) {
    return std::nullopt;
  }
  if (!parsed.userName().isEmpty() || !parsed.password().isEmpty() || parsed.port() != -1 || parsed.hasFragment()) {
    return std::nullopt;
  }
  const auto items = QUrlQuery(parsed).queryItems(QUrl::FullyEncoded);
  if (items.size() != 2 || items[0].first != QLatin1String("code") || items[1].first != QLatin1String("state") ||
      items[0].second.isEmpty() || items[1].second.isEmpty()) {
    return std::nullopt;
  }
  const std::string codeText = items[0].second.toStdString();
  if (items[1].second.toStdString() != state || !RemoteBytes::decode(codeText, 32)) return std::nullopt;
  // Any other spelling of the same URL (escapes, a trailing slash, added
  // characters) is refused: the text received must be exactly this one.
  if (url != "tarnwick://commerce/complete?code=" + codeText + "&state=" + std::string(state)) return std::nullopt;
  return codeText;
}

}  // namespace tw
