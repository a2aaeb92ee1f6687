#include "tools/stager/stage_download_url.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace tw {

namespace {

constexpr char kInvalidURL[] = "invalid download URL";
constexpr char kInvalidRelease[] = "invalid GitHub release URL";
constexpr char kNotHTTPS[] = "download URL must use HTTPS (literal loopback HTTP is allowed for local testing)";
constexpr char kBadSource[] = "GitHub URL must be github://OWNER/REPO/TAG/ASSET with safe ASCII names";
constexpr char kBadRepository[] = "invalid pinned GitHub repository";
constexpr char kBadAsset[] = "stage URL does not match the pinned GitHub release asset";
constexpr char kBadCredential[] = "invalid stage credential";

constexpr std::string_view kGitHubPrefix = "github://";

// The scheme's letters in any case, as the address parser would take them.
bool isGitHubText(std::string_view text) {
  if (text.size() < kGitHubPrefix.size()) return false;
  for (size_t i = 0; i < kGitHubPrefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kGitHubPrefix[i]) return false;
  }
  return true;
}

bool isAsciiLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A name of 1 to `maximum` bytes of letters, digits and `extra`.
bool isSafeName(std::string_view name, size_t maximum, std::string_view extra) {
  if (name.empty() || name.size() > maximum) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return isAsciiLetterOrDigit(c) || extra.find(c) != std::string_view::npos; });
}

bool isSafeOwner(std::string_view owner) {
  return isSafeName(owner, 39, "-") && owner.front() != '-' && owner.back() != '-';
}

bool isSafeComponent(std::string_view name, size_t maximum, std::string_view extra) {
  return isSafeName(name, maximum, extra) && name != "." && name != "..";
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Decimal digits of a number from 1 to the largest unsigned 64-bit value,
// without a leading zero.
bool isAssetNumber(std::string_view digits) {
  if (digits.empty() || digits.front() == '0') return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

Expected<QUrl, std::string> StageDownloadURL::validate(std::string_view text) {
  const Unexpected<std::string> invalid{std::string(kInvalidURL)};
  if (text.empty() || text.size() > maximumBytes) return invalid;
  if (isGitHubText(text)) {
    // A source address: its parts are checked by hand. An empty fragment
    // (a trailing "#") passes the first rule and meets the second.
    const std::string_view rest = text.substr(kGitHubPrefix.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const size_t hash = text.find('#');
    if (authority.empty() || authority.find('@') != std::string_view::npos ||
        (hash != std::string_view::npos && hash + 1 < text.size())) {
      return invalid;
    }
    if (hash != std::string_view::npos) return Unexpected{std::string(kInvalidRelease)};
    if (auto source = githubSource(text); !source) return Unexpected{source.error()};
    return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  const QUrl address(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!address.isValid() || address.host().isEmpty() || !address.userInfo().isEmpty() ||
      !address.fragment().isEmpty()) {
    return invalid;
  }
  const QString scheme = address.scheme();
  if (scheme == "https") return address;
  if (scheme == "http" && (address.host() == "127.0.0.1" || address.host() == "::1")) return address;
  return Unexpected{std::string(kNotHTTPS)};
}

Expected<void, std::string> StageDownloadURL::githubSource(std::string_view text) {
  const Unexpected<std::string> refused{std::string(kBadSource)};
  if (!isGitHubText(text) || text.find_first_of("?#") != std::string_view::npos) return refused;
  const std::string_view rest = text.substr(kGitHubPrefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !isSafeOwner(rest.substr(0, slash))) return refused;
  const auto parts = splitAt(rest.substr(slash + 1), '/');
  if (parts.size() != 3 || !isSafeComponent(parts[0], 100, "._-") || !isSafeComponent(parts[1], 255, "._-+") ||
      !isSafeComponent(parts[2], 255, "._-+")) {
    return refused;
  }
  return {};
}

bool StageDownloadURL::isGitHubDownloadHost(const QUrl& address, const StagePolicy& policy) {
  if (address.scheme() != "https" || !address.userInfo().isEmpty()) return false;
  if (address.port() != -1 && address.port() != 443) return false;
  const std::string host = address.host().toStdString();
  return std::find(policy.githubDownloadHosts.begin(), policy.githubDownloadHosts.end(), host) !=
         policy.githubDownloadHosts.end();
}

Expected<void, std::string> StageDownloadURL::checkPinnedRepository(std::string_view repository, std::string_view url,
                                                                    std::string_view token, const StagePolicy& policy) {
  const auto parts = splitAt(repository, '/');
  if (parts.size() != 2) return Unexpected{std::string(kBadRepository)};
  const std::string source = "github://" + std::string(parts[0]) + "/" + std::string(parts[1]) + "/v1/archive.zip";
  if (!githubSource(source)) {
    return Unexpected{std::string(kBadRepository)};
  }
  const std::string prefix = policy.githubAPIOrigin + "/repos/" + std::string(repository) + "/releases/assets/";
  if (!url.starts_with(prefix) || !isAssetNumber(url.substr(prefix.size()))) return Unexpected{std::string(kBadAsset)};
  if (token.size() > maximumBytes ||
      !std::all_of(token.begin(), token.end(), [](char c) { return c >= 33 && c <= 126; })) {
    return Unexpected{std::string(kBadCredential)};
  }
  return {};
}

}  // namespace tw
