#pragma once

#include <string_view>

namespace tw {

// What the system remembers about displays whose Mac cannot describe them.
// The snapshots of such Macs carry generic names; the placeholder tests tell
// those generic names apart from names a person or a panel gave.
struct DisplayMetadataCatalog {
  // True for a name that is empty once white space and line breaks are
  // trimmed from both ends, or that is exactly one of the generic display
  // names. A name with spaces around a generic name is a real name.
  static bool isDisplayPlaceholder(std::string_view name);
};

}  // namespace tw
