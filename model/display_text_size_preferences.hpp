#pragma once

#include <optional>
#include <string>

#include "base/canonical_text.hpp"
#include "base/json_coding.hpp"

namespace tw {

// The user's one text-size choice for a desk: a physical size every display
// should show, and the displays held out of it with the mode each keeps.
struct DisplayTextSizePreferences {
  // Millimetres of panel per point of desktop; absent until the user picks a size.
  std::optional<double> targetMMPerPoint;
  // Preference keys of the displays that keep a mode of their own.
  CanonicalTextSet individualDisplayIDs;
  // Mode key kept by each held-out display, by preference key. An entry counts
  // only while its key is also in `individualDisplayIDs`.
  CanonicalTextMap<std::string> individualModeKeys;

  // Texts compare under canonical equivalence.
  friend bool operator==(const DisplayTextSizePreferences& a, const DisplayTextSizePreferences& b);

  // Missing or null members read as no target, the empty set and the empty map.
  static DisplayTextSizePreferences fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
