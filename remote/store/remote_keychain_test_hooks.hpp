#pragma once

namespace tw {

// Points inside the keychain store's work where a test can hold it, to show
// what another writer meanwhile does to it. Only tests set them; nothing
// else in the system does, and nothing reads them from outside.
struct RemoteKeychainTestHooks {
  // In save, on its detached task, after the pending tag was written and
  // before the store lock is taken.
  static inline void (*saveAfterPendingTag)() = nullptr;
};

}  // namespace tw
