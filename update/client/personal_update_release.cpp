#include "update/client/personal_update_release.hpp"

#include <QString>
#include <algorithm>
#include <cmath>
#include <set>

#include "platform/runtime/crypto/base64.hpp"

namespace tw {

namespace {

const Unexpected<PersonalUpdateError> kPersonalReleaseRefused{PersonalUpdateError::response};

// Names of the object's members, as a set.
std::set<std::string> memberNames(const nlohmann::json& object) {
  std::set<std::string> names;
  for (const auto& [name, value] : object.items()) names.insert(name);
  return names;
}

// A JSON number that is a whole number from 1 to the largest size.
std::optional<int64_t> releaseSize(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto size = value.get<uint64_t>();
    if (size < 1 || size > static_cast<uint64_t>(PersonalUpdateRelease::maximumSize)) return std::nullopt;
    return static_cast<int64_t>(size);
  }
  if (value.is_number_integer()) {
    const auto size = value.get<int64_t>();
    if (size < 1 || size > PersonalUpdateRelease::maximumSize) return std::nullopt;
    return size;
  }
  if (value.is_number_float()) {
    const double size = value.get<double>();
    if (!std::isfinite(size) || std::round(size) != size || size < 1 ||
        size > static_cast<double>(PersonalUpdateRelease::maximumSize)) {
      return std::nullopt;
    }
    return static_cast<int64_t>(size);
  }
  return std::nullopt;
}

// Standard base64 of exactly 64 bytes, in its one canonical form.
bool isCanonicalDigest(const std::string& text) {
  const auto decoded = platform::crypto::canonicalBase64Decode(text);
  return decoded && decoded->size() == 64;
}

// Line feed is the one control character notes may hold.
bool areShowableNotes(const std::string& notes) {
  if (notes.size() > PersonalUpdateRelease::notesMaximumBytes) return false;
  if (static_cast<size_t>(QString::fromStdString(notes).size()) > PersonalUpdateRelease::notesMaximumUnits) return false;
  return std::none_of(notes.begin(), notes.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\n') || byte == 0x7f;
  });
}

// The service's own download address: its scheme, host and port, no user
// part or fragment, the path "/v1/download" and a query.
std::optional<QUrl> downloadURL(const std::string& text, const QUrl& service) {
  const QString written = QString::fromStdString(text);
  if (static_cast<size_t>(written.size()) > PersonalUpdateRelease::urlMaximum) return std::nullopt;
  const QUrl url(written, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != service.scheme() || url.host() != service.host() ||
      url.port() != service.port()) {
    return std::nullopt;
  }
  if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment()) return std::nullopt;
  if (url.path() != "/v1/download" || !url.hasQuery()) return std::nullopt;
  return url;
}

}  // namespace

Expected<PersonalUpdateRelease, PersonalUpdateError> PersonalUpdateRelease::fromJson(
    const nlohmann::json& object, const PersonalUpdateConfiguration& configuration) {
  static const std::set<std::string> kMembers = {"version", "size", "sha512", "archiveRoot", "releaseNotes", "url"};
  if (!object.is_object() || memberNames(object) != kMembers) return kPersonalReleaseRefused;
  const auto& version = object["version"];
  const auto size = releaseSize(object["size"]);
  const auto& sha512 = object["sha512"];
  const auto& archiveRoot = object["archiveRoot"];
  const auto& notes = object["releaseNotes"];
  const auto& url = object["url"];
  if (!version.is_string() || !size || !sha512.is_string() || !isCanonicalDigest(sha512.get<std::string>())) {
    return kPersonalReleaseRefused;
  }
  if (!archiveRoot.is_string() || archiveRoot.get<std::string>() != configuration.archiveRoot) return kPersonalReleaseRefused;
  if (!notes.is_string() || !areShowableNotes(notes.get<std::string>())) return kPersonalReleaseRefused;
  if (!url.is_string()) return kPersonalReleaseRefused;
  const auto download = downloadURL(url.get<std::string>(), configuration.serviceURL);
  if (!download) return kPersonalReleaseRefused;
  const auto parsed = PersonalUpdateVersion::parse(version.get<std::string>());
  if (!parsed) return kPersonalReleaseRefused;
  return PersonalUpdateRelease{*parsed,           *size, sha512.get<std::string>(), archiveRoot.get<std::string>(),
                               notes.get<std::string>(), *download};
}

bool PersonalUpdateRelease::sameArtifact(const PersonalUpdateRelease& other) const {
  return version == other.version && size == other.size && sha512 == other.sha512 && archiveRoot == other.archiveRoot;
}

}  // namespace tw
