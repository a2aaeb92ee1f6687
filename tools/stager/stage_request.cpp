#include "tools/stager/stage_request.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/json_scanner.hpp"
#include "platform/runtime/crypto/base64.hpp"
#include "tools/stager/archive_path.hpp"
#include "tools/stager/stage_download_url.hpp"

namespace tw {
namespace {

using Document = nlohmann::json;

constexpr char kInvalidRequest[] = "invalid stage request";
constexpr char kPublicRoot[] = "Tarnwick.app";

// The token walk of `uniqueStageObject`: one object at the top, scalars
// under it, every name new, no null. Any other event ends the walk.
class UniqueObjectWalk : public nlohmann::json_sax<Document> {
 public:
  bool null() override { return false; }
  bool boolean(bool) override { return member(); }
  bool number_integer(number_integer_t) override { return member(); }
  bool number_unsigned(number_unsigned_t) override { return member(); }
  bool number_float(number_float_t, const string_t&) override { return member(); }
  bool string(string_t&) override { return member(); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return !std::exchange(opened_, true); }
  bool key(string_t& name) override { return names_.insert(name).second; }
  bool end_object() override { return !std::exchange(closed_, true); }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool complete() const { return opened_ && closed_; }

 private:
  bool member() const { return opened_ && !closed_; }

  bool opened_ = false;
  bool closed_ = false;
  std::set<std::string> names_;
};

Expected<void> refused() { return Unexpected(std::string(kInvalidRequest)); }

Expected<void> readInteger(const Document& value, int64_t& field) {
  if (!value.is_number_integer()) return refused();
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) return refused();
  field = value.get<int64_t>();
  return {};
}

Expected<void> readString(const Document& value, std::string& field) {
  if (!value.is_string()) return refused();
  field = value.get<std::string>();
  return {};
}

// A clean absolute path: "/" and components that are neither empty, "." nor
// "..", with no trailing "/" and no NUL.
bool isCleanAbsoluteDirectory(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
  size_t start = 1;
  while (true) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool uniqueStageObject(std::string_view text) {
  UniqueObjectWalk walk;
  return Document::sax_parse(text, &walk) && walk.complete();
}

Expected<void> strictJSON(std::string_view text, StageRequest& request) {
  if (auto scanned = json::JsonScanner(text, {.maximumDepth = 1}).document(); !scanned) {
    if (scanned.error().fault == json::ScanFault::trailingText)
      return Unexpected(std::string("expected exactly one JSON value"));
    return refused();
  }
  const Document value = Document::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return refused();
  StageRequest decoded;
  for (const auto& [name, member] : value.items()) {
    Expected<void> read = refused();
    if (name == "schema") read = readInteger(member, decoded.schema);
    else if (name == "url") read = readString(member, decoded.url);
    else if (name == "size") read = readInteger(member, decoded.size);
    else if (name == "sha512") read = readString(member, decoded.sha512);
    else if (name == "sha256") read = readString(member, decoded.sha256);
    else if (name == "archive_root") read = readString(member, decoded.archiveRoot);
    else if (name == "destination") read = readString(member, decoded.destination);
    else if (name == "github_repository") read = readString(member, decoded.gitHubRepository);
    else if (name == "github_token") read = readString(member, decoded.gitHubToken);
    if (!read) return read;
  }
  request = std::move(decoded);
  return {};
}

Expected<void> validateStageRequest(const StageRequest& request, const StagePolicy& policy) {
  if (request.schema != 1 || request.size < 1 || request.size > StageRequest::largestSize)
    return Unexpected(std::string("invalid stage schema or package size"));
  const auto digest = platform::crypto::canonicalBase64Decode(request.sha512);
  if (!digest || digest->size() != 64) return Unexpected(std::string("invalid stage SHA-512 digest"));
  if (request.archiveRoot.find('/') != std::string::npos || !validArchivePath(request.archiveRoot, false))
    return Unexpected(std::string("invalid stage archive root"));
  if (!isCleanAbsoluteDirectory(request.destination))
    return Unexpected(std::string("stage destination must be a clean absolute directory path"));
  const auto address = StageDownloadURL::validate(request.url);
  if (!address || address->scheme().compare(QStringLiteral("github"), Qt::CaseInsensitive) == 0)
    return Unexpected(std::string("invalid stage download URL"));
  if (!request.gitHubRepository.empty()) {
    return StageDownloadURL::checkPinnedRepository(request.gitHubRepository, request.url, request.gitHubToken,
                                                   policy);
  }
  if (!request.gitHubToken.empty())
    return Unexpected(std::string("stage credentials require a pinned GitHub repository"));
  return {};
}

Expected<void> validatePublicStageRequest(const StageRequest& request, const StagePolicy& policy) {
  if (request.size < 1 || request.size > policy.maximumSize ||
      request.archiveRoot != kPublicRoot || !request.gitHubRepository.empty() || !request.gitHubToken.empty()) {
    return Unexpected(std::string("invalid public stage bounds"));
  }
  const std::string prefix = policy.releaseOrigin + "/releases/direct/";
  const std::string_view suffix = "/Quorvane.zip";
  const std::string_view url = request.url;
  if (policy.releaseOrigin.empty() || !url.starts_with(prefix) || !url.ends_with(suffix) ||
      url.size() != prefix.size() + 64 + suffix.size()) {
    return Unexpected(std::string("invalid public immutable URL"));
  }
  const std::string_view digest = url.substr(prefix.size(), 64);
  if (request.sha256.size() != 64 || request.sha256 != digest) {
    return Unexpected(std::string("public SHA-256 path mismatch"));
  }
  if (!isLowerHex(digest)) return Unexpected(std::string("invalid public digest path"));
  return {};
}

}  // namespace tw
