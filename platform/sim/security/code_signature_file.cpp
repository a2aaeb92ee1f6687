#include "platform/sim/security/code_signature_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <filesystem>
#include <set>

#include "base/byte_span.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/crypto/ed25519.hpp"
#include "platform/runtime/processes/bounded_read.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/security/bundle_listing.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

constexpr size_t kSignatureFileLimit = 1 << 20;
constexpr size_t kInfoDictionaryLimit = 1 << 20;
constexpr int kFolderDepthLimit = 64;
constexpr int kLinkLimit = 40;

// Strict standard base64: nothing for text that is not.
std::optional<std::string> decodedBase64(const std::string& text) {
  auto decoded =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded.toStdString();
}

bool isLowerHex(const std::string& text, size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool hasFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string signatureFileOf(const std::string& bundle) { return bundle + "/" + std::string(kSignatureFile); }

// The members of signed code and their kinds; an empty text for a member
// that holds, else what is wrong with it.
std::string codeMembersProblem(const json::Json& members, bool allowOuterMembers) {
  static const std::set<std::string> kCode = {"identifier", "team", "leafCertificate", "designatedRequirement",
                                              "entitlements", "architectures", "stapled"};
  static const std::set<std::string> kOuter = {"nested", "digest", "signature"};
  if (!members.is_object()) return "signed code is not an object";
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (kCode.count(it.key()) == 0 && !(allowOuterMembers && kOuter.count(it.key()) != 0)) {
      return "unknown member " + it.key();
    }
  }
  for (const auto& name : kCode) {
    if (!members.contains(name)) return "missing member " + name;
  }
  if (!members["identifier"].is_string() || members["identifier"].get<std::string>().empty()) {
    return "identifier is not a text";
  }
  if (!members["team"].is_string() || !members["designatedRequirement"].is_string()) return "team or requirement";
  if (!members["leafCertificate"].is_string()) return "leafCertificate is not a text";
  const auto leaf = decodedBase64(members["leafCertificate"].get<std::string>());
  if (!leaf || leaf->empty()) return "leafCertificate is not base64";
  if (!members["stapled"].is_boolean()) return "stapled is not a Boolean";
  if (!members["architectures"].is_array()) return "architectures is not a list";
  for (const auto& architecture : members["architectures"]) {
    if (!architecture.is_string() || architecture.get<std::string>().empty()) return "an architecture is no text";
  }
  try {
    if (!plainValue(members["entitlements"]).is_object()) return "entitlements are not a dictionary";
  } catch (const std::exception&) {
    return "entitlements are not a typed value";
  }
  return {};
}

std::string documentProblem(const json::Json& document) {
  if (auto problem = codeMembersProblem(document, true); !problem.empty()) return problem;
  for (const auto& name : {"nested", "digest", "signature"}) {
    if (!document.contains(name)) return std::string("missing member ") + name;
  }
  if (!document["nested"].is_object()) return "nested is not an object";
  for (auto it = document["nested"].begin(); it != document["nested"].end(); ++it) {
    if (it.key().empty()) return "a nested entry without a path";
    if (auto problem = codeMembersProblem(it.value(), false); !problem.empty()) return "nested: " + problem;
  }
  if (!document["digest"].is_string() || !isLowerHex(document["digest"].get<std::string>(), 64)) {
    return "digest is not a SHA-256";
  }
  if (!document["signature"].is_string()) return "signature is not a text";
  const auto signature = decodedBase64(document["signature"].get<std::string>());
  if (!signature || signature->size() != 64) return "signature is not an Ed25519 signature";
  return {};
}

void appendCanonical(const json::Json& value, std::string& out) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    out += '{';
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i != 0) out += ',';
      out += json::Json(keys[i]).dump();
      out += ':';
      appendCanonical(value[keys[i]], out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out += ',';
      appendCanonical(value[i], out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, json::Json::error_handler_t::strict);
  }
}

std::vector<std::string> componentsOf(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (!text.empty() && text != "/") out.push_back(text);
  }
  return out;
}

std::string pathJoined(const std::string& root, const std::vector<std::string>& parts) {
  std::string out = root;
  for (const auto& part : parts) out += "/" + part;
  return out;
}

// The path below `root` that `rest` names once every link is followed, as
// components of `root`; nothing when a link leads out of `root`.
std::optional<std::vector<std::string>> resolveInside(const std::string& root, std::vector<std::string> rest) {
  std::vector<std::string> current;
  std::deque<std::string> queue(rest.begin(), rest.end());
  int links = 0;
  while (!queue.empty()) {
    const std::string part = queue.front();
    queue.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (current.empty()) return std::nullopt;
      current.pop_back();
      continue;
    }
    const std::string full = pathJoined(root, current) + "/" + part;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      current.push_back(part);
      continue;
    }
    if (++links > kLinkLimit) return std::nullopt;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(full.c_str(), target, sizeof(target));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(target)) return std::nullopt;
    const std::filesystem::path text(std::string(target, static_cast<size_t>(length)));
    auto parts = componentsOf(text);
    if (text.is_absolute()) {
      const auto rootParts = componentsOf(std::filesystem::path(root).lexically_normal());
      const auto normal = componentsOf(text.lexically_normal());
      if (normal.size() < rootParts.size() || !std::equal(rootParts.begin(), rootParts.end(), normal.begin())) {
        return std::nullopt;
      }
      current.clear();
      parts.assign(normal.begin() + static_cast<long>(rootParts.size()), normal.end());
    }
    queue.insert(queue.begin(), parts.begin(), parts.end());
  }
  return current;
}

}  // namespace

Expected<std::optional<json::Json>> readSignatureDocument(const std::string& bundle) {
  const std::string path = signatureFileOf(bundle);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<json::Json>();
    return Unexpected{errnoMessage("lstat", path, errno)};
  }
  if (!S_ISREG(st.st_mode)) return Unexpected{path + " is not a regular file"};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Unexpected{errnoMessage("open", path, errno)};
  auto text = readAtMost(fd.get(), kSignatureFileLimit + 1, path);
  if (!text) return Unexpected{text.error()};
  if (text->size() > kSignatureFileLimit) return Unexpected{path + " is too large"};
  auto document = json::parse(*text);
  if (!document) return Unexpected{path + ": " + document.error()};
  if (auto problem = documentProblem(*document); !problem.empty()) return Unexpected{path + ": " + problem};
  return std::optional<json::Json>(std::move(*document));
}

StaticSigningInfo signedCodeOf(const json::Json& members) {
  StaticSigningInfo info;
  info.identifier = members["identifier"].get<std::string>();
  info.team = members["team"].get<std::string>();
  const auto leaf = decodedBase64(members["leafCertificate"].get<std::string>()).value_or(std::string());
  info.leafCertificate.assign(leaf.begin(), leaf.end());
  info.entitlements = plainValue(members["entitlements"]);
  info.designatedRequirement = members["designatedRequirement"].get<std::string>();
  for (const auto& architecture : members["architectures"]) info.architectures.push_back(architecture.get<std::string>());
  info.stapled = members["stapled"].get<bool>();
  return info;
}

std::string canonicalJsonText(const json::Json& value) {
  std::string out;
  appendCanonical(value, out);
  return out;
}

std::string signedText(const json::Json& document) {
  json::Json members = document;
  members.erase("signature");
  return canonicalJsonText(members);
}

Expected<std::string> bundleDigest(const std::string& bundle) {
  auto listing = BundleListing::read(bundle);
  if (!listing) return Unexpected{listing.error()};
  return listing->digest();
}

std::optional<SignatureLocation> locateSignature(const std::string& path) {
  std::filesystem::path absolute(path);
  if (absolute.is_relative()) {
    std::error_code error;
    absolute = std::filesystem::current_path(error) / absolute;
    if (error) return std::nullopt;
  }
  const auto parts = componentsOf(absolute.lexically_normal());
  // The outermost signed bundle on the way down is the boundary links may
  // not leave.
  std::optional<size_t> rootLength;
  for (size_t length = 1; length <= parts.size(); ++length) {
    const std::string prefix = pathJoined("", {parts.begin(), parts.begin() + static_cast<long>(length)});
    if (isFolder(prefix) && hasFile(signatureFileOf(prefix))) {
      rootLength = length;
      break;
    }
  }
  if (!rootLength) return std::nullopt;
  const std::string root = pathJoined("", {parts.begin(), parts.begin() + static_cast<long>(*rootLength)});
  const auto resolved = resolveInside(root, {parts.begin() + static_cast<long>(*rootLength), parts.end()});
  if (!resolved) return std::nullopt;
  const std::string real = pathJoined(root, *resolved);

  if (isFolder(real) && hasFile(signatureFileOf(real))) return SignatureLocation{real, std::nullopt};
  if (resolved->size() >= 3) {
    const size_t n = resolved->size();
    if ((*resolved)[n - 2] == "MacOS" && (*resolved)[n - 3] == "Contents") {
      const std::string bundle = pathJoined(root, {resolved->begin(), resolved->end() - 3});
      if (hasFile(signatureFileOf(bundle)) && mainExecutableName(bundle) == (*resolved)[n - 1]) {
        return SignatureLocation{bundle, std::nullopt};
      }
    }
  }
  // A bare executable is signed by the nearest signed bundle around it when
  // that bundle names it. A signature file that cannot be read answers for
  // the path all the same, so that its fault shows as an invalid signature.
  for (size_t length = resolved->size(); length-- > 0;) {
    const std::string bundle = pathJoined(root, {resolved->begin(), resolved->begin() + static_cast<long>(length)});
    if (!hasFile(signatureFileOf(bundle))) continue;
    std::string relative;
    for (size_t i = length; i < resolved->size(); ++i) relative += (relative.empty() ? "" : "/") + (*resolved)[i];
    const auto document = readSignatureDocument(bundle);
    if (!document || !*document) return SignatureLocation{bundle, relative};
    if ((**document)["nested"].contains(relative)) return SignatureLocation{bundle, relative};
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> mainExecutableName(const std::string& bundle) {
  const std::string path = bundle + "/Contents/Info.plist";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto bytes = readAtMost(fd.get(), kInfoDictionaryLimit + 1, path);
  if (!bytes || bytes->size() > kInfoDictionaryLimit) return std::nullopt;
  auto info = decodePropertyList(*bytes);
  if (!info || !info->is_object()) return std::nullopt;
  const auto executable = info->find("CFBundleExecutable");
  if (executable == info->end() || !executable->is_string()) return std::nullopt;
  return executable->get<std::string>();
}

std::vector<std::string> nestedBundles(const std::string& bundle) {
  std::vector<std::string> out;
  std::vector<std::pair<std::string, int>> folders{{bundle, 0}};
  while (!folders.empty()) {
    const auto [folder, depth] = folders.back();
    folders.pop_back();
    if (depth > kFolderDepthLimit) continue;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") children.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (const auto& child : children) {
      if (!isFolder(child)) continue;
      struct stat st {};
      if (hasFile(signatureFileOf(child)) ||
          (::lstat((child + "/Contents/Info.plist").c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
        out.push_back(child);
      }
      folders.emplace_back(child, depth + 1);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<TrustAnchor> trustAnchors(const SimHome& home) {
  std::vector<TrustAnchor> out;
  const auto trust = readStateFile(home.path("trust.json"));
  if (!trust) return out;
  const auto anchors = trust->find("anchors");
  if (anchors == trust->end() || !anchors->is_array()) return out;
  for (const auto& entry : *anchors) {
    if (!entry.is_object()) continue;
    const auto name = entry.value("name", json::Json());
    const auto key = entry.value("publicKey", json::Json());
    const auto appleGeneric = entry.value("appleGeneric", json::Json());
    const auto developerID = entry.value("developerID", json::Json());
    const auto team = entry.value("team", json::Json());
    if (!name.is_string() || !isSigningName(name.get<std::string>()) || !key.is_string() ||
        !appleGeneric.is_boolean() || !developerID.is_boolean() || !team.is_string()) {
      continue;
    }
    const auto raw = decodedBase64(key.get<std::string>());
    if (!raw || raw->size() != 32) continue;
    out.push_back({{name.get<std::string>(), appleGeneric.get<bool>(), developerID.get<bool>(), team.get<std::string>()},
                   {raw->begin(), raw->end()}});
  }
  return out;
}

bool signatureVerifies(const json::Json& document, const std::vector<uint8_t>& key) {
  const auto signature = decodedBase64(document["signature"].get<std::string>());
  if (!signature) return false;
  return crypto::Ed25519::verify(key, byteSpan(signedText(document)), byteSpan(*signature));
}

std::optional<SigningAnchor> verifyingAnchor(const json::Json& document, const std::vector<TrustAnchor>& anchors) {
  for (const auto& anchor : anchors) {
    if (signatureVerifies(document, anchor.publicKey)) return anchor.anchor;
  }
  return std::nullopt;
}

bool isSigningName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::string defaultDesignatedRequirement(const std::string& identifier, const std::string& team) {
  return "anchor apple generic and identifier \"" + identifier +
         "\" and (certificate leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate "
         "1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* "
         "exists */ and certificate leaf[subject.OU] = " +
         team + ")";
}

}  // namespace tw::platform::sim
