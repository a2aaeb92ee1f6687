#include "platform/sim/security/signing_keys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/security/code_signature_file.hpp"

namespace tw::platform::sim {

namespace {

std::string keyFolder(const SimHome& home, KeyKind kind) {
  return kind == KeyKind::anchor ? home.path("signing") : home.path("signing/untrusted");
}

// The key of one file, after checking it is a regular file of exactly 32
// bytes, and, when `privateOnly`, this user's private one. Nothing when there
// is no such file.
Expected<std::optional<crypto::Ed25519PrivateKey>> readKeyFile(const std::string& path, bool privateOnly = true) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<crypto::Ed25519PrivateKey>();
    return Unexpected{errnoMessage("open", path, errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unexpected{errnoMessage("fstat", path, errno)};
  const bool isPrivate = st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600;
  if (!S_ISREG(st.st_mode) || (privateOnly && !isPrivate) ||
      st.st_size != static_cast<off_t>(crypto::Ed25519PrivateKey::rawSize)) {
    return Unexpected{path + (privateOnly ? " is not a private key file of this user" : " is not a key file of 32 bytes")};
  }
  crypto::SecretBytes raw(crypto::Ed25519PrivateKey::rawSize);
  size_t done = 0;
  while (done < raw.size()) {
    const ssize_t n = ::read(fd.get(), raw.data() + done, raw.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Unexpected{errnoMessage("read", path, n < 0 ? errno : EIO)};
    done += static_cast<size_t>(n);
  }
  auto key = crypto::Ed25519PrivateKey::fromRaw(raw.bytes());
  if (!key) return Unexpected{path + ": " + key.error().message};
  return std::optional<crypto::Ed25519PrivateKey>(std::move(*key));
}

}  // namespace

Expected<SigningKey> signingKey(const SimHome& home, const std::string& name, KeyKind kind) {
  if (!isSigningName(name)) return Unexpected{"no key name " + name};
  if (auto made = makePrivateDirectory(keyFolder(home, kind)); !made) return Unexpected{made.error()};
  const std::string path = keyFolder(home, kind) + "/" + name + ".key";
  auto existing = readKeyFile(path);
  if (!existing) return Unexpected{existing.error()};
  if (*existing) return SigningKey{std::move(**existing), false};
  auto key = crypto::Ed25519PrivateKey::generate();
  if (!key) return Unexpected{key.error().message};
  const crypto::SecretBytes raw = key->raw();
  const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (auto written = writeFileAtomically(path, bytes, 0600); !written) return Unexpected{written.error()};
  return SigningKey{std::move(*key), true};
}

Expected<crypto::Ed25519PrivateKey> keyOfFile(const std::string& path) {
  auto key = readKeyFile(path, false);
  if (!key) return Unexpected{key.error()};
  if (!*key) return Unexpected{errnoMessage("open", path, ENOENT)};
  return std::move(**key);
}

Expected<SigningKey> adoptSigningKey(const SimHome& home, const std::string& name, crypto::Ed25519PrivateKey key) {
  if (!isSigningName(name)) return Unexpected{"no key name " + name};
  if (auto made = makePrivateDirectory(keyFolder(home, KeyKind::anchor)); !made) return Unexpected{made.error()};
  const std::string path = keyFolder(home, KeyKind::anchor) + "/" + name + ".key";
  auto existing = readKeyFile(path);
  if (!existing) return Unexpected{existing.error()};
  if (*existing) {
    if ((*existing)->publicRaw() != key.publicRaw()) return Unexpected{"the anchor " + name + " holds another key"};
    return SigningKey{std::move(key), false};
  }
  const crypto::SecretBytes raw = key.raw();
  const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (auto written = writeFileAtomically(path, bytes, 0600); !written) return Unexpected{written.error()};
  return SigningKey{std::move(key), true};
}

std::vector<crypto::Ed25519PrivateKey> anchorKeys(const SimHome& home) {
  std::vector<crypto::Ed25519PrivateKey> keys;
  const std::string folder = keyFolder(home, KeyKind::anchor);
  if (!checkPrivateDirectory(folder)) return keys;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return keys;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.ends_with(".key") && isSigningName(name.substr(0, name.size() - 4))) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto key = readKeyFile(folder + "/" + name);
    if (key && *key) keys.push_back(std::move(**key));
  }
  return keys;
}

}  // namespace tw::platform::sim
