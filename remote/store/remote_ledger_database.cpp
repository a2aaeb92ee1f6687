#include "remote/store/remote_ledger_database.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/runtime/crypto/random.hpp"
#include "remote/store/remote_ledger_sql.hpp"

namespace tw {
namespace {

using LedgerDatabase = RemoteOperationLedger::Database;

Unexpected<RemoteError> databaseFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

Unexpected<RemoteError> sqliteFailure(int code, LedgerDatabase::OnContention contention) {
  if (sqliteContention(code) && contention == LedgerDatabase::OnContention::busy) {
    return databaseFailure(RemoteFailure::busy);
  }
  return databaseFailure(RemoteFailure::storage);
}

std::string_view textColumn(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return {text, static_cast<size_t>(sqlite3_column_bytes(statement, column))};
}

// A blob column of exactly 32 bytes.
std::optional<RemoteOperationLedger::Bytes32> bytes32Column(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) != SQLITE_BLOB || sqlite3_column_bytes(statement, column) != 32) {
    return std::nullopt;
  }
  RemoteOperationLedger::Bytes32 out{};
  std::memcpy(out.data(), sqlite3_column_blob(statement, column), out.size());
  return out;
}

std::optional<int64_t> integerColumn(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

bool zeroOrOne(const std::optional<int64_t>& value) { return value == 0 || value == 1; }

}  // namespace

LedgerDatabase::Statement::~Statement() {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Expected<LedgerDatabase::Opened, RemoteError> LedgerDatabase::open(const std::string& path, bool create) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return databaseFailure(RemoteFailure::storage);
  std::string real(resolved);
  std::free(resolved);

  // The file exists already (it was created exclusively with its final
  // mode), so the connection never creates one and never follows a link.
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(real.c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  Database db{SqliteConnection(raw), std::move(real)};
  if (opened != SQLITE_OK) return databaseFailure(RemoteFailure::storage);
  // The file the connection holds is the one at its path now, right after
  // opening, while the owner lock keeps every other ledger call away.
  const auto identity = identityAt(db.path_);
  if (!identity) return databaseFailure(RemoteFailure::storage);
  db.file_ = *identity;
  sqlite3_busy_timeout(raw, 100);
  if (auto pragmas = db.exec(ledger_sql::kConnectionPragmas); !pragmas) return Unexpected{pragmas.error()};
  if (create) {
    if (auto created = db.createSchema(); !created) return Unexpected{created.error()};
  }
  auto metadata = db.checkedMetadata();
  if (!metadata) return Unexpected{metadata.error()};
  return Opened{std::move(db), *metadata};
}

Expected<RemoteOperationLedger::Metadata, RemoteError> LedgerDatabase::checkedMetadata() {
  // The checks and the metadata read in one transaction: one shared lock and
  // one look for a hot journal, instead of one for each of their statements.
  return checkedMetadataIn("BEGIN", false);
}

Expected<RemoteOperationLedger::Metadata, RemoteError> LedgerDatabase::checkedMetadataForWrite() {
  return checkedMetadataIn("BEGIN IMMEDIATE", true);
}

Expected<RemoteOperationLedger::Metadata, RemoteError> LedgerDatabase::checkedMetadataIn(const char* begin,
                                                                                       bool keepOpen) {
  if (auto begun = exec(begin); !begun) {
    rollback();
    return Unexpected{begun.error()};
  }
  Expected<Metadata, RemoteError> metadata = Unexpected{RemoteError(RemoteFailure::storage)};
  auto verified = verifySchema();
  if (verified) {
    metadata = this->metadata();
    if (!metadata) verified = Unexpected{metadata.error()};
  }
  if (verified && !keepOpen) verified = exec("COMMIT");
  if (!verified) {
    rollback();
    return Unexpected{verified.error()};
  }
  writeOpen_ = keepOpen;
  return metadata;
}

std::optional<LedgerDatabase::FileIdentity> LedgerDatabase::identityAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

bool LedgerDatabase::opens(const std::string& path) const {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const bool samePath = path_ == resolved;
  std::free(resolved);
  return samePath && identityAt(path_) == file_;
}

bool LedgerDatabase::idle() const { return sqlite3_get_autocommit(handle_.get()) != 0; }

Expected<void, RemoteError> LedgerDatabase::createSchema() {
  const auto id = platform::crypto::randomBytes(32);
  if (!id) return databaseFailure(RemoteFailure::storage);
  return immediate([&]() -> Expected<void, RemoteError> {
    for (const char* sql : {ledger_sql::kCreateOperations, ledger_sql::kCreateMetadata, ledger_sql::kStampHeader}) {
      if (auto done = exec(sql); !done) return done;
    }
    auto insert = statement(ledger_sql::kInsertMetadata);
    if (!insert) return Unexpected{insert.error()};
    if (auto bound = bind(insert->get(), 1, *id); !bound) return bound;
    return run(insert->get(), OnContention::storage);
  });
}

Expected<void, RemoteError> LedgerDatabase::verifySchema() {
  auto schema = statement(ledger_sql::kReadSchema);
  if (!schema) return Unexpected{schema.error()};
  for (const auto& [name, sql] :
       {std::pair<std::string_view, std::string_view>{"metadata", ledger_sql::kCreateMetadata},
        {"operations", ledger_sql::kCreateOperations}}) {
    const auto more = step(schema->get(), OnContention::storage);
    if (!more) return Unexpected{more.error()};
    if (!*more || textColumn(schema->get(), 0) != name || textColumn(schema->get(), 1) != sql) {
      return databaseFailure(RemoteFailure::storage);
    }
  }
  const auto end = step(schema->get(), OnContention::storage);
  if (!end) return Unexpected{end.error()};
  if (*end) return databaseFailure(RemoteFailure::storage);

  const auto applicationId = singleInteger("PRAGMA application_id");
  if (!applicationId) return Unexpected{applicationId.error()};
  if (*applicationId != ledger_sql::kApplicationId) return databaseFailure(RemoteFailure::storage);
  const auto userVersion = singleInteger("PRAGMA user_version");
  if (!userVersion) return Unexpected{userVersion.error()};
  if (*userVersion != ledger_sql::kUserVersion) return databaseFailure(RemoteFailure::storage);
  return {};
}

Expected<void, RemoteError> LedgerDatabase::exec(const char* sql) {
  const int code = sqlite3_exec(handle_.get(), sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return sqliteFailure(code, OnContention::busy);
  return {};
}

Expected<LedgerDatabase::Statement, RemoteError> LedgerDatabase::statement(const char* sql) {
  for (const auto& [text, prepared] : prepared_) {
    if (text == sql) return Statement(prepared.get());
  }
  sqlite3_stmt* raw = nullptr;
  const int code = sqlite3_prepare_v2(handle_.get(), sql, -1, &raw, nullptr);
  SqliteStatement prepared(raw);
  if (code != SQLITE_OK || !prepared) return sqliteFailure(code, OnContention::busy);
  prepared_.emplace_back(sql, std::move(prepared));
  return Statement(raw);
}

Expected<void, RemoteError> LedgerDatabase::bind(sqlite3_stmt* statement, int index, std::span<const uint8_t> bytes) {
  const int code = sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) return sqliteFailure(code, OnContention::busy);
  return {};
}

Expected<void, RemoteError> LedgerDatabase::bind(sqlite3_stmt* statement, int index, int64_t value) {
  const int code = sqlite3_bind_int64(statement, index, value);
  if (code != SQLITE_OK) return sqliteFailure(code, OnContention::busy);
  return {};
}

Expected<bool, RemoteError> LedgerDatabase::step(sqlite3_stmt* statement, OnContention contention) {
  const int code = sqlite3_step(statement);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return sqliteFailure(code, contention);
}

Expected<void, RemoteError> LedgerDatabase::run(sqlite3_stmt* statement, OnContention contention) {
  const auto stepped = step(statement, contention);
  if (!stepped) return Unexpected{stepped.error()};
  if (*stepped) return databaseFailure(RemoteFailure::storage);
  return {};
}

Expected<std::optional<RemoteOperationLedger::Row>, RemoteError> LedgerDatabase::row(std::span<const uint8_t> peer,
                                                                                     std::span<const uint8_t> key) {
  auto select = statement(ledger_sql::kReadOperation);
  if (!select) return Unexpected{select.error()};
  if (auto bound = bind(select->get(), 1, peer); !bound) return Unexpected{bound.error()};
  if (auto bound = bind(select->get(), 2, key); !bound) return Unexpected{bound.error()};
  const auto found = step(select->get(), OnContention::busy);
  if (!found) return Unexpected{found.error()};
  if (!*found) return std::optional<Row>();

  const auto tag = bytes32Column(select->get(), 0);
  const auto scheme = integerColumn(select->get(), 1);
  const auto state = integerColumn(select->get(), 2);
  if (!tag || (scheme != 1 && scheme != 2) || !zeroOrOne(state)) return databaseFailure(RemoteFailure::storage);
  const auto more = step(select->get(), OnContention::busy);
  if (!more) return Unexpected{more.error()};
  if (*more) return databaseFailure(RemoteFailure::storage);
  return std::optional<Row>(Row{*tag, *scheme, *state});
}

Expected<void, RemoteError> LedgerDatabase::insertOperation(std::span<const uint8_t> peer, std::span<const uint8_t> key,
                                                            std::span<const uint8_t> payloadTag, int64_t tagScheme,
                                                            int64_t state) {
  auto insert = statement(ledger_sql::kInsertOperation);
  if (!insert) return Unexpected{insert.error()};
  sqlite3_stmt* s = insert->get();
  for (const auto& bound :
       {bind(s, 1, peer), bind(s, 2, key), bind(s, 3, payloadTag), bind(s, 4, tagScheme), bind(s, 5, state)}) {
    if (!bound) return bound;
  }
  return run(s, OnContention::busy);
}

Expected<RemoteOperationLedger::Metadata, RemoteError> LedgerDatabase::metadata() {
  auto select = statement(ledger_sql::kReadMetadata);
  if (!select) return Unexpected{select.error()};
  const auto found = step(select->get(), OnContention::storage);
  if (!found) return Unexpected{found.error()};
  if (!*found) return databaseFailure(RemoteFailure::storage);

  sqlite3_stmt* s = select->get();
  const auto id = bytes32Column(s, 0);
  const auto version = integerColumn(s, 1);
  const auto ready = integerColumn(s, 2);
  const auto retired = integerColumn(s, 3);
  const auto hadLegacy = integerColumn(s, 4);
  const auto legacyCount = integerColumn(s, 5);
  const auto legacyHash = bytes32Column(s, 6);
  const bool legacyConsistent =
      (hadLegacy == 0 && legacyCount == -1) || (hadLegacy == 1 && legacyCount && *legacyCount >= 0);
  if (!id || version != 2 || !zeroOrOne(ready) || !zeroOrOne(retired) || !legacyConsistent || !legacyHash) {
    return databaseFailure(RemoteFailure::storage);
  }
  const auto more = step(s, OnContention::storage);
  if (!more) return Unexpected{more.error()};
  if (*more) return databaseFailure(RemoteFailure::storage);
  return Metadata{*id, *ready == 1, *retired == 1, *hadLegacy == 1, *legacyCount, *legacyHash};
}

Expected<int64_t, RemoteError> LedgerDatabase::operationCount() { return singleInteger(ledger_sql::kCountOperations); }

// One integer from a statement that gives exactly one row of one column.
Expected<int64_t, RemoteError> LedgerDatabase::singleInteger(const char* sql) {
  auto select = statement(sql);
  if (!select) return Unexpected{select.error()};
  const auto found = step(select->get(), OnContention::storage);
  if (!found) return Unexpected{found.error()};
  const auto value = *found ? integerColumn(select->get(), 0) : std::nullopt;
  if (!value) return databaseFailure(RemoteFailure::storage);
  const auto more = step(select->get(), OnContention::storage);
  if (!more) return Unexpected{more.error()};
  if (*more) return databaseFailure(RemoteFailure::storage);
  return *value;
}

Expected<void, RemoteError> LedgerDatabase::immediate(const std::function<Expected<void, RemoteError>()>& work) {
  if (writeOpen_) {
    writeOpen_ = false;
  } else if (auto begun = exec("BEGIN IMMEDIATE"); !begun) {
    rollback();
    return begun;
  }
  auto done = work();
  if (done) done = exec("COMMIT");
  if (!done) rollback();
  return done;
}

void LedgerDatabase::rollback() {
  writeOpen_ = false;
  sqlite3_exec(handle_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace tw
