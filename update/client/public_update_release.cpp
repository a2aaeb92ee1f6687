#include "update/client/public_update_release.hpp"

#include <algorithm>
#include <charconv>

#include "platform/runtime/crypto/base64.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

namespace {

constexpr std::string_view kDocumentKeys[] = {"schema", "release"};
constexpr std::string_view kReleaseKeys[] = {"version", "build",  "architecture", "minimumSystemVersion",
                                             "size",    "url",    "sha256",       "sha512"};
constexpr size_t kComponentsMaximum = 32;
constexpr int64_t kComponentMaximum = 2'147'483'647;

const Unexpected<PublicUpdateError> kPublicReleaseRefused{PublicUpdateError::response};

bool isLowerHex(std::string_view text, size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const std::string* textMember(const RemoteJSON::Object& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->second.is_string()) return nullptr;
  return found->second.get_ptr<const std::string*>();
}

int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// A piece of a version text: digits without a leading zero, in range.
std::optional<int64_t> versionComponent(std::string_view piece) {
  if (piece.empty() || (piece.size() > 1 && piece.front() == '0')) return std::nullopt;
  if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size() || value > kComponentMaximum) return std::nullopt;
  return value;
}

// The first three numbers of a version, a missing patch counting as 0.
SystemVersion systemVersionOf(const std::vector<int64_t>& numbers) {
  SystemVersion version{0, 0, 0};
  std::copy_n(numbers.begin(), std::min<size_t>(numbers.size(), 3), version.begin());
  return version;
}

}  // namespace

Expected<std::vector<int64_t>, PublicUpdateError> PublicUpdateRelease::components(std::string_view text,
                                                                                  std::initializer_list<size_t> counts) {
  if (text.size() > kComponentsMaximum) return kPublicReleaseRefused;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (std::find(counts.begin(), counts.end(), pieces.size()) == counts.end()) return kPublicReleaseRefused;
  std::vector<int64_t> numbers;
  for (const auto piece : pieces) {
    const auto value = versionComponent(piece);
    if (!value) return kPublicReleaseRefused;
    numbers.push_back(*value);
  }
  return numbers;
}

Expected<PublicUpdateRelease, PublicUpdateReleaseFailure> PublicUpdateRelease::fromData(std::string_view data) {
  const Unexpected<PublicUpdateReleaseFailure> refused{PublicUpdateReleaseFailure(PublicUpdateError::response)};
  const auto document = RemoteJSON::object(data, kDocumentKeys, documentMaximum);
  if (!document) return Unexpected{PublicUpdateReleaseFailure(document.error())};
  if (RemoteJSON::integer(data, "schema") != 1 || !document->at("release").is_object()) return refused;

  const auto raw = RemoteJSON::member(data, "release");
  if (!raw) return Unexpected{PublicUpdateReleaseFailure(raw.error())};
  const auto fields = RemoteJSON::object(*raw, kReleaseKeys, documentMaximum);
  if (!fields) return Unexpected{PublicUpdateReleaseFailure(fields.error())};

  PublicUpdateRelease release;
  const std::string* version = textMember(*fields, "version");
  const std::string* architecture = textMember(*fields, "architecture");
  const std::string* minimum = textMember(*fields, "minimumSystemVersion");
  const std::string* url = textMember(*fields, "url");
  const std::string* sha256 = textMember(*fields, "sha256");
  const std::string* sha512 = textMember(*fields, "sha512");
  const auto build = RemoteJSON::integer(*raw, "build");
  const auto size = RemoteJSON::integer(*raw, "size");
  if (!version || !architecture || !minimum || !url || !sha256 || !sha512 || !build || !size) return refused;
  if (*build < 1 || *architecture != hostArchitecture || *size < 1 || *size > maximumSize) return refused;
  if (!isLowerHex(*sha256, 64) || !isLowerHex(*sha512, 128)) return refused;
  if (*url != origin() + "/releases/direct/" + *sha256 + "/Quorvane.zip") return refused;
  release.url = QUrl(QString::fromStdString(*url), QUrl::StrictMode);
  if (!release.url.isValid()) return refused;

  const auto minimumNumbers = components(*minimum, {2, 3});
  if (!components(*version, {3}) || !minimumNumbers || minimumNumbers->front() < 1) return refused;
  release.version = *version;
  release.build = *build;
  release.architecture = *architecture;
  release.minimumSystemVersion = *minimum;
  release.size = *size;
  release.sha256 = *sha256;
  release.sha512 = *sha512;
  return release;
}

SystemVersion PublicUpdateRelease::runningSystemVersion(const platform::Host& host) {
  const auto text = host.osVersion();
  if (!text) return {0, 0, 0};
  const auto numbers = components(*text, {2, 3});
  if (!numbers) return {0, 0, 0};
  return systemVersionOf(*numbers);
}

Expected<bool, PublicUpdateError> PublicUpdateRelease::supports(SystemVersion os, std::string_view architecture) const {
  const auto minimum = components(minimumSystemVersion, {2, 3});
  if (!minimum) return Unexpected{minimum.error()};
  return architecture == this->architecture && os >= systemVersionOf(*minimum);
}

std::string PublicUpdateRelease::sha512Base64() const {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < sha512.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(hexValue(sha512[i]) * 16 + hexValue(sha512[i + 1])));
  }
  return platform::crypto::base64Encode(bytes);
}

}  // namespace tw
