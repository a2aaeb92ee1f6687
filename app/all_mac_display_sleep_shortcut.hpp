#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bundle/app_bundle.hpp"

namespace tw {

// The display-off hot key of this Mac (`local`) or of every Mac (`all`).
// This class is the face the application delegate holds; global hot keys
// are not built yet, so it registers nothing. Its members are virtual so
// that the real hot key and tests can stand in. Main thread only.
class AllMacDisplaySleepShortcut {
 public:
  enum class Scope { local, all };

  explicit AllMacDisplaySleepShortcut(Scope scope) : scope_(scope) {}
  virtual ~AllMacDisplaySleepShortcut() = default;
  AllMacDisplaySleepShortcut(const AllMacDisplaySleepShortcut&) = delete;
  AllMacDisplaySleepShortcut& operator=(const AllMacDisplaySleepShortcut&) = delete;

  Scope scope() const { return scope_; }
  virtual bool isRegistered() const { return false; }
  virtual int64_t eventCount() const { return 0; }
  // Unregisters the hot key and drops its action.
  virtual void close() {}

  // Whether this process may own the display-off and rotation hot keys: never
  // in a render or inspection run ("--render", "--inspect" among
  // `arguments`), otherwise only in a controller build of `bundle`.
  static bool allowed(const AppBundle& bundle, const std::vector<std::string>& arguments);

 private:
  const Scope scope_;
};

}  // namespace tw
