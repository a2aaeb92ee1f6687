#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

class Transaction;

// How far the simulated Mac's clocks are ahead of the real ones (clock.json).
struct ClockOffsets {
  int64_t wallNs = 0;
  int64_t uptimeNs = 0;
  int64_t continuousNs = 0;
};

// The clock of one simulated Mac: CLOCK_REALTIME, CLOCK_MONOTONIC and
// CLOCK_BOOTTIME plus the offsets in its clock.json. The file is re-read
// whenever its stamp changes, so an advance written by any process is seen by
// the next reading in every other. Without a readable clock.json the offsets
// are the last ones read (none at first). Safe to use from any thread.
class SimClock final : public Clock {
 public:
  explicit SimClock(std::optional<SimHome> home) : home_(std::move(home)) {}

  Nanoseconds wallNow() const override;
  Nanoseconds uptime() const override;
  Nanoseconds continuous() const override;

  ClockOffsets offsets() const;

 private:
  std::optional<SimHome> home_;
  mutable std::mutex mutex_;
  mutable std::optional<FileStamp> stamp_;
  mutable ClockOffsets cached_;
};

enum class ClockStep {
  all,         // time passes: wall, uptime and continuous time
  wallOnly,    // the date is changed: wall time alone
  uptimeOnly,  // the monotonic clocks alone (uptime and continuous time)
};

// A clock.json with no offsets.
json::Json initialClockDocument();

// Moves the Mac's clocks forward by `step` (not negative) in `transaction`.
// The last 64 changes of the wall offset are kept in `history`.
Expected<void> advanceClock(Transaction& transaction, std::chrono::nanoseconds step, ClockStep which);

}  // namespace tw::platform::sim
