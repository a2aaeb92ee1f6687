#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/canonical_text.hpp"
#include "base/json_coding.hpp"
#include "desk/shared_names_edit.hpp"
#include "desk/shared_settings_edit.hpp"
#include "model/screen.hpp"

namespace tw {

// One requested change of the shared desk, made against the coordinator's
// revision `baseRevision`. The record checks no content; admission does.
struct DeskEdit {
  std::string id;  // UUID text; the job file is named after it
  std::string baseRevision;
  std::vector<Screen> screens;
  CanonicalTextMap<std::string> aliases;  // wanted names by physical monitor identifier
  std::optional<std::string> intent;      // absent: an arrangement edit
  std::optional<std::string> observationFingerprint;
  std::optional<std::string> oldPhysicalID;
  std::optional<std::string> newPhysicalID;
  std::optional<std::vector<Screen>> deferredEdits;
  std::optional<SharedSettingsEdit> settings;  // of a "settings" edit
  std::optional<SharedNamesEdit> names;        // of a "names" edit

  // Lists compare in order; `aliases` as entries under canonical equivalence.
  friend bool operator==(const DeskEdit& a, const DeskEdit& b);

  static DeskEdit fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
