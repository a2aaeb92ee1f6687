#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bundle/text_tables.hpp"
#include "contracts/display_sleep_result.hpp"

namespace tw {

// The outcome of one display sleep run: one result per addressed Mac in the
// run's order, the direction (true: displays turned off), and the results of
// the compensation that turned Macs back on after a failed run.
struct DisplaySleepReport {
  std::vector<DisplaySleepResult> results;
  bool enabled = true;
  std::vector<DisplaySleepResult> recovery;

  // How many results are `requested`.
  size_t requested() const;

  // The summary shown to the user, in `tables`' language; none when every
  // result is `requested` (whatever the recovery holds).
  std::optional<std::string> failureMessage(const TextTables& tables = TextTables::main()) const;

  friend bool operator==(const DisplaySleepReport&, const DisplaySleepReport&) = default;
};

}  // namespace tw
