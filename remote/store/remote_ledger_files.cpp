#include "remote/store/remote_ledger_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/runtime/files/file_calls.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

constexpr std::string_view kMarkerLabel = "TWK-REMOTE-LEDGER/2\n";
constexpr size_t kMarkerSize = 64;

Unexpected<RemoteError> ledgerStorageFailure() { return Unexpected{RemoteError(RemoteFailure::storage)}; }

bool ownedPrivately(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

bool acceptableEntry(const struct stat& st, RemoteLedgerFiles::Kind kind) {
  if (!ownedPrivately(st)) return false;
  if (kind == RemoteLedgerFiles::Kind::directory) return S_ISDIR(st.st_mode);
  return kind == RemoteLedgerFiles::Kind::file && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

}  // namespace

Expected<RemoteLedgerFiles::Kind, RemoteError> RemoteLedgerFiles::kindAt(int parent, const char* name) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Kind::missing;
    return ledgerStorageFailure();
  }
  if (S_ISREG(st.st_mode)) return Kind::file;
  if (S_ISDIR(st.st_mode)) return Kind::directory;
  return Kind::other;
}

Expected<void, RemoteError> RemoteLedgerFiles::checked(int parent, const char* name, Kind kind) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !acceptableEntry(st, kind)) {
    return ledgerStorageFailure();
  }
  return {};
}

Expected<platform::UniqueFd, RemoteError> RemoteLedgerFiles::openDirectory(int parent, const char* name) {
  platform::UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !acceptableEntry(st, Kind::directory)) return ledgerStorageFailure();
  return fd;
}

Expected<platform::UniqueFd, RemoteError> RemoteLedgerFiles::openParent(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    return ledgerStorageFailure();
  }
  return fd;
}

Expected<void, RemoteError> RemoteLedgerFiles::syncDirectory(int fd) {
  if (::fsync(fd) != 0) return ledgerStorageFailure();
  return {};
}

Expected<RemoteLedgerFiles::StoreId, RemoteError> RemoteLedgerFiles::readMarker(int parent, const char* name) {
  if (auto entry = checked(parent, name, Kind::file); !entry) return Unexpected{entry.error()};
  // Non-blocking, so that a FIFO swapped in after the check cannot stall the
  // call; fstat then holds the open file itself to the rule.
  platform::UniqueFd fd(::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !acceptableEntry(st, Kind::file) ||
      st.st_size != static_cast<off_t>(kMarkerSize)) {
    return ledgerStorageFailure();
  }
  char bytes[kMarkerSize + 1];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::read(fd.get(), bytes + filled, sizeof bytes - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ledgerStorageFailure();
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  const std::string_view text(bytes, filled);
  if (text.size() != kMarkerSize || !text.starts_with(kMarkerLabel) || !text.ends_with('\n')) {
    return ledgerStorageFailure();
  }
  // The id's text is base64url, so a marker that decodes is also valid UTF-8.
  const auto id = RemoteBytes::decode(text.substr(kMarkerLabel.size(), kMarkerSize - kMarkerLabel.size() - 1), 32);
  if (!id) return ledgerStorageFailure();
  StoreId out{};
  std::copy(id->begin(), id->end(), out.begin());
  return out;
}

Expected<void, RemoteError> RemoteLedgerFiles::writeMarker(int parent, const char* name, const StoreId& id) {
  const std::string text = std::string(kMarkerLabel) + RemoteBytes::encode(id) + "\n";
  platform::UniqueFd fd(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd || !platform::writeAll(fd.get(), text) || ::fsync(fd.get()) != 0 ||
      !platform::fullFileSync(fd.get(), parent)) {
    return ledgerStorageFailure();
  }
  return {};
}

}  // namespace tw
