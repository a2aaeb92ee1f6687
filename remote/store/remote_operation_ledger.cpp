#include "remote/store/remote_operation_ledger.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/file_calls.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/store/remote_ledger_database.hpp"
#include "remote/store/remote_ledger_files.hpp"
#include "remote/store/remote_ledger_legacy.hpp"
#include "remote/store/remote_ledger_sql.hpp"
#include "remote/store/remote_ledger_test_hooks.hpp"
#include "remote/store/sqlite_library.hpp"

namespace tw {
namespace {

using LedgerFiles = RemoteLedgerFiles;
using LedgerEntryKind = RemoteLedgerFiles::Kind;

constexpr char kStoreSuffix[] = ".sqlite-ledger-v2";
constexpr char kOwnerLock[] = "owner.lock";
constexpr char kDatabaseFile[] = "operations.sqlite3";
constexpr const char* kDatabaseSideFiles[] = {"operations.sqlite3-journal", "operations.sqlite3-wal",
                                              "operations.sqlite3-shm"};
constexpr char kLegacyArchive[] = "legacy";

Unexpected<RemoteError> ledgerFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

std::string standardizedDirectory(const std::string& directory) {
  std::error_code ignored;
  std::filesystem::path path = std::filesystem::absolute(directory, ignored).lexically_normal();
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Expected<void, RemoteError> syncParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  const platform::UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return ledgerFailure(RemoteFailure::storage);
  return LedgerFiles::syncDirectory(fd.get());
}

// Creates `path` and every missing directory above it with mode 0700, each
// new entry synced into its parent. Failures are the platform's own.
Expected<void, RemoteError> makeLedgerParent(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return syncParentOf(path);
  if (errno == EEXIST) return {};
  const auto slash = path.find_last_of('/');
  if (errno != ENOENT || slash == std::string::npos || slash == 0) {
    return Unexpected{RemoteError(RemoteError::Platform{platform::errnoMessage("mkdir", path, errno)})};
  }
  if (auto above = makeLedgerParent(path.substr(0, slash)); !above) return above;
  if (::mkdir(path.c_str(), 0700) == 0) return syncParentOf(path);
  if (errno == EEXIST) return {};
  return Unexpected{RemoteError(RemoteError::Platform{platform::errnoMessage("mkdir", path, errno)})};
}

// The store directory S inside the open P, made when missing.
Expected<platform::UniqueFd, RemoteError> openStoreDirectory(int parent, const std::string& name) {
  const auto kind = LedgerFiles::kindAt(parent, name.c_str());
  if (!kind) return Unexpected{kind.error()};
  if (*kind == LedgerEntryKind::missing) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return ledgerFailure(RemoteFailure::storage);
    if (auto synced = LedgerFiles::syncDirectory(parent); !synced) return Unexpected{synced.error()};
  }
  return LedgerFiles::openDirectory(parent, name.c_str());
}

// The store's owner lock, taken once and never waited for.
Expected<platform::LockFile, RemoteError> lockOwner(int store, const std::string& storePath) {
  const auto kind = LedgerFiles::kindAt(store, kOwnerLock);
  if (!kind) return Unexpected{kind.error()};
  auto lock = platform::LockFile::acquire(storePath + "/" + kOwnerLock, platform::LockMode::exclusive,
                                          platform::LockWait::tryOnce);
  if (!lock) {
    return ledgerFailure(lock.error().kind == platform::LockError::Kind::busy ? RemoteFailure::busy
                                                                              : RemoteFailure::storage);
  }
  if (*kind == LedgerEntryKind::missing) {
    if (auto synced = LedgerFiles::syncDirectory(store); !synced) return Unexpected{synced.error()};
  }
  return std::move(*lock);
}

// The database file, checked with its side files. A missing one is created
// (empty, exclusively, with its final mode) only for a new store: while D is
// missing, or a directory of the older form still to be taken over.
Expected<bool, RemoteError> prepareDatabaseFile(int store, LedgerEntryKind ledgerEntry) {
  const auto kind = LedgerFiles::kindAt(store, kDatabaseFile);
  if (!kind) return Unexpected{kind.error()};
  bool created = false;
  if (*kind == LedgerEntryKind::missing) {
    if (ledgerEntry != LedgerEntryKind::missing && ledgerEntry != LedgerEntryKind::directory)
      return ledgerFailure(RemoteFailure::storage);
    const platform::UniqueFd fd(
        ::openat(store, kDatabaseFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return ledgerFailure(RemoteFailure::storage);
    if (auto synced = LedgerFiles::syncDirectory(store); !synced) return Unexpected{synced.error()};
    created = true;
  }
  if (auto checked = LedgerFiles::checked(store, kDatabaseFile, LedgerEntryKind::file); !checked)
    return Unexpected{checked.error()};
  for (const char* side : kDatabaseSideFiles) {
    const auto sideKind = LedgerFiles::kindAt(store, side);
    if (!sideKind) return Unexpected{sideKind.error()};
    if (*sideKind == LedgerEntryKind::missing) continue;
    if (auto checked = LedgerFiles::checked(store, side, LedgerEntryKind::file); !checked)
      return Unexpected{checked.error()};
  }
  return created;
}

// Removes the archive of the older form that a ready store may still have.
Expected<void, RemoteError> removeLeftoverArchive(RemoteOperationLedger::Database& db, int store) {
  const auto archive = LedgerFiles::kindAt(store, kLegacyArchive);
  if (!archive) return Unexpected{archive.error()};
  if (*archive == LedgerEntryKind::missing) return {};
  return RemoteLedgerLegacy::removeLegacy(store, kLegacyArchive, db);
}

// Records the manifest of the legacy directory `name` in `parent` (or checks
// it against the one an earlier pass recorded), puts a marker of the store
// into the archive slot, and exchanges the two, so that the marker stands at
// D and the legacy directory in the archive slot. Returns the metadata as it
// is now.
Expected<RemoteOperationLedger::Metadata, RemoteError> swapInLegacy(RemoteOperationLedger::Database& db,
                                                                    RemoteOperationLedger::Metadata metadata,
                                                                    int parent, const std::string& name, int store) {
  const auto manifest = RemoteLedgerLegacy::legacyManifest(parent, name.c_str());
  if (!manifest) return Unexpected{manifest.error()};
  if (!metadata.hadLegacy) {
    const auto recorded = db.immediate([&]() -> Expected<void, RemoteError> {
      auto update = db.statement(ledger_sql::kRecordLegacy);
      if (!update) return Unexpected{update.error()};
      sqlite3_stmt* s = update->get();
      for (const auto& bound : {db.bind(s, 1, manifest->count), db.bind(s, 2, manifest->hash)}) {
        if (!bound) return bound;
      }
      return db.run(s, RemoteOperationLedger::Database::OnContention::busy);
    });
    if (!recorded) return Unexpected{recorded.error()};
    auto reread = db.metadata();
    if (!reread) return Unexpected{reread.error()};
    metadata = *reread;
  }
  if (!metadata.hadLegacy || metadata.legacyCount != manifest->count || metadata.legacyHash != manifest->hash) {
    // The directory changed after its manifest was recorded.
    return ledgerFailure(RemoteFailure::storage);
  }

  const auto slot = LedgerFiles::kindAt(store, kLegacyArchive);
  if (!slot) return Unexpected{slot.error()};
  if (*slot == LedgerEntryKind::missing) {
    if (auto written = LedgerFiles::writeMarker(store, kLegacyArchive, metadata.id); !written) {
      return Unexpected{written.error()};
    }
    if (auto synced = LedgerFiles::syncDirectory(store); !synced) return Unexpected{synced.error()};
  } else {
    const auto marker = LedgerFiles::readMarker(store, kLegacyArchive);
    if (!marker) return Unexpected{marker.error()};
    if (*marker != metadata.id) return ledgerFailure(RemoteFailure::storage);
  }

  if (!platform::renameSwap(parent, name.c_str(), store, kLegacyArchive)) return ledgerFailure(RemoteFailure::storage);
  if (RemoteLedgerTestHooks::afterLegacySwap) RemoteLedgerTestHooks::afterLegacySwap();
  if (auto synced = LedgerFiles::syncDirectory(parent); !synced) return Unexpected{synced.error()};
  if (auto synced = LedgerFiles::syncDirectory(store); !synced) return Unexpected{synced.error()};
  return metadata;
}

// The three parts of a reservation token, each exactly 32 bytes.
std::optional<std::vector<std::vector<uint8_t>>> tokenParts(std::string_view token) {
  std::vector<std::vector<uint8_t>> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = token.find('.', start);
    const std::string_view part = token.substr(start, dot == std::string_view::npos ? dot : dot - start);
    auto bytes = RemoteBytes::decode(part, 32);
    if (!bytes || parts.size() == 3) return std::nullopt;
    parts.push_back(std::move(*bytes));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  return parts;
}

}  // namespace

RemoteOperationLedger::RemoteOperationLedger(std::string directory) : directory_(standardizedDirectory(directory)) {
  // Before any call of this or another ledger can open a connection.
  prepareSqliteLibrary();
  const auto slash = directory_.find_last_of('/');
  if (slash != std::string::npos) {
    parent_ = slash == 0 ? "/" : directory_.substr(0, slash);
    name_ = directory_.substr(slash + 1);
  }
}

RemoteOperationLedger::~RemoteOperationLedger() = default;

Expected<std::string, RemoteError> RemoteOperationLedger::reserve(
    std::string_view peer, std::string_view id, std::span<const uint8_t> digest,
    std::optional<std::span<const uint8_t>> legacyDigest) {
  const auto peerBytes = RemoteBytes::decode(peer, 32);
  if (!peerBytes || !RemoteBytes::uuid(id) || digest.size() != 32 || (legacyDigest && legacyDigest->size() != 32)) {
    return ledgerFailure(RemoteFailure::protocolError);
  }
  const auto key = platform::crypto::sha256(std::string(peer) + "\n" + std::string(id));

  const std::unique_lock gate(gate_, std::try_to_lock);
  if (!gate.owns_lock()) return ledgerFailure(RemoteFailure::busy);
  const auto reserved = withStore(false, false, [&](Database& db) {
    return db.immediate([&]() -> Expected<void, RemoteError> {
      const auto row = db.row(*peerBytes, key);
      if (!row) return Unexpected{row.error()};
      if (*row) {
        const auto& stored = **row;
        const auto expected = stored.tagScheme == 1 && legacyDigest ? *legacyDigest : digest;
        if (!std::equal(stored.payloadTag.begin(), stored.payloadTag.end(), expected.begin(), expected.end())) {
          return ledgerFailure(RemoteFailure::conflict);
        }
        return ledgerFailure(stored.state == 1 ? RemoteFailure::operationAlreadyCompleted
                                               : RemoteFailure::indeterminate);
      }
      if (auto inserted = db.insertOperation(*peerBytes, key, digest, 2, 0); !inserted) return inserted;
      if (RemoteLedgerTestHooks::beforeReserveCommit) RemoteLedgerTestHooks::beforeReserveCommit();
      return {};
    });
  });
  if (!reserved) return Unexpected{reserved.error()};
  return std::string(peer) + "." + RemoteBytes::encode(key) + "." + RemoteBytes::encode(digest);
}

Expected<void, RemoteError> RemoteOperationLedger::complete(std::string_view token) {
  const auto completed = [&]() -> Expected<void, RemoteError> {
    const auto parts = tokenParts(token);
    if (!parts) return ledgerFailure(RemoteFailure::protocolError);
    const auto& peer = (*parts)[0];
    const auto& key = (*parts)[1];
    const auto& tag = (*parts)[2];
    const std::unique_lock gate(gate_, std::try_to_lock);
    if (!gate.owns_lock()) return ledgerFailure(RemoteFailure::busy);
    return withStore(false, false, [&](Database& db) {
      return db.immediate([&]() -> Expected<void, RemoteError> {
        const auto row = db.row(peer, key);
        if (!row) return Unexpected{row.error()};
        const bool pending = *row && std::equal(tag.begin(), tag.end(), (*row)->payloadTag.begin()) &&
                             (*row)->tagScheme == 2 && (*row)->state == 0;
        if (!pending) return ledgerFailure(RemoteFailure::indeterminate);
        auto update = db.statement(ledger_sql::kCompleteOperation);
        if (!update) return Unexpected{update.error()};
        sqlite3_stmt* s = update->get();
        for (const auto& bound : {db.bind(s, 1, peer), db.bind(s, 2, key), db.bind(s, 3, tag)}) {
          if (!bound) return bound;
        }
        if (auto updated = db.run(s, Database::OnContention::busy); !updated) return updated;
        if (sqlite3_changes(db.handle()) != 1) return ledgerFailure(RemoteFailure::indeterminate);
        return {};
      });
    });
  }();
  if (!completed) return ledgerFailure(RemoteFailure::indeterminate);
  return {};
}

Expected<void, RemoteError> RemoteOperationLedger::withStore(bool maintenance, bool allowRetired, const Body& body) {
  if (name_.empty() || name_ == "." || name_ == "..") return ledgerFailure(RemoteFailure::storage);
  // The handles below are declared in the order they are taken, so that every
  // way out releases the connection first, then the owner lock, then P; only
  // a reserve or complete that succeeded leaves its connection, idle, to the
  // next call.
  if (auto made = makeLedgerParent(parent_); !made) return made;
  const auto parent = LedgerFiles::openParent(parent_);
  if (!parent) return Unexpected{parent.error()};
  const int p = parent->get();

  const std::string storeName = name_ + kStoreSuffix;
  const std::string storePath = (parent_ == "/" ? "" : parent_) + "/" + storeName;
  const auto store = openStoreDirectory(p, storeName);
  if (!store) return Unexpected{store.error()};
  const int s = store->get();

  const auto owner = lockOwner(s, storePath);
  if (!owner) return Unexpected{owner.error()};

  const auto ledgerEntry = LedgerFiles::kindAt(p, name_.c_str());
  if (!ledgerEntry) return Unexpected{ledgerEntry.error()};
  if (*ledgerEntry == LedgerEntryKind::directory && !maintenance) return ledgerFailure(RemoteFailure::storage);
  if (*ledgerEntry != LedgerEntryKind::missing) {
    if (auto checked = LedgerFiles::checked(p, name_.c_str(), *ledgerEntry); !checked) return checked;
  }

  const auto created = prepareDatabaseFile(s, *ledgerEntry);
  if (!created) return Unexpected{created.error()};
  // The last call's connection serves while the path names the file it has
  // open; a new one is opened for a new file, or one removed, replaced or
  // moved since.
  const std::string databasePath = storePath + "/" + kDatabaseFile;
  std::unique_ptr<Database> connection = std::move(kept_);
  Metadata metadata;
  if (connection && !maintenance && !*created && connection->opens(databasePath)) {
    // Only reserve and complete keep a connection, and their work is one
    // immediate transaction: the checks run inside it.
    auto checked = connection->checkedMetadataForWrite();
    if (!checked) return Unexpected{checked.error()};
    metadata = *checked;
  } else {
    connection.reset();
    auto opened = Database::open(databasePath, *created);
    if (!opened) return Unexpected{opened.error()};
    connection = std::make_unique<Database>(std::move(opened->database));
    metadata = opened->metadata;
  }
  Database& db = *connection;
  if (metadata.retired && !allowRetired) return ledgerFailure(RemoteFailure::storage);

  switch (*ledgerEntry) {
    case LedgerEntryKind::file: {
      const auto marker = LedgerFiles::readMarker(p, name_.c_str());
      if (!marker) return Unexpected{marker.error()};
      if (*marker != metadata.id) return ledgerFailure(RemoteFailure::storage);
      if (metadata.ready) {
        if (maintenance) {
          if (auto removed = removeLeftoverArchive(db, s); !removed) return removed;
        }
      } else {
        if (!maintenance) return ledgerFailure(RemoteFailure::storage);
        if (auto done = completion(db, metadata, s, maintenance); !done) return done;
      }
      break;
    }
    case LedgerEntryKind::missing: {
      // A ready store without its marker has been damaged; only a new store,
      // or one that maintenance finishes, gets its marker here.
      if (metadata.ready || !(*created || maintenance)) return ledgerFailure(RemoteFailure::storage);
      if (auto written = LedgerFiles::writeMarker(p, name_.c_str(), metadata.id); !written) return written;
      if (auto synced = LedgerFiles::syncDirectory(p); !synced) return synced;
      if (auto done = completion(db, metadata, s, maintenance); !done) return done;
      break;
    }
    case LedgerEntryKind::other:
      return ledgerFailure(RemoteFailure::storage);  // refused by the ownership rule above already
    case LedgerEntryKind::directory: {
      // A ledger of the older form (only maintenance gets here): moved aside
      // into the archive slot, with the marker taking its place.
      if (metadata.ready) return ledgerFailure(RemoteFailure::storage);
      const auto recorded = swapInLegacy(db, metadata, p, name_, s);
      if (!recorded) return Unexpected{recorded.error()};
      if (auto done = completion(db, *recorded, s, maintenance); !done) return done;
      break;
    }
  }

  if (auto checked = LedgerFiles::checked(s, kDatabaseFile, LedgerEntryKind::file); !checked) return checked;
  auto done = body(db);
  if (done && !maintenance && db.idle()) kept_ = std::move(connection);
  return done;
}

Expected<void, RemoteError> RemoteOperationLedger::completion(Database& db, const Metadata& metadata, int store,
                                                              bool maintenance) {
  if (metadata.hadLegacy) {
    if (auto checked = LedgerFiles::checked(store, kLegacyArchive, LedgerEntryKind::directory); !checked) {
      return checked;
    }
    const RemoteLedgerLegacy::Manifest recorded{metadata.legacyCount, metadata.legacyHash};
    if (auto imported = RemoteLedgerLegacy::importLegacy(store, kLegacyArchive, db, recorded); !imported) {
      return imported;
    }
  } else {
    const auto archive = LedgerFiles::kindAt(store, kLegacyArchive);
    if (!archive) return Unexpected{archive.error()};
    if (*archive != LedgerEntryKind::missing) return ledgerFailure(RemoteFailure::storage);
    const auto count = db.operationCount();
    if (!count) return Unexpected{count.error()};
    if (*count != 0) return ledgerFailure(RemoteFailure::storage);
  }

  if (auto ready = db.immediate([&] { return db.exec(ledger_sql::kMarkReady); }); !ready) return ready;
  if (auto synced = LedgerFiles::syncDirectory(store); !synced) return synced;
  if (!maintenance) return {};
  return removeLeftoverArchive(db, store);
}

Expected<void, RemoteError> RemoteOperationLedger::migrate(const std::string& directory) {
  RemoteOperationLedger ledger(directory);
  const std::unique_lock gate(ledger.gate_, std::try_to_lock);
  if (!gate.owns_lock()) return ledgerFailure(RemoteFailure::busy);
  return ledger.withStore(true, false, [](Database&) -> Expected<void, RemoteError> { return {}; });
}

Expected<void, RemoteError> RemoteOperationLedger::retire(const std::string& directory) {
  RemoteOperationLedger ledger(directory);
  struct stat st {};
  if (::lstat(ledger.directory_.c_str(), &st) != 0) return {};
  const std::unique_lock gate(ledger.gate_, std::try_to_lock);
  if (!gate.owns_lock()) return ledgerFailure(RemoteFailure::busy);
  return ledger.withStore(true, true,
                          [](Database& db) { return db.immediate([&] { return db.exec(ledger_sql::kRetire); }); });
}

}  // namespace tw
