#include "platform/sim/state/sim_clock.hpp"

#include <time.h>

#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

constexpr size_t kHistoryLength = 64;

int64_t now(clockid_t id) {
  struct timespec ts {};
  ::clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::optional<ClockOffsets> decodeOffsets(const json::Json& document) {
  try {
    return ClockOffsets{json::required<int64_t>(document, "wallOffsetNs"),
                        json::required<int64_t>(document, "uptimeOffsetNs"),
                        json::required<int64_t>(document, "continuousOffsetNs")};
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

ClockOffsets SimClock::offsets() const {
  if (!home_) return {};
  const std::string path = home_->path("clock.json");
  std::lock_guard lock(mutex_);
  const auto stamp = stampOf(path);
  if (!stamp || *stamp == stamp_) return cached_;
  FileStamp readStamp;
  if (auto document = readStateFile(path, &readStamp)) {
    if (auto offsets = decodeOffsets(*document)) {
      cached_ = *offsets;
      stamp_ = readStamp;
    }
  }
  return cached_;
}

Clock::Nanoseconds SimClock::wallNow() const { return Nanoseconds(now(CLOCK_REALTIME) + offsets().wallNs); }
Clock::Nanoseconds SimClock::uptime() const { return Nanoseconds(now(CLOCK_MONOTONIC) + offsets().uptimeNs); }
Clock::Nanoseconds SimClock::continuous() const { return Nanoseconds(now(CLOCK_BOOTTIME) + offsets().continuousNs); }

json::Json initialClockDocument() {
  return {{"schema", kStateSchema}, {"generation", 0},         {"wallOffsetNs", 0},
          {"uptimeOffsetNs", 0},    {"continuousOffsetNs", 0}, {"history", json::Json::array()}};
}

Expected<void> advanceClock(Transaction& transaction, std::chrono::nanoseconds step, ClockStep which) {
  if (step.count() < 0) return Unexpected{std::string("the clock only moves forward")};
  auto document = transaction.edit("clock");
  if (!document) return Unexpected{document.error()};
  auto& clock = **document;
  auto offsets = decodeOffsets(clock);
  if (!offsets) return Unexpected{std::string("clock.json: the offsets must be integers")};
  if (which != ClockStep::uptimeOnly) offsets->wallNs += step.count();
  if (which != ClockStep::wallOnly) {
    offsets->uptimeNs += step.count();
    offsets->continuousNs += step.count();
  }
  clock["wallOffsetNs"] = offsets->wallNs;
  clock["uptimeOffsetNs"] = offsets->uptimeNs;
  clock["continuousOffsetNs"] = offsets->continuousNs;
  if (which != ClockStep::uptimeOnly) {
    auto& history = clock["history"];
    if (!history.is_array()) history = json::Json::array();
    history.push_back({{"atRealWallNs", now(CLOCK_REALTIME)}, {"wallOffsetNs", offsets->wallNs}});
    while (history.size() > kHistoryLength) history.erase(history.begin());
  }
  return {};
}

}  // namespace tw::platform::sim

namespace tw::platform {

const Clock& Clock::system() {
  // Every process of a simulated Mac reads the same offsets, so a test can
  // move time for the helper, its watchdog and the controller at once.
  static const sim::SimClock clock(sim::SimHome::ofThisProcess());
  return clock;
}

}  // namespace tw::platform
