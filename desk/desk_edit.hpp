#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "model/screen.hpp"

namespace tw {

// One requested change of the shared desk, made against the coordinator's
// revision `baseRevision`. The record checks no content; admission does.
struct DeskEdit {
  std::string id;  // UUID text; the job file is named after it
  std::string baseRevision;
  std::vector<Screen> screens;
  std::map<std::string, std::string> aliases;
  std::optional<std::string> intent;  // absent: an arrangement edit
  std::optional<std::string> observationFingerprint;
  std::optional<std::string> oldPhysicalID;
  std::optional<std::string> newPhysicalID;
  std::optional<std::vector<Screen>> deferredEdits;
  // The shared-settings and display-names parts, carried as received objects
  // until their own records exist.
  std::optional<json::Json> settings;
  std::optional<json::Json> names;

  friend bool operator==(const DeskEdit& a, const DeskEdit& b);

  static DeskEdit fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
