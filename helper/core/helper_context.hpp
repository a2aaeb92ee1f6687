#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// The two values a helper process fixes at start and every mode reads: where
// its executable lies, and the root bundle identifier of the application that
// contains it (absent for a helper outside any application of this product).
// Nothing else of a helper outlives one request in memory.
struct HelperContext {
  std::filesystem::path helperExecutable;
  std::optional<std::string> updateRootID;

  // The running helper. Its location comes from the kernel, never from the
  // first argument, which whoever starts the helper chooses freely: a helper
  // started under another name or through a link still finds its own bundle,
  // and a copy elsewhere cannot claim one.
  static HelperContext current();

  // The helper executable at `executable` (resolved through links).
  static HelperContext at(const std::filesystem::path& executable);

  // Whether an update of the application drains its helpers now: the update
  // gate of the root found at start, without reading the bundle again. Always
  // false outside an application.
  bool updateBlocked() const;
};

}  // namespace tw
