#pragma once

#include <cstdint>
#include <chrono>
#include <functional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// The download's progress lines, {"state":"downloading","percent":P}: the
// integer 0 first, then done × 100 ÷ total at most every 250 ms of uptime
// while bytes arrive and below 100, and the integer 100 only once every
// check has passed. `write` takes one line with its line feed.
class StageProgress {
 public:
  using LineWriter = std::function<bool(const std::string& line)>;

  static constexpr std::chrono::milliseconds interval{250};
  static constexpr char reportFailed[] = "cannot report download progress";

  StageProgress(int64_t total, LineWriter write, const platform::Clock& clock);

  Expected<void> started();
  // Counts a piece of the body and writes a line when the pacing allows.
  Expected<void> received(size_t bytes);
  Expected<void> finished();

  // Begins the pacing now (the moment the body starts to stream).
  void beginPacing();

 private:
  Expected<void> line(const std::string& percent);

  int64_t total_;
  int64_t done_ = 0;
  LineWriter write_;
  const platform::Clock* clock_;
  platform::Clock::Nanoseconds last_{};
};

}  // namespace tw
