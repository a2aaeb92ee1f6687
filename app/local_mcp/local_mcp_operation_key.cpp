#include "app/local_mcp/local_mcp_operation_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/protocol/local_control_error.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::LocalMCPOperationKey {
namespace {

using platform::crypto::SecretBytes;

Unexpected<RemoteError> unavailable() { return Unexpected{RemoteError(LocalControlError{"unavailable"})}; }

bool writeAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool syncDirectory(const std::filesystem::path& directory) {
  const platform::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

// Writes `key` to a fresh private file beside the key's name and flushes it;
// its path, or nothing (and no file left) on failure.
std::optional<std::filesystem::path> writeTemporary(const std::filesystem::path& directory, const SecretBytes& key) {
  const auto suffix = platform::crypto::randomBytes(8);
  if (!suffix) return std::nullopt;
  const auto temporary = directory / (std::string(fileName) + "." + Hexadecimal::encode(std::span<const uint8_t>(*suffix)) + ".tmp");
  platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  const bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), key.data(), key.size()) &&
                       ::fsync(fd.get()) == 0;
  fd.reset();
  if (!written) {
    ::unlink(temporary.c_str());
    return std::nullopt;
  }
  return temporary;
}

}  // namespace

Expected<std::shared_ptr<const SecretBytes>, RemoteError> read(const std::filesystem::path& directory) {
  const auto path = directory / fileName;
  if (auto stored = RemotePrivateFile::read(path.string(), {size, size})) {
    auto key = std::make_shared<SecretBytes>(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(stored->data()), stored->size()));
    platform::crypto::wipeSecret(*stored);
    return std::shared_ptr<const SecretBytes>(std::move(key));
  }
  // Reservations made under a lost key would no longer match their calls.
  struct stat status {};
  if (::lstat((directory / reservationsFolder).c_str(), &status) == 0 || errno != ENOENT) return unavailable();
  // A file there that the read refused is never replaced.
  if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT) return unavailable();

  auto drawn = platform::crypto::randomBytes(size);
  if (!drawn || drawn->size() != size) return unavailable();
  auto key = std::make_shared<SecretBytes>(std::span<const uint8_t>(*drawn));
  platform::crypto::wipeSecret(std::span<uint8_t>(*drawn));

  // The key appears under its name whole or not at all: a crash before the
  // link leaves only a temporary file, which no later call looks at.
  const auto temporary = writeTemporary(directory, *key);
  if (!temporary) return unavailable();
  if (beforeLinkForTesting && !beforeLinkForTesting(*temporary)) return unavailable();
  const bool linked = ::link(temporary->c_str(), path.c_str()) == 0;
  ::unlink(temporary->c_str());
  if (!linked || !syncDirectory(directory)) return unavailable();
  return std::shared_ptr<const SecretBytes>(std::move(key));
}

std::string operationPeer(std::string_view rootID, uid_t uid) {
  const std::string text = std::string(rootID) + "/" + std::to_string(uid) + "/local-mcp-bridge-v1";
  const auto digest = platform::crypto::sha256(text);
  return RemoteBytes::encode(std::span<const uint8_t>(digest.data(), digest.size()));
}

}  // namespace tw::LocalMCPOperationKey
