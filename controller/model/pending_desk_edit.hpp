#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "desk/desk_edit.hpp"
#include "model/screen.hpp"

namespace tw {

// The desk edit this Mac sent to the coordinator Mac and still follows,
// stored before the request leaves the Mac so that a restarted model takes the
// follow-up up again. `deferredBaseline` is absent when no deferred display
// edit went with the edit.
struct PendingDeskEdit {
  std::string address;  // the coordinator Mac, as helper requests take it
  DeskEdit edit;
  Date createdAt;
  std::vector<Screen> baseline;
  std::map<std::string, std::string> baselineAliases;
  bool cancelRequested = false;
  std::optional<std::vector<Screen>> deferredBaseline;

  friend bool operator==(const PendingDeskEdit&, const PendingDeskEdit&) = default;

  static PendingDeskEdit fromJson(const json::Json& j, DateForm form);
  json::Json toJson(DateForm form) const;
};

}  // namespace tw
