#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "desk/display_identity_catalog.hpp"
#include "model/display_metadata_catalog.hpp"
#include "model/profile.hpp"
#include "model/screen.hpp"

namespace tw {

// What one Mac offers the others: its stored desk and what it remembers
// about the displays.
struct SharedDesk {
  std::string deviceID;
  std::string revision;  // "empty", or the stored profile's SHA-256 in hexadecimal
  std::optional<Profile> profile;
  std::vector<Screen> records;
  DisplayMetadataCatalog metadata;
  DisplayIdentityCatalog identities;
  std::optional<std::vector<std::string>> capabilities;  // absent: none
  std::optional<std::string> layoutRestoreID;

  static SharedDesk fromJson(const json::Json& j, DateForm form);
  json::Json toJson(DateForm form) const;
};

}  // namespace tw
