#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/runtime/clock/manual_clock.hpp"

namespace tw::testing {

// The name and the parent of process `pid`, from /proc.
inline std::optional<std::pair<std::string, pid_t>> processNameAndParent(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  char state = 0;
  long parent = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return std::nullopt;
  return std::pair{line.substr(open + 1, close - open - 1), static_cast<pid_t>(parent)};
}

// A process below `ancestor` started as the simulated tool `name` (its link
// in sim-bin/ gives the process that name) that has begun to wait for the
// signal that ends it: a tool that a fault keeps hanging.
inline std::optional<pid_t> hangingTool(const std::string& name, pid_t ancestor = ::getpid()) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string number = entry.path().filename().string();
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(number));
    const auto process = processNameAndParent(pid);
    if (!process || process->first != name) continue;
    bool below = false;
    for (auto parent = process->second; parent > 1 && !below;) {
      below = parent == ancestor;
      const auto up = processNameAndParent(parent);
      parent = up ? up->second : 0;
    }
    if (!below) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string field; std::getline(status, field);) {
      if (field.rfind("SigCgt:", 0) != 0) continue;
      const uint64_t caught = std::stoull(field.substr(7), nullptr, 16);
      if (caught & (uint64_t{1} << (SIGTERM - 1))) return pid;
    }
  }
  return std::nullopt;
}

// A test's clock for code that runs a simulated tool which a fault keeps
// hanging (`fault add program:NAME --hang`): it stands still until the tool
// hangs and the code has read the clock since (so that the run's limit was
// taken before the move), then moves once by `step`, past the limit. Each
// hanging run gets one move, so the runs that follow keep their whole limit
// however slowly the machine goes: time moves in answer to the tool, never
// on a timer.
class HangingToolClock final : public platform::Clock {
 public:
  HangingToolClock(std::string tool, Nanoseconds step)
      : tool_(std::move(tool)), step_(step), mover_([this] { move(); }) {}
  ~HangingToolClock() override {
    stopped_ = true;
    mover_.join();
  }

  Nanoseconds wallNow() const override { return read(&platform::ManualClock::wallNow); }
  Nanoseconds uptime() const override { return read(&platform::ManualClock::uptime); }
  Nanoseconds continuous() const override { return read(&platform::ManualClock::continuous); }
  uint64_t addWaker(Waker wake) const override { return clock_.addWaker(std::move(wake)); }
  void removeWaker(uint64_t id) const override { clock_.removeWaker(id); }

  // How many hanging runs the clock has moved past.
  int moves() const { return moves_; }

 private:
  Nanoseconds read(Nanoseconds (platform::ManualClock::*reading)() const) const {
    ++reads_;
    return (clock_.*reading)();
  }

  // Looks for the hanging tool every millisecond; looking moves nothing.
  void move() {
    std::set<pid_t> movedPast;
    std::optional<uint64_t> readsWhenSeen;
    while (!stopped_) {
      const auto hanging = hangingTool(tool_);
      if (!hanging || movedPast.contains(*hanging)) {
        readsWhenSeen.reset();
      } else if (!readsWhenSeen) {
        readsWhenSeen = reads_.load();
      } else if (reads_.load() != *readsWhenSeen) {
        clock_.advance(step_);
        movedPast.insert(*hanging);
        ++moves_;
        readsWhenSeen.reset();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  const std::string tool_;
  const Nanoseconds step_;
  platform::ManualClock clock_;
  mutable std::atomic<uint64_t> reads_ = 0;
  std::atomic<int> moves_ = 0;
  std::atomic<bool> stopped_ = false;
  std::thread mover_;
};

}  // namespace tw::testing
