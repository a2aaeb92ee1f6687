#include "remote/protocol/remote_pin.hpp"

#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

constexpr size_t kPublicKeySize = 65;

Expected<platform::crypto::P256PublicKey, RemoteError> publicKeyOf(const std::string& text) {
  auto bytes = RemoteBytes::decode(text, kPublicKeySize);
  if (!bytes) return Unexpected{bytes.error()};
  auto key = platform::crypto::P256PublicKey::fromX963(*bytes);
  if (!key) return Unexpected{RemoteError(key.error())};
  return std::move(*key);
}

}  // namespace

std::string RemotePin::id() const {
  const auto bytes = RemoteBytes::decode(signKey, kPublicKeySize);
  return bytes ? RemoteBytes::id(*bytes) : std::string();
}

Expected<RemotePin::Keys, RemoteError> RemotePin::keys() const {
  // The cheap rules first: a bad pin is refused before any key is decoded.
  if ((controlVersion && *controlVersion != 1) || caps.empty() || signKey == boxKey) {
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }
  auto sign = publicKeyOf(signKey);
  if (!sign) return Unexpected{sign.error()};
  auto box = publicKeyOf(boxKey);
  if (!box) return Unexpected{box.error()};
  return Keys{std::move(*sign), std::move(*box)};
}

Expected<void, RemoteError> RemotePin::validate() const {
  if (auto checked = keys(); !checked) return Unexpected{checked.error()};
  return {};
}

RemotePin RemotePin::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "signKey"), json::required<std::string>(j, "boxKey"),
          json::required<RemoteCapabilitySet>(j, "caps"), json::optional<int64_t>(j, "controlVersion")};
}

json::Json RemotePin::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "signKey", signKey);
  json::put(j, "boxKey", boxKey);
  json::put(j, "caps", caps);
  json::put(j, "controlVersion", controlVersion);
  return j;
}

}  // namespace tw
