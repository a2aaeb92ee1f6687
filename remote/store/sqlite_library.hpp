#pragma once

namespace tw {

// Sets SQLite up for this process, once, before the first connection of the
// operation ledger: every ledger call opens, checks and closes a connection
// of its own, so what SQLite does per connection and per allocation is paid
// on every call. Safe to call from any thread and any number of times; once
// some other code has started SQLite, its settings stay as they are.
void prepareSqliteLibrary();

}  // namespace tw
