#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/canonical_text.hpp"
#include "base/json_coding.hpp"
#include "model/display_metadata.hpp"
#include "model/screen.hpp"

namespace tw {

// What the system remembers about displays whose Mac cannot describe them.
// The snapshots of such Macs carry generic names and no hardware; the catalog
// keeps, per screen key, the last real display and Mac names, the hardware
// and the main-display flag seen while the facts were known, and fills them
// back in. It travels between Macs inside the shared desk, so every name in
// it is outside text.
//
// Entries are only ever added or updated, never removed, also for a display
// gone for good: one screen key's few facts cost little, and a display may
// come back.
struct DisplayMetadataCatalog {
  static constexpr char fileName[] = "display-metadata.json";

  CanonicalTextMap<DisplayMetadata> displays;  // by screen key (Screen::id)

  // True for a name that is empty once white space and line breaks are
  // trimmed from both ends, or that is exactly one of the generic display
  // names. A name with spaces around a generic name is a real name.
  static bool isDisplayPlaceholder(std::string_view name);
  // The same for a Mac name and the generic Mac name.
  static bool isMacPlaceholder(std::string_view name);
  // The name a display goes by under `aliases` (by physical identifier): its
  // alias trimmed, unless that is blank, or a generic name standing in front
  // of an unregistered monitor's real name; else the display's own name.
  static std::string displayName(const Screen& screen, const std::map<std::string, std::string>& aliases);

  // The catalog in `display-metadata.json` of `directory`; the empty catalog
  // when the file is missing, unreadable or does not decode.
  static DisplayMetadataCatalog load(const std::string& directory);
  // Writes the catalog there atomically as compact JSON. A failure leaves the
  // previous file as it was and is reported to no one: the catalog is a
  // convenience that the next observation rebuilds.
  void save(const std::string& directory) const;

  // Updates the entries of the screens, in list order, so a screen listed
  // twice wins field by field with its later occurrence. Placeholder names
  // never replace remembered ones, a main-display flag counts only from a
  // screen its helper served, and an absent hardware record erases nothing.
  void remember(const std::vector<Screen>& screens);

  // The one real Mac name remembered for the screens of `device`; absent
  // when there is none or the entries disagree.
  std::optional<std::string> macName(std::string_view device) const;

  // The screen with remembered facts filled in. A screen its helper served
  // comes back unchanged: live facts always win.
  Screen enriching(const Screen& screen) const;

  friend bool operator==(const DisplayMetadataCatalog& a, const DisplayMetadataCatalog& b) {
    return canonicallyEqual(a.displays, b.displays);
  }

  static DisplayMetadataCatalog fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
