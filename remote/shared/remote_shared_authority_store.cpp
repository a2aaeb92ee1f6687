#include "remote/shared/remote_shared_authority_store.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/json_scanner.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "remote/native/remote_durable_file.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/shared/remote_shared_canonical.hpp"

namespace tw {

namespace {

using Names = std::span<const std::string_view>;

constexpr std::array<std::string_view, 2> kIndexKeys = {"active", "v"};
constexpr std::array<std::string_view, 13> kScopeRequired = {
    "actions",      "approvalId", "caps",    "consoleSessionID", "installation",   "profileName", "publications",
    "reads",        "screens",    "shortcutFields", "sid",        "storage",        "userID"};
constexpr std::array<std::string_view, 3> kScopeOptional = {"consoleAuditID", "expiresAt", "workIdentity"};
constexpr std::array<std::string_view, 4> kSelectorKeys = {"deviceId", "hostId", "kind", "pairGeneration"};
constexpr std::array<std::string_view, 5> kIssuanceKeys = {"approvalId", "caps", "expiresAt", "sid", "v"};
constexpr std::array<std::string_view, 16> kWorkIdentityKeys = {
    "hostID",           "machineID",          "userID",  "consoleSessionID",      "consoleAuditID", "qualificationRevision",
    "workProfileDigest", "panelProfileDigest", "configurationIdentity", "vendor", "product",        "serial",
    "width",            "height",             "expectedWorkUUID",      "physicalDisplayUUIDs"};

Unexpected<RemoteError> storeFailure(RemoteFailure failure = RemoteFailure::storage) {
  return Unexpected{RemoteError(failure)};
}

bool contains(Names names, std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }

// An object whose member names are all in `required` or `optional`, with
// every one of `required` present.
bool hasMembers(const RemoteJSON::Value& value, Names required, Names optional = {}) {
  if (!value.is_object()) return false;
  for (const auto name : required)
    if (!value.contains(name)) return false;
  for (const auto& [name, member] : value.items())
    if (!contains(required, name) && !contains(optional, name)) return false;
  return true;
}

// A selector object with exactly its four members, or those and the
// issuance id.
bool exactSID(const RemoteJSON::Value& value) {
  constexpr std::array<std::string_view, 1> issuance = {"issuanceId"};
  return hasMembers(value, kSelectorKeys, issuance);
}

Expected<void, RemoteError> checkMarkerShape(const RemoteJSON::Object& top) {
  const bool topExact = (top.size() == 2 || (top.size() == 3 && top.contains("issuance"))) && top.contains("v") &&
                        top.contains("scope");
  if (!topExact) return storeFailure();
  const auto& scope = top.at("scope");
  if (!hasMembers(scope, kScopeRequired, kScopeOptional) || !exactSID(scope.at("sid"))) return storeFailure();
  if (scope.contains("workIdentity") && !hasMembers(scope.at("workIdentity"), kWorkIdentityKeys)) {
    return storeFailure();
  }
  if (const auto issuance = top.find("issuance"); issuance != top.end()) {
    if (!hasMembers(issuance->second, kIssuanceKeys) || !exactSID(issuance->second.at("sid"))) return storeFailure();
  }
  return {};
}

RemoteError failureOfIndexScan(const json::ScanFailure& failure) {
  const bool tooLarge = failure.fault == json::ScanFault::tooDeep || failure.fault == json::ScanFault::tooManyElements;
  return RemoteError(tooLarge ? RemoteFailure::limited : RemoteFailure::protocolError);
}

// The strict reader's rules for the index, but with room for every member
// the index may hold: the general reader's 128-member cap would refuse an
// index that this store itself writes.
Expected<RemoteJSON::Object, RemoteError> strictIndexObject(std::string_view bytes) {
  if (bytes.size() > RemoteSharedAuthorityStore::maximumFileBytes) return storeFailure(RemoteFailure::limited);
  const json::ScanLimits limits{.maximumDepth = RemoteJSON::maximumDepth,
                                .maximumElements = RemoteJSON::maximumElements,
                                .maximumMembers = RemoteSharedAuthorityStore::maximumMembers + 1,
                                .canonicalNames = true};
  json::JsonScanner scanner(bytes, limits);
  if (auto scanned = scanner.document(); !scanned) return Unexpected{failureOfIndexScan(scanned.error())};
  RemoteJSON::Value parsed = RemoteJSON::Value::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!parsed.is_object()) return storeFailure(RemoteFailure::protocolError);
  auto members = std::move(parsed.get_ref<RemoteJSON::Object&>());
  const bool exact = members.size() == kIndexKeys.size() &&
                     std::all_of(kIndexKeys.begin(), kIndexKeys.end(), [&](auto key) { return members.contains(key); });
  if (!exact) return storeFailure(RemoteFailure::protocolError);
  return members;
}

template <class T>
Expected<T, RemoteError> decodedMember(const RemoteJSON::Object& object, const char* key) {
  auto decoded = json::decodeValue<T>(json::Json(object.at(key)));
  if (!decoded) return Unexpected{RemoteError(RemoteError::Decoding{std::string(key) + ": " + decoded.error()})};
  return std::move(*decoded);
}

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

bool isMarkerFileName(std::string_view name) {
  constexpr std::string_view extension = ".json";
  return name.size() > extension.size() && name.ends_with(extension) &&
         RemoteBytes::uuid(name.substr(0, name.size() - extension.size()));
}

// Every entry of the folder, hidden ones included.
Expected<std::vector<std::string>, RemoteError> folderEntries(const std::string& folder) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return Unexpected{RemoteError(RemoteError::Platform{std::strerror(errno)})};
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int failure = errno;
  ::closedir(directory);
  if (failure != 0) return Unexpected{RemoteError(RemoteError::Platform{std::strerror(failure)})};
  return names;
}

}  // namespace

RemoteSharedAuthorityStore::RemoteSharedAuthorityStore(std::string directory, RemoteKeychain::LockWait wait)
    : directory_(std::move(directory)), wait_(std::move(wait)) {}

std::string RemoteSharedAuthorityStore::folder() const { return directory_ + "/" + std::string(folderName); }

int64_t RemoteSharedAuthorityStore::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(wait_.clock->wallNow()).count();
}

Expected<std::optional<std::string>, RemoteError> RemoteSharedAuthorityStore::regularData(
    const std::string& name) const {
  const std::string path = folder() + "/" + name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return storeFailure();
  }
  auto bytes = RemotePrivateFile::read(path, {1, maximumFileBytes});
  if (!bytes) return storeFailure();
  return bytes;
}

Expected<RemoteSharedAuthorityStore::Index, RemoteError> RemoteSharedAuthorityStore::index() const {
  const auto bytes = regularData(std::string(indexName));
  if (!bytes) return Unexpected{bytes.error()};
  if (!*bytes) return Index{};
  const auto object = strictIndexObject(**bytes);
  if (!object) return Unexpected{object.error()};
  auto v = decodedMember<int64_t>(*object, "v");
  if (!v) return Unexpected{v.error()};
  auto active = decodedMember<std::map<std::string, std::string>>(*object, "active");
  if (!active) return Unexpected{active.error()};
  if (*v != 1 || active->size() > maximumMembers) return storeFailure();
  for (const auto& [key, approvalId] : *active) {
    if (auto decoded = RemoteBytes::decode(key, 32); !decoded) return Unexpected{decoded.error()};
    if (!RemoteBytes::uuid(approvalId)) return storeFailure();
  }
  return Index{*v, std::move(*active)};
}

Expected<RemoteSharedAuthorityMarker, RemoteError> RemoteSharedAuthorityStore::marker(std::string_view bytes) {
  const auto object = RemoteJSON::object(bytes, maximumFileBytes);
  if (!object) return Unexpected{object.error()};
  if (auto shaped = checkMarkerShape(*object); !shaped) return Unexpected{shaped.error()};
  auto decoded = json::decodeValue<RemoteSharedAuthorityMarker>(json::Json(RemoteJSON::Value(*object)));
  if (!decoded) return Unexpected{RemoteError(RemoteError::Decoding{decoded.error()})};
  if (auto valid = decoded->validate(); !valid) return Unexpected{valid.error()};
  return std::move(*decoded);
}

Expected<void, RemoteError> RemoteSharedAuthorityStore::validateFolder() const {
  struct stat st {};
  if (::lstat(folder().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0) {
    return storeFailure();
  }
  return {};
}

Expected<void, RemoteError> RemoteSharedAuthorityStore::locked(const RemoteAdmission& admission,
                                                                const Body& body) const {
  if (auto made = platform::makeDirectories(folder()); !made) {
    return Unexpected{RemoteError(RemoteError::Platform{made.error()})};
  }
  if (auto checked = validateFolder(); !checked) return checked;
  const auto lock = RemoteKeychain::storeLock(folder(), lockName, admission, wait_);
  if (!lock) return Unexpected{lock.error()};
  return body();
  // The lock goes with its file, on every path.
}

Expected<void, RemoteError> RemoteSharedAuthorityStore::write(const json::Json& value, const std::string& name,
                                                               const RemoteAdmission& finalAdmission) const {
  const auto bytes = RemoteSharedCanonical::encode(value);
  if (!bytes) return Unexpected{bytes.error()};
  if (bytes->empty() || bytes->size() > maximumFileBytes) return storeFailure();
  const std::string temporaryName =
      std::string(pendingPrefix) + platform::crypto::newUuid(platform::crypto::LetterCase::lower);
  return RemoteDurableFile::replace(folder(), temporaryName, name, *bytes, finalAdmission);
}

Expected<void, RemoteError> RemoteSharedAuthorityStore::writeIndex(const Index& index,
                                                                    const RemoteAdmission& finalAdmission) const {
  json::Json value = json::Json::object();
  json::put(value, "active", index.active);
  json::put(value, "v", index.v);
  return write(value, std::string(indexName), finalAdmission);
}

Expected<void, RemoteError> RemoteSharedAuthorityStore::removeMarkerFile(const std::string& approvalId) const {
  const std::string path = folder() + "/" + approvalId + ".json";
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return storeFailure();
  return {};
}

Expected<void, RemoteError> RemoteSharedAuthorityStore::publish(const RemoteSharedAuthorityMarker& marker,
                                                                 const RemoteAdmission& admission) const {
  if (auto valid = marker.validate(); !valid) return valid;
  return locked(admission, [&]() -> Expected<void, RemoteError> {
    const auto current = index();
    if (!current) return Unexpected{current.error()};
    const auto key = marker.scope.sid.key();
    if (!key) return Unexpected{key.error()};
    const std::string& approvalId = marker.scope.approvalId;
    if (!RemoteBytes::uuid(approvalId)) return storeFailure();
    const auto existing = regularData(approvalId + ".json");
    if (!existing) return Unexpected{existing.error()};
    if (*existing) return storeFailure(RemoteFailure::conflict);

    auto published = publishUnder(marker, *key, *current, admission);
    // A marker that the index does not come to name is taken back.
    if (!published) ::unlink((folder() + "/" + approvalId + ".json").c_str());
    return published;
  });
}

Expected<void, RemoteError> RemoteSharedAuthorityStore::publishUnder(const RemoteSharedAuthorityMarker& marker,
                                                                      const std::string& key, const Index& current,
                                                                      const RemoteAdmission& admission) const {
  if (auto admitted = admit(admission); !admitted) return admitted;
  const std::string& approvalId = marker.scope.approvalId;
  if (auto written = write(marker.toJson(), approvalId + ".json", admission); !written) return written;

  // The earlier markers this one supersedes are retired before the index
  // stops naming them. A later failure therefore loses them too: the store
  // fails closed rather than keep an approval the new one replaced.
  const RemoteSharedSelector& sid = marker.scope.sid;
  const int64_t now = nowSeconds();
  Index next = current;
  for (const auto& [memberKey, memberId] : current.active) {
    if (!RemoteBytes::uuid(memberId)) return storeFailure();
    const std::string name = memberId + ".json";
    const auto bytes = regularData(name);
    if (!bytes) return Unexpected{bytes.error()};
    if (!*bytes) {
      next.active.erase(memberKey);
      continue;
    }
    const auto other = RemoteSharedAuthorityStore::marker(**bytes);
    if (!other) return Unexpected{other.error()};
    const RemoteSharedSelector& otherSid = other->scope.sid;
    const bool superseded = memberKey == key || otherSid.hostId != sid.hostId ||
                            otherSid.pairGeneration != sid.pairGeneration ||
                            (otherSid.deviceId == sid.deviceId && otherSid.kind == sid.kind) ||
                            (other->scope.expiresAt && now >= *other->scope.expiresAt);
    if (!superseded) continue;
    if (auto removed = removeMarkerFile(memberId); !removed) return removed;
    next.active.erase(memberKey);
  }
  next.active[key] = approvalId;
  if (next.active.size() > maximumMembers) return storeFailure(RemoteFailure::limited);
  if (auto admitted = admit(admission); !admitted) return admitted;
  return writeIndex(next, admission);
}

Expected<std::optional<RemoteSharedAuthorityEvidence>, RemoteError> RemoteSharedAuthorityStore::evidence(
    const RemoteSharedSelector& selector) const {
  using Found = std::optional<RemoteSharedAuthorityEvidence>;
  struct stat st {};
  if (::lstat(folder().c_str(), &st) != 0) {
    if (errno == ENOENT) return Found();
    return storeFailure();
  }
  if (auto checked = validateFolder(); !checked) return Unexpected{checked.error()};
  const auto key = selector.key();
  if (!key) return Unexpected{key.error()};
  const auto first = index();
  if (!first) return Unexpected{first.error()};
  const auto member = first->active.find(*key);
  if (member == first->active.end()) return Found();
  const std::string approvalId = member->second;
  if (!RemoteBytes::uuid(approvalId)) return storeFailure();
  const auto bytes = regularData(approvalId + ".json");
  if (!bytes) return Unexpected{bytes.error()};
  if (!*bytes) return Found();
  auto found = marker(**bytes);
  if (!found) return Unexpected{found.error()};
  if (found->scope.approvalId != approvalId || found->scope.sid != selector) return Found();
  // The index may have moved on while the marker was read.
  const auto second = index();
  if (!second) return Unexpected{second.error()};
  const auto again = second->active.find(*key);
  if (again == second->active.end() || again->second != approvalId) return Found();
  return Found(RemoteSharedAuthorityEvidence{std::move(*found), RemoteBytes::id(bytesOf(**bytes))});
}

Expected<bool, RemoteError> RemoteSharedAuthorityStore::isCurrent(const RemoteSharedAuthorityEvidence& held) const {
  const auto found = evidence(held.marker.scope.sid);
  if (!found) return Unexpected{found.error()};
  return *found && (*found)->marker == held.marker && (*found)->digest == held.digest;
}

Expected<void, RemoteError> RemoteSharedAuthorityStore::revoke(const RemoteSharedSelector& selector) const {
  return locked(nullptr, [&]() -> Expected<void, RemoteError> {
    auto current = index();
    if (!current) return Unexpected{current.error()};
    const auto key = selector.key();
    if (!key) return Unexpected{key.error()};
    const auto member = current->active.find(*key);
    if (member == current->active.end()) return {};
    const std::string approvalId = member->second;
    current->active.erase(member);
    if (!RemoteBytes::uuid(approvalId)) return storeFailure();
    if (auto removed = removeMarkerFile(approvalId); !removed) return removed;
    return writeIndex(*current, nullptr);
  });
}

Expected<void, RemoteError> RemoteSharedAuthorityStore::retireAll() const {
  struct stat st {};
  if (::lstat(folder().c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return storeFailure();
  }
  return locked(nullptr, [&]() -> Expected<void, RemoteError> {
    const auto names = folderEntries(folder());
    if (!names) return Unexpected{names.error()};
    for (const auto& name : *names) {
      if (!isMarkerFileName(name)) continue;
      const std::string path = folder() + "/" + name;
      struct stat entry {};
      if (::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode) || entry.st_uid != ::geteuid() ||
          entry.st_nlink != 1 || ::unlink(path.c_str()) != 0) {
        return storeFailure();
      }
    }
    const std::string indexPath = folder() + "/" + std::string(indexName);
    if (::unlink(indexPath.c_str()) != 0 && errno != ENOENT) return storeFailure();
    return {};
  });
}

}  // namespace tw
