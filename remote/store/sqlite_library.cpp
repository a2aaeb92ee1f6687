#include "remote/store/sqlite_library.hpp"

#include <sqlite3.h>

#include <mutex>

namespace tw {

void prepareSqliteLibrary() {
  static std::once_flag prepared;
  std::call_once(prepared, [] {
    // No memory statistics: nothing in the system reads them (no heap limit,
    // no usage report), and keeping them takes a process-wide mutex around
    // every allocation of every connection, a fifth of the work of a ledger
    // call. SQLite refuses the setting (SQLITE_MISUSE) once it is running,
    // which leaves its defaults in place and is harmless.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

}  // namespace tw
