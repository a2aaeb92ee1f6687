#include "links/controller_payload.hpp"

#include <QByteArray>

namespace tw {

std::optional<std::string> decodeControllerPayload(const json::Json& object, std::string_view key) {
  const auto text = json::optional<std::string>(object, key);
  if (!text) return std::nullopt;
  const auto decoded =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(*text), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw json::DecodeError(std::string(key) + ": expected base64");
  return decoded.decoded.toStdString();
}

void putControllerPayload(json::Json& object, std::string_view key, const std::optional<std::string>& bytes) {
  if (bytes) json::put(object, key, QByteArray::fromStdString(*bytes).toBase64().toStdString());
}

}  // namespace tw
