#pragma once

#include <cstdint>

namespace tw {

// Points inside the ledger's work where a test program can watch it or stop
// it, to show that a crash there loses and corrupts nothing. Only test
// programs set them; nothing else in the system does, and nothing reads them
// from outside.
struct RemoteLedgerTestHooks {
  // In reserve, after the new row was inserted and before its transaction
  // commits.
  static inline void (*beforeReserveCommit)() = nullptr;
  // In the migration from the older form, right after the ledger directory
  // and the archive slot were exchanged.
  static inline void (*afterLegacySwap)() = nullptr;
  // After each commit of the import from the older form, with the number of
  // entries handled so far.
  static inline void (*legacyImportCommitted)(int64_t entries) = nullptr;
};

}  // namespace tw
