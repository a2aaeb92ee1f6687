#include "remote/relay/remote_configuration.hpp"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <set>

#include "platform/runtime/crypto/random.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/relay/remote_deployment.hpp"

namespace tw {

using platform::crypto::SecretBytes;
using platform::crypto::wipeSecret;

namespace {

// The keychain item's value is at most this long.
constexpr size_t kConfigurationDocumentMaximum = 65'536;

constexpr std::string_view kSigningKeyName = "signingPrivate";
constexpr std::string_view kAgreementKeyName = "agreementPrivate";

Expected<void, RemoteError> configurationRefused(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// An https origin with a host and nothing else: no user information, port,
// query or fragment, and no path but "/". The scheme is compared as written,
// since the URL parser lower-cases it.
bool isPlainHttpsOrigin(const std::string& origin) {
  if (origin.substr(0, origin.find(':')) != "https") return false;
  const QUrl url(QString::fromStdString(origin), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return false;
  if (!url.userInfo().isEmpty() || url.port() != -1 || url.hasQuery() || url.hasFragment()) return false;
  const QString path = url.path(QUrl::FullyEncoded);
  return path.isEmpty() || path == QLatin1String("/");
}

bool isVisibleAsciiToken(const std::string& token) {
  return token.size() <= RemoteConfiguration::maximumTokenBytes && std::all_of(token.begin(), token.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte >= 0x21 && byte <= 0x7E;
         });
}

bool pendingDisableFieldsValid(const RemoteConfiguration& c) {
  constexpr int64_t bound = RemoteHostCredential::bound;
  if (c.pendingHostDisable && (*c.pendingHostDisable < 1 || *c.pendingHostDisable > bound || c.enabled)) {
    return false;
  }
  if (c.pendingEnrollmentBase) {
    const int64_t base = *c.pendingEnrollmentBase;
    if (base < 0 || base > bound - 1 || !c.pendingHostDisable || *c.pendingHostDisable != base + 1) return false;
  }
  if (!c.pendingHostDisable && !c.pendingEnrollmentBase && c.disableNeedsLogin == true) return false;
  return true;
}

// Standard base64 with padding, written through the strict base64url coding
// with the two alphabets' last characters swapped.
size_t standardBase64Length(size_t byteCount) { return (byteCount + 2) / 3 * 4; }

void writeStandardBase64(std::span<const uint8_t> bytes, std::span<uint8_t> out) {
  std::string url = RemoteBytes::encode(bytes);
  size_t i = 0;
  for (; i < url.size(); ++i) out[i] = static_cast<uint8_t>(url[i] == '-' ? '+' : url[i] == '_' ? '/' : url[i]);
  for (; i < out.size(); ++i) out[i] = '=';
  wipeSecret(url);
}

std::optional<RemoteKeyBytes> readStandardBase64(std::string_view text) {
  if (text.empty()) return RemoteKeyBytes();
  if (text.size() % 4 != 0) return std::nullopt;
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
  std::string url(end, '\0');
  bool alphabet = true;
  for (size_t i = 0; i < end; ++i) {
    const char c = text[i];
    alphabet = alphabet && c != '-' && c != '_';
    url[i] = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  auto bytes = alphabet ? RemoteBytes::decode(url) : Unexpected{RemoteError(RemoteFailure::protocolError)};
  wipeSecret(url);
  if (!bytes) return std::nullopt;
  RemoteKeyBytes key(*bytes);
  wipeSecret(*bytes);
  return key;
}

// The text of a private key member, without copying it.
std::string& keyMemberText(json::Json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end()) throw json::DecodeError(std::string(key) + ": missing");
  if (!it->is_string()) throw json::DecodeError(std::string(key) + ": expected a string");
  return it->get_ref<std::string&>();
}

// The secrets of a parsed record, in either of the JSON library's object forms.
template <class JsonValue>
void wipeKeyMembers(JsonValue& j) {
  for (const auto key : {kSigningKeyName, kAgreementKeyName}) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) wipeSecret(it->template get_ref<std::string&>());
  }
  auto credential = j.find("hostCredential");
  if (credential != j.end() && credential->is_object()) {
    auto secret = credential->find("secret");
    if (secret != credential->end() && secret->is_string()) wipeSecret(secret->template get_ref<std::string&>());
  }
}

}  // namespace

std::string RemoteConfiguration::newRevision() {
  return platform::crypto::newUuid(platform::crypto::LetterCase::lower);
}

Expected<RemoteIdentity, RemoteError> RemoteConfiguration::identity() const {
  return RemoteIdentity::fromScalars(signingPrivate.bytes(), agreementPrivate.bytes());
}

Expected<void, RemoteError> RemoteConfiguration::validate() const {
  // 1. Before the URL checks: an origin of another deployment is a
  // reconnection, not a malformed record.
  if (auto deployed = RemoteDeployment::requireOrigin(origin); !deployed) return deployed;
  // 2-4.
  if (!isPlainHttpsOrigin(origin) || !RemoteBytes::uuid(revision) || !isVisibleAsciiToken(nativeToken)) {
    return configurationRefused(RemoteFailure::protocolError);
  }
  // 5.
  if (hostCredential) {
    if (auto valid = hostCredential->validate(); !valid) return valid;
  }
  // 6.
  if (!pendingDisableFieldsValid(*this)) return configurationRefused(RemoteFailure::protocolError);
  // 7.
  if (enabled && !hostCredential && nativeToken.size() < minimumEnabledTokenBytes) {
    return configurationRefused(RemoteFailure::authenticationRequired);
  }
  // 8-9.
  const auto own = identity();
  if (!own) return Unexpected{own.error()};
  const std::string ownID = own->id();
  if (own->signKey() == own->boxKey()) return configurationRefused(RemoteFailure::conflict);
  // 10.
  std::set<std::string> seen;
  for (const RemotePin& pin : pins) {
    if (auto valid = pin.validate(); !valid) return valid;
    std::string id = pin.id();
    if (id == ownID || !seen.insert(std::move(id)).second) return configurationRefused(RemoteFailure::conflict);
  }
  return {};
}

Expected<SecretBytes, RemoteError> RemoteConfiguration::encode() const {
  // The private keys never enter a text of the JSON library: the document is
  // written with placeholders of their length, copied into a wiping buffer,
  // and the keys are written into the placeholders there.
  json::Json j = json::Json::object();
  json::put(j, "origin", origin);
  json::put(j, "nativeToken", nativeToken);
  json::put(j, kSigningKeyName, std::string(standardBase64Length(signingPrivate.size()), 'A'));
  json::put(j, kAgreementKeyName, std::string(standardBase64Length(agreementPrivate.size()), 'A'));
  json::put(j, "pins", pins);
  json::put(j, "enabled", enabled);
  json::put(j, "revision", revision);
  json::put(j, "hostCredential", hostCredential);
  json::put(j, "pendingHostDisable", pendingHostDisable);
  json::put(j, "pendingEnrollmentBase", pendingEnrollmentBase);
  json::put(j, "disableNeedsLogin", disableNeedsLogin);

  std::string text;
  try {
    text = j.dump(-1, ' ', false, json::Json::error_handler_t::strict);
  } catch (const json::Json::exception&) {
    wipeKeyMembers(j);
    return Unexpected{RemoteError(RemoteError::Decoding{"the configuration holds text that is not UTF-8"})};
  }
  wipeKeyMembers(j);
  SecretBytes document(text.size());
  std::memcpy(document.data(), text.data(), text.size());
  // A member name in quotes followed by a colon and a quote occurs only as
  // that member: inside a text value every quotation mark is escaped.
  for (const auto& [name, key] :
       {std::pair{kSigningKeyName, &signingPrivate}, std::pair{kAgreementKeyName, &agreementPrivate}}) {
    const std::string marker = "\"" + std::string(name) + "\":\"";
    const size_t at = text.find(marker) + marker.size();
    writeStandardBase64(key->bytes(), document.bytes().subspan(at, standardBase64Length(key->size())));
  }
  wipeSecret(text);
  return document;
}

Expected<RemoteConfiguration, RemoteError> RemoteConfiguration::decode(std::string_view document) {
  auto members = RemoteJSON::object(document, kConfigurationDocumentMaximum);
  if (!members) return Unexpected{members.error()};
  nlohmann::json strict(std::move(*members));
  json::Json j(strict);
  wipeKeyMembers(strict);
  struct WipeOnExit {
    json::Json& j;
    ~WipeOnExit() { wipeKeyMembers(j); }
  } wipeOnExit{j};

  try {
    RemoteConfiguration c;
    c.origin = json::required<std::string>(j, "origin");
    c.nativeToken = json::required<std::string>(j, "nativeToken");
    for (const auto& [name, key] :
         {std::pair{kSigningKeyName, &c.signingPrivate}, std::pair{kAgreementKeyName, &c.agreementPrivate}}) {
      auto bytes = readStandardBase64(keyMemberText(j, name));
      if (!bytes) throw json::DecodeError(std::string(name) + ": expected standard base64");
      *key = std::move(*bytes);
    }
    c.pins = json::required<std::vector<RemotePin>>(j, "pins");
    c.enabled = json::required<bool>(j, "enabled");
    c.revision = json::required<std::string>(j, "revision");
    c.hostCredential = json::optional<RemoteHostCredential>(j, "hostCredential");
    c.pendingHostDisable = json::optional<int64_t>(j, "pendingHostDisable");
    c.pendingEnrollmentBase = json::optional<int64_t>(j, "pendingEnrollmentBase");
    c.disableNeedsLogin = json::optional<bool>(j, "disableNeedsLogin");
    return c;
  } catch (const json::DecodeError& e) {
    return Unexpected{RemoteError(RemoteError::Decoding{e.what()})};
  }
}

}  // namespace tw
