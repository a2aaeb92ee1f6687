#pragma once

namespace tw {

// Points inside the ledger's work where a test program can stop it, to show
// that a crash there loses and corrupts nothing. Only test programs set them;
// nothing else in the system does, and nothing reads them from outside.
struct RemoteLedgerTestHooks {
  // In reserve, after the new row was inserted and before its transaction
  // commits.
  static inline void (*beforeReserveCommit)() = nullptr;
};

}  // namespace tw
