#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/store/remote_operation_ledger.hpp"
#include "remote/store/sqlite_handles.hpp"

namespace tw {

// One stored operation.
struct RemoteOperationLedger::Row {
  Bytes32 payloadTag{};
  int64_t tagScheme = 0;  // 1: taken over from the older form, 2: written by reserve
  int64_t state = 0;      // 0: reserved, 1: completed
};

// The store's one metadata row.
struct RemoteOperationLedger::Metadata {
  Bytes32 id{};
  bool ready = false;
  bool retired = false;
  bool hadLegacy = false;
  int64_t legacyCount = -1;
  Bytes32 legacyHash{};
};

// One open connection to the store's database, used by one call at a time.
// It keeps its prepared statements; a ledger keeps it between calls only
// while its path still names the file it has open (`opens`). SQLite's busy
// and locked answers become `busy` where they mean that another call holds
// the operations, and `storage` where a check could not be made; every other
// failure is `storage`.
class RemoteOperationLedger::Database {
 public:
  // Whether a step's busy or locked answer is contention (`busy`) or a
  // check that could not be made (`storage`).
  enum class OnContention { busy, storage };

  // A prepared statement of the connection, lent to one use: reset, with
  // its parameters cleared, when the holder goes, so that it holds no lock
  // past that use.
  class Statement {
   public:
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
    Statement& operator=(Statement&&) = delete;
    ~Statement();
    sqlite3_stmt* get() const { return statement_; }

   private:
    sqlite3_stmt* statement_;
  };

  // Opens the database file at `path` (which must exist), creating the
  // schema when `create` is set, verifies the schema and the header and reads
  // the metadata.
  struct Opened;
  static Expected<Opened, RemoteError> open(const std::string& path, bool create);

  // Verifies the schema and the header and reads the metadata, in one read
  // transaction.
  Expected<Metadata, RemoteError> checkedMetadata();
  // The same checks for a connection opened by an earlier call, inside the
  // "BEGIN IMMEDIATE" of the write that follows: the next `immediate` runs
  // its work in that transaction, so the checks and the write take the
  // database's locks once and nothing changes between them.
  Expected<Metadata, RemoteError> checkedMetadataForWrite();

  // Whether `path`, resolved now, is the path this connection was opened on
  // and names the same file: false once the file was removed, replaced or
  // moved, whose journal would no longer be found beside it.
  bool opens(const std::string& path) const;
  // No transaction open: nothing of this connection holds a lock.
  bool idle() const;

  // SQL text, several statements allowed.
  Expected<void, RemoteError> exec(const char* sql);
  // The statement of `sql`, prepared on its first use on this connection.
  // One use of a text at a time.
  Expected<Statement, RemoteError> statement(const char* sql);
  // A byte value as a blob parameter, copied by SQLite.
  Expected<void, RemoteError> bind(sqlite3_stmt* statement, int index, std::span<const uint8_t> bytes);
  Expected<void, RemoteError> bind(sqlite3_stmt* statement, int index, int64_t value);
  // One step: true for a row, false when done.
  Expected<bool, RemoteError> step(sqlite3_stmt* statement, OnContention contention);
  // A statement that changes rows, stepped to its end.
  Expected<void, RemoteError> run(sqlite3_stmt* statement, OnContention contention);

  Expected<std::optional<Row>, RemoteError> row(std::span<const uint8_t> peer, std::span<const uint8_t> key);
  Expected<void, RemoteError> insertOperation(std::span<const uint8_t> peer, std::span<const uint8_t> key,
                                              std::span<const uint8_t> payloadTag, int64_t tagScheme, int64_t state);
  Expected<Metadata, RemoteError> metadata();
  Expected<int64_t, RemoteError> operationCount();

  // `work` inside "BEGIN IMMEDIATE" and "COMMIT". When anything fails, the
  // transaction is rolled back and the first error is passed on.
  Expected<void, RemoteError> immediate(const std::function<Expected<void, RemoteError>()>& work);
  // "ROLLBACK", whose own failure (also with no transaction open) is ignored:
  // the error that led here is the one to report.
  void rollback();

  sqlite3* handle() const { return handle_.get(); }

 private:
  // The device and inode of a file.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  static std::optional<FileIdentity> identityAt(const std::string& path);

  Database(SqliteConnection handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}

  Expected<Metadata, RemoteError> checkedMetadataIn(const char* begin, bool keepOpen);
  Expected<void, RemoteError> createSchema();
  Expected<void, RemoteError> verifySchema();
  Expected<int64_t, RemoteError> singleInteger(const char* sql);

  // Declared before the statements, so that they are finalized before the
  // connection closes.
  SqliteConnection handle_;
  std::string path_;  // the real path the connection was opened on
  FileIdentity file_;
  bool writeOpen_ = false;  // checkedMetadataForWrite left its transaction to `immediate`
  std::vector<std::pair<std::string, SqliteStatement>> prepared_;  // by SQL text
};

struct RemoteOperationLedger::Database::Opened {
  Database database;
  Metadata metadata;
};

}  // namespace tw
