#include "remote/native/remote_profile_guard.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "desk/desk_profile_target.hpp"
#include "desk/profile_file_name.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaximumNameBytes = 512;

bool isLowerHexDigest(const std::string& digest) {
  if (digest.size() != 64) return false;
  for (const char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

uint64_t decodeUnsigned64(const json::Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) throw json::DecodeError(std::string(key) + ": missing");
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0)) {
    throw json::DecodeError(std::string(key) + ": expected an unsigned integer");
  }
  return it->get<uint64_t>();
}

}  // namespace

RemoteProfileGuard RemoteProfileGuard::of(const DeskProfileTarget& target) {
  return {target.name, target.storageDevice(), target.storageInode(), target.preferencesDigest(),
          target.profileDigest()};
}

Expected<std::string, RemoteError> RemoteProfileGuard::root(const std::string& directory) const {
  // The name becomes a path below, so it is checked before anything else.
  if (name.empty() || name.size() > kMaximumNameBytes || !keepsOnlyFileNameScalars(name)) {
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }

  std::error_code error;
  fs::path state = fs::absolute(directory, error).lexically_normal();
  if (error) return Unexpected{RemoteError(RemoteFailure::forbidden)};
  if (!state.has_filename()) state = state.parent_path();  // a trailing separator
  const std::string data = state.parent_path().parent_path().string();

  // A path that leads through a symbolic link could be turned to another
  // folder at any moment; only the resolved path itself is trusted. A path
  // that does not resolve at all is left to the check below.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(data.c_str(), nullptr), &::free);
  if (resolved && data != resolved.get()) return Unexpected{RemoteError(RemoteFailure::forbidden)};

  struct stat st {};
  if (::lstat(data.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<uint64_t>(st.st_dev) != storageDevice || static_cast<uint64_t>(st.st_ino) != storageInode) {
    return Unexpected{RemoteError(RemoteFailure::conflict)};
  }
  return data;
}

Expected<std::optional<std::string>, RemoteError> RemoteProfileGuard::storedData(const std::string& path,
                                                                                size_t maximum) {
  const RemoteError storage(RemoteFailure::storage);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Unexpected{storage};
  }

  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Unexpected{storage};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > maximum) {
    return Unexpected{storage};
  }

  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Unexpected{storage};  // an error, or the file got shorter
    filled += static_cast<size_t>(got);
  }
  // A file that grew while it was read is not the file that was examined.
  char extra = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), &extra, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 0) return Unexpected{storage};
    break;
  }
  return std::optional<std::string>(std::move(bytes));
}

Expected<std::optional<std::string>, RemoteError> RemoteProfileGuard::digest(const std::string& path) {
  auto bytes = storedData(path);
  if (!bytes) return Unexpected{bytes.error()};
  if (!*bytes) return std::optional<std::string>();
  return std::optional<std::string>(platform::crypto::sha256Hex(**bytes));
}

Expected<void, RemoteError> RemoteProfileGuard::require(const std::string& directory) const {
  const auto data = root(directory);
  if (!data) return Unexpected{data.error()};

  const fs::path base(*data);
  const std::string profiles = (base / "profiles").string();
  struct stat st {};
  if (::lstat(profiles.c_str(), &st) != 0) {
    if (errno != ENOENT || profileDigest) return Unexpected{RemoteError(RemoteFailure::storage)};
  } else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }

  // A recorded digest of any other form could never be produced by a read,
  // so it is refused as a forgery before either file is read.
  for (const auto* recorded : {&preferencesDigest, &profileDigest}) {
    if (*recorded && !isLowerHexDigest(**recorded)) return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }

  const auto preferences = digest((base / "preferences.json").string());
  if (!preferences) return Unexpected{preferences.error()};
  if (*preferences != preferencesDigest) return Unexpected{RemoteError(RemoteFailure::conflict)};
  const auto profile = digest((base / "profiles" / (name + ".json")).string());
  if (!profile) return Unexpected{profile.error()};
  if (*profile != profileDigest) return Unexpected{RemoteError(RemoteFailure::conflict)};
  return {};
}

Expected<RemoteProfileGuard::Lease, RemoteError> RemoteProfileGuard::acquire(const std::string& directory) const {
  const auto data = root(directory);
  if (!data) return Unexpected{data.error()};

  const fs::path edits = fs::path(*data) / "desk-edits";
  if (!platform::checkPrivateDirectory(edits.string())) return Unexpected{RemoteError(RemoteFailure::forbidden)};

  // Opened as it is, never created: the desk store owns the file.
  auto file = platform::LockFile::openExisting((edits / ".lock").string(), platform::LockContent::empty);
  if (!file) {
    const auto kind = file.error().kind;
    const bool unopenable = kind == platform::LockError::Kind::missing || kind == platform::LockError::Kind::io;
    return Unexpected{RemoteError(unopenable ? RemoteFailure::forbidden : RemoteFailure::busy)};
  }
  if (!file->lock(platform::LockMode::shared, platform::LockWait::tryOnce)) {
    return Unexpected{RemoteError(RemoteFailure::busy)};
  }

  Lease lease(std::move(*file));
  // A write committed between the permit and the lock shows here.
  if (auto proved = require(directory); !proved) return Unexpected{proved.error()};
  return lease;
}

RemoteProfileGuard RemoteProfileGuard::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "name"), decodeUnsigned64(j, "storageDevice"),
          decodeUnsigned64(j, "storageInode"), json::optional<std::string>(j, "preferencesDigest"),
          json::optional<std::string>(j, "profileDigest")};
}

json::Json RemoteProfileGuard::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "name", name);
  j["storageDevice"] = storageDevice;
  j["storageInode"] = storageInode;
  json::put(j, "preferencesDigest", preferencesDigest);
  json::put(j, "profileDigest", profileDigest);
  return j;
}

}  // namespace tw
