#pragma once

#include <set>
#include <string>
#include <vector>

#include "model/screen.hpp"

namespace tw {

// Summaries of an arrangement of screens. Every connected screen counts,
// built-in panels included.
struct ExternalLayout {
  // One text per connected screen: physicalID "|" Screen.id; duplicates collapse.
  static std::set<std::string> topology(const std::vector<Screen>& screens);

  // The monitor identities a topology names: the first non-empty piece of
  // each key split at "|".
  static std::set<std::string> identities(const std::set<std::string>& topology);

  // 64 lower-case hexadecimal digits of the SHA-256 of the connected screens'
  // identities, main-display flags and global frames, independent of list
  // order. Fingerprints are stored and compared across processes, so the
  // text that is hashed never changes.
  static std::string fingerprint(const std::vector<Screen>& screens);

  // The same monitors under the same keys, frames within half a point, and the
  // same main-display flags (disconnected screens included).
  static bool same(const std::vector<Screen>& a, const std::vector<Screen>& b);

  // The unsaved edit `draft`, made against the observation `baseline`,
  // carried onto the newer observation `onto`: one screen per screen of
  // `onto`, in its order. A monitor still under the same key and connection
  // keeps the user's move relative to its new place; one that changed key or
  // connection takes the draft's origin; any other screen is left as observed.
  static std::vector<Screen> rebased(const std::vector<Screen>& draft, const std::vector<Screen>& baseline,
                                     const std::vector<Screen>& onto);
};

}  // namespace tw
