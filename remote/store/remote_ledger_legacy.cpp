#include "remote/store/remote_ledger_legacy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/store/remote_ledger_database.hpp"
#include "remote/store/remote_ledger_files.hpp"
#include "remote/store/remote_ledger_test_hooks.hpp"

namespace tw {
namespace {

using LegacyBytes32 = RemoteLedgerLegacy::Bytes32;

constexpr std::string_view kManifestLabel = "TWK-LEDGER-LEGACY-MANIFEST/2\n";
constexpr size_t kLegacyEntrySize = 33;

Unexpected<RemoteError> legacyStorageFailure() { return Unexpected{RemoteError(RemoteFailure::storage)}; }

bool legacyOwnedPrivately(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

// The names in an open directory but "." and "..", read whole before any is
// used, so that removing entries cannot disturb the reading.
Expected<std::vector<std::string>, RemoteError> legacyNames(int directory) {
  const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return legacyStorageFailure();
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return legacyStorageFailure();
  }
  ::rewinddir(stream);
  std::vector<std::string> names;
  bool failed = false;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      failed = errno != 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  if (failed) return legacyStorageFailure();
  return names;
}

std::optional<LegacyBytes32> decodedLegacyName(const std::string& name) {
  const auto bytes = RemoteBytes::decode(name, 32);
  if (!bytes) return std::nullopt;
  LegacyBytes32 out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// A peer directory, opened relative to its checked parent.
Expected<platform::UniqueFd, RemoteError> openLegacyPeer(int directory, const std::string& name) {
  platform::UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !legacyOwnedPrivately(st) || !S_ISDIR(st.st_mode)) {
    return legacyStorageFailure();
  }
  return fd;
}

// The 33 bytes of one entry file: its payload tag and its state byte.
Expected<std::pair<LegacyBytes32, uint8_t>, RemoteError> readLegacyEntry(int peerDirectory, const std::string& name) {
  const platform::UniqueFd fd(::openat(peerDirectory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !legacyOwnedPrivately(st) || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_size != static_cast<off_t>(kLegacyEntrySize)) {
    return legacyStorageFailure();
  }
  uint8_t bytes[kLegacyEntrySize];
  size_t filled = 0;
  while (filled < kLegacyEntrySize) {
    const ssize_t n = ::read(fd.get(), bytes + filled, kLegacyEntrySize - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return legacyStorageFailure();
    filled += static_cast<size_t>(n);
  }
  if (bytes[32] > 1) return legacyStorageFailure();
  LegacyBytes32 tag{};
  std::copy(bytes, bytes + 32, tag.begin());
  return std::pair{tag, bytes[32]};
}

void accumulateManifest(LegacyBytes32& hash, const RemoteLedgerLegacy::Entry& entry) {
  std::string line(kManifestLabel);
  for (const auto* part : {&entry.peer, &entry.key, &entry.tag}) line.append(part->begin(), part->end());
  line.push_back(static_cast<char>(entry.state));
  const auto digest = platform::crypto::sha256(line);
  for (size_t i = 0; i < hash.size(); ++i) hash[i] ^= digest[i];
}

// The row an entry of the older form became: its tag, scheme 1, its state.
Expected<void, RemoteError> requireImportedRow(RemoteLedgerLegacy::Database& db,
                                               const RemoteLedgerLegacy::Entry& entry) {
  const auto row = db.row(entry.peer, entry.key);
  if (!row) return Unexpected{row.error()};
  if (!*row || (*row)->payloadTag != entry.tag || (*row)->tagScheme != 1 || (*row)->state != entry.state) {
    return legacyStorageFailure();
  }
  return {};
}

void reportImportCommit(int64_t entries) {
  if (RemoteLedgerTestHooks::legacyImportCommitted) RemoteLedgerTestHooks::legacyImportCommitted(entries);
}

}  // namespace

Expected<int64_t, RemoteError> RemoteLedgerLegacy::forEachLegacy(int parent, const char* name, const Body& body) {
  const auto directory = RemoteLedgerFiles::openDirectory(parent, name);
  if (!directory) return Unexpected{directory.error()};
  const auto peers = legacyNames(directory->get());
  if (!peers) return Unexpected{peers.error()};
  int64_t count = 0;
  for (const auto& peerName : *peers) {
    const auto peer = decodedLegacyName(peerName);
    if (!peer) return legacyStorageFailure();
    const auto peerDirectory = openLegacyPeer(directory->get(), peerName);
    if (!peerDirectory) return Unexpected{peerDirectory.error()};
    const auto keys = legacyNames(peerDirectory->get());
    if (!keys) return Unexpected{keys.error()};
    for (const auto& keyName : *keys) {
      const auto key = decodedLegacyName(keyName);
      if (!key) return legacyStorageFailure();
      const auto content = readLegacyEntry(peerDirectory->get(), keyName);
      if (!content) return Unexpected{content.error()};
      const Entry entry{peerDirectory->get(), keyName, *peer, *key, content->first, content->second};
      if (auto handled = body(entry); !handled) return Unexpected{handled.error()};
      ++count;
    }
  }
  return count;
}

Expected<RemoteLedgerLegacy::Manifest, RemoteError> RemoteLedgerLegacy::legacyManifest(int parent, const char* name) {
  Manifest manifest;
  const auto count = forEachLegacy(parent, name, [&](const Entry& entry) -> Expected<void, RemoteError> {
    accumulateManifest(manifest.hash, entry);
    return {};
  });
  if (!count) return Unexpected{count.error()};
  manifest.count = *count;
  return manifest;
}

Expected<void, RemoteError> RemoteLedgerLegacy::importLegacy(int store, const char* name, Database& db,
                                                             const Manifest& expected) {
  const auto imported = [&]() -> Expected<void, RemoteError> {
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
    int64_t handled = 0;
    const auto inserted = forEachLegacy(store, name, [&](const Entry& entry) -> Expected<void, RemoteError> {
      const auto row = db.row(entry.peer, entry.key);
      if (!row) return Unexpected{row.error()};
      if (!*row) {
        if (auto done = db.insertOperation(entry.peer, entry.key, entry.tag, 1, entry.state); !done) return done;
      } else if ((*row)->payloadTag != entry.tag || (*row)->tagScheme != 1 || (*row)->state != entry.state) {
        // Only rows that an interrupted import committed can be here.
        return legacyStorageFailure();
      }
      if (++handled % kImportBatch != 0) return {};
      if (auto committed = db.exec("COMMIT"); !committed) return committed;
      reportImportCommit(handled);
      return db.exec("BEGIN IMMEDIATE");
    });
    if (!inserted) return Unexpected{inserted.error()};
    if (auto committed = db.exec("COMMIT"); !committed) return committed;
    reportImportCommit(handled);

    // Read every row back against the archive and its recorded manifest.
    Manifest found;
    const auto checked = forEachLegacy(store, name, [&](const Entry& entry) -> Expected<void, RemoteError> {
      accumulateManifest(found.hash, entry);
      return requireImportedRow(db, entry);
    });
    if (!checked) return Unexpected{checked.error()};
    const auto rows = db.operationCount();
    if (!rows) return Unexpected{rows.error()};
    if (*inserted != expected.count || *checked != expected.count || found.hash != expected.hash ||
        *rows != expected.count) {
      return legacyStorageFailure();
    }
    return {};
  }();
  // Batches committed before a failure stay; the next attempt accepts them.
  if (!imported) db.rollback();
  return imported;
}

Expected<void, RemoteError> RemoteLedgerLegacy::removeLegacy(int store, const char* name, Database& db) {
  const auto removedFiles = forEachLegacy(store, name, [&](const Entry& entry) -> Expected<void, RemoteError> {
    if (auto row = requireImportedRow(db, entry); !row) return row;
    if (::unlinkat(entry.peerDirectory, entry.name.c_str(), 0) != 0) return legacyStorageFailure();
    return {};
  });
  if (!removedFiles) return Unexpected{removedFiles.error()};

  const auto archive = RemoteLedgerFiles::openDirectory(store, name);
  if (!archive) return Unexpected{archive.error()};
  const auto peers = legacyNames(archive->get());
  if (!peers) return Unexpected{peers.error()};
  for (const auto& peerName : *peers) {
    const platform::UniqueFd peer(
        ::openat(archive->get(), peerName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!peer || ::fsync(peer.get()) != 0 || ::unlinkat(archive->get(), peerName.c_str(), AT_REMOVEDIR) != 0) {
      return legacyStorageFailure();
    }
  }
  if (::fsync(archive->get()) != 0 || ::unlinkat(store, name, AT_REMOVEDIR) != 0) return legacyStorageFailure();
  return RemoteLedgerFiles::syncDirectory(store);
}

}  // namespace tw
