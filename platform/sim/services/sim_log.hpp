#pragma once

#include <optional>

#include "platform/mac/services/log.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The unified log of a simulated Mac: each entry is one record of its
// log.jsonl (at, process, pid, tid, subsystem, category, level, message),
// timed by the Mac's own clock, which the `log` program shows. Without a Mac
// (or with an unwritable log) entries are dropped. Safe from any thread: the
// log's lock file orders writers of every process.
class SimLog final : public Log {
 public:
  explicit SimLog(std::optional<SimHome> home) : home_(std::move(home)) {}

  void write(std::string_view subsystem, std::string_view category, LogLevel level, std::string_view message) override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
