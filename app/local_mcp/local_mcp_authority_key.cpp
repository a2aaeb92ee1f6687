#include "app/local_mcp/local_mcp_authority_key.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {

namespace {

Unexpected<LocalMCPManagementError> keyFileUnavailable() { return Unexpected{LocalMCPManagementError::code("unavailable")}; }

std::filesystem::path folderOf(const std::string& directory) {
  return std::filesystem::path(directory) / RemoteAuthority::localAuthoritiesFolder;
}

}  // namespace

Expected<LocalMCPAuthorityKey, LocalMCPManagementError> LocalMCPAuthorityKey::make() {
  auto id = platform::crypto::randomUuid(platform::crypto::LetterCase::lower);
  auto bytes = platform::crypto::randomBytes(32);
  if (!id || !bytes) return keyFileUnavailable();
  LocalMCPAuthorityKey made{std::move(*id), RemoteBytes::encode(*bytes)};
  std::fill(bytes->begin(), bytes->end(), uint8_t{0});
  return made;
}

std::string LocalMCPAuthorityKey::path(const std::string& directory, const std::string& id) {
  return (folderOf(directory) / id).string();
}

void LocalMCPAuthorityKey::remove(const std::string& directory, const std::string& id) {
  ::unlink(path(directory, id).c_str());
}

Expected<void, LocalMCPManagementError> LocalMCPAuthorityKey::write(const std::string& directory) const {
  if (auto made = platform::makeDirectories(folderOf(directory).string()); !made) {
    return Unexpected{LocalMCPManagementError(RemoteError(RemoteError::Platform{made.error()}))};
  }
  const std::string file = path(directory, id);
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return keyFileUnavailable();
  const bool written = ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size());
  if (!written || ::fsync(fd.get()) != 0) {
    fd.reset();
    ::unlink(file.c_str());
    return keyFileUnavailable();
  }
  return {};
}

}  // namespace tw
