#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

// One open connection to the store's database, used by one call only and
// closed when the object goes. SQLite's busy and locked answers become `busy`
// where they mean that another call holds the operations, and `storage`
// where a check could not be made; every other failure is `storage`.
class RemoteOperationLedger::Database {
 public:
  // Whether a step's busy or locked answer is contention (`busy`) or a
  // check that could not be made (`storage`).
  enum class OnContention { busy, storage };

  // Opens the database file at `path` (which must exist), creating the
  // schema when `create` is set, verifies the schema and the header and reads
  // the metadata.
  struct Opened;
  static Expected<Opened, RemoteError> open(const std::string& path, bool create);

  // SQL text, several statements allowed.
  Expected<void, RemoteError> exec(const char* sql);
  Expected<SqliteStatement, RemoteError> statement(const char* sql);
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
  explicit Database(SqliteConnection handle) : handle_(std::move(handle)) {}

  Expected<void, RemoteError> createSchema();
  Expected<void, RemoteError> verifySchema();
  Expected<int64_t, RemoteError> singleInteger(const char* sql);

  SqliteConnection handle_;
};

struct RemoteOperationLedger::Database::Opened {
  Database database;
  Metadata metadata;
};

}  // namespace tw
