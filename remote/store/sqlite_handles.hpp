#pragma once

#include <sqlite3.h>

#include <memory>

namespace tw {

// Owners of SQLite's C handles: a connection is closed, a prepared statement
// finalized, when its owner goes out of scope.
struct SqliteConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct SqliteStatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// SQLite's "another connection holds the database" answers, also as the
// extended codes some calls return.
inline bool sqliteContention(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace tw
