#pragma once

#include <vector>

#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "controller/settings/applied_step.hpp"
#include "model/screen.hpp"

namespace tw {

// The record of one saved transaction in "last-save.json": when, its steps,
// and the arrangement before and after. Nothing here writes the file; of what
// it reads, only `after` is used. All four members are required.
struct SaveReceipt {
  Date createdAt;
  std::vector<AppliedStep> steps;
  std::vector<Screen> before;
  std::vector<Screen> after;

  friend bool operator==(const SaveReceipt&, const SaveReceipt&) = default;

  static SaveReceipt fromJson(const json::Json& j, DateForm form);
  json::Json toJson(DateForm form) const;
};

}  // namespace tw
