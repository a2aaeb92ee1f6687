#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include "base/byte_span.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/relay/remote_deployment.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kClaimedPrefix = "--automation-external";

bool validUtf8(std::string_view bytes) {
  return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

// "https://" and a host, with nothing else, in the one spelling that URL
// components write back.
bool bareHttpsOrigin(std::string_view origin) {
  const QString text = QString::fromUtf8(origin.data(), static_cast<qsizetype>(origin.size()));
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
         url.userName().isEmpty() && url.password().isEmpty() && url.port() == -1 && !url.hasQuery() &&
         !url.hasFragment() && url.path().isEmpty() && url.toString(QUrl::FullyEncoded) == text;
}

}  // namespace

std::string deploymentOrigin() {
  const auto selected = RemoteDeployment::selected();
  return selected ? selected->relay : std::string();
}

Expected<RemoteJSON::Object, RemoteError> object(std::string_view bytes,
                                                 std::optional<std::span<const std::string_view>> keys,
                                                 size_t limit) {
  const bool lineShaped = !bytes.empty() && bytes.size() <= limit && !bytes.starts_with(kByteOrderMark) &&
                          bytes.find_first_of("\n\r") == std::string_view::npos && validUtf8(bytes);
  if (!lineShaped) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  return keys ? RemoteJSON::object(bytes, *keys, limit) : RemoteJSON::object(bytes, limit);
}

bool textEquals(const nlohmann::json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

Expected<void, RemoteError> requireOrigin(std::string_view origin) {
  if (auto selected = RemoteDeployment::requireOrigin(origin); !selected) return selected;
  // The configured origin itself must be bare, so a build set up with a path
  // or port cannot carry one into what the controller signs.
  if (!bareHttpsOrigin(origin)) return Unexpected{RemoteError(RemoteFailure::forbidden)};
  return {};
}

bool claimsMode(std::span<const std::string> arguments) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].starts_with(kClaimedPrefix)) return true;
  }
  return false;
}

bool acceptsMode(std::span<const std::string> arguments, bool background) {
  return background && arguments.size() == 2 && arguments[1] == mode;
}

Expected<std::string, RemoteError> canonical(const std::vector<nlohmann::json>& elements) {
  return RemoteCanonicalJSON::encode(nlohmann::json(elements), RemoteCanonicalJSON::Solidus::plain);
}

std::string hash(std::string_view bytes) { return RemoteBytes::id(byteSpan(bytes)); }

Expected<std::string, RemoteError> writeFrame(const nlohmann::json& frame) {
  return RemoteCanonicalJSON::encode(frame, RemoteCanonicalJSON::Solidus::plain);
}

}  // namespace tw::RemoteExternalEnrollmentProtocol
