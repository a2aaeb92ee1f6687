#pragma once

#include <string>

#include "base/json_coding.hpp"

namespace tw {

// One step that a Mac's helper holds and that must later be finished or
// undone there: the Mac's address as helper requests take it (empty for this
// Mac) and the token its helper returned. A layout transaction keeps them in
// "transaction-cleanup.json", a display-settings preview in
// "settings-recovery.json"; the record sits with the settings model, the
// lower of the two.
struct AppliedStep {
  std::string address;
  std::string token;

  friend bool operator==(const AppliedStep&, const AppliedStep&) = default;

  static AppliedStep fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
