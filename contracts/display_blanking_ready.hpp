#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "contracts/display_blanking_lease.hpp"

namespace tw {

// The blanking child's report to its parent, one JSON line with the keys in
// the order ok, error, leases: the displays it holds black, or why it holds
// none (`error`, a user-facing message).
struct DisplayBlankingReady {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::vector<DisplayBlankingLease>> leases;

  friend bool operator==(const DisplayBlankingReady&, const DisplayBlankingReady&) = default;

  static DisplayBlankingReady fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
