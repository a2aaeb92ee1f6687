#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_coding.hpp"

namespace tw {

// A process-wide, in-memory record of the coordination code's decisions (a
// hint arrived, a pulse was coalesced, a restore was put off…) so that a
// developer can see why work was done or skipped. Milestones outlive routine
// events, memory is bounded and the export is cut to a byte budget. Built in,
// but off in the shipped build: the shared recorder never records.
class DebugFlightRecorder {
 public:
  // Whether the flight export is offered at all.
  static constexpr bool compiled = false;
  static constexpr int64_t maximumCapacity = 384;
  static constexpr std::size_t defaultMaximumBytes = 120000;

  enum class Stage {
    app,
    pulse,
    stamp,
    hint,
    observation,
    membership,
    restore,
    presentation,
    desk,
    settings
  };
  enum class Action {
    request,
    schedule,
    begin,
    coalesce,
    defer,
    cancel,
    complete,
    fail,
    skip,
    phase,
    change,
    settle
  };
  enum class Reason {
    none,
    localHint,
    ucHint,
    remoteHint,
    commitHint,
    menuHint,
    localRead,
    stampChanged,
    stampFailed,
    audit,
    confirmation,
    settling,
    busy,
    editing,
    unreliable,
    incomplete,
    unchanged,
    changed,
    connected,
    disconnected,
    timeout,
    cancelled,
    termination,
    disabled,
    reduceMotion,
    empty,
    stale,
    nativeReadback,
    profile,
    coordinator,
    follower,
    manual,
    refresh,
    forced,
    blocked,
    pending,
    replaced,
    waiting,
    accepted,
    rejected
  };

  static std::string_view rawValue(Stage stage);
  static std::string_view rawValue(Action action);
  static std::string_view rawValue(Reason reason);
  static std::optional<Stage> stageFromRawValue(std::string_view text);
  static std::optional<Action> actionFromRawValue(std::string_view text);
  static std::optional<Reason> reasonFromRawValue(std::string_view text);

  using Clock = std::function<double()>;

  // The process-wide recorder: disabled, full capacity, the system's uptime.
  static DebugFlightRecorder& shared();

  // `capacity` is clamped to [1, 384]. `bundleVersion` is the bundle's
  // "CFBundleVersion", when it has one.
  explicit DebugFlightRecorder(bool enabled, int64_t capacity = maximumCapacity, Clock clock = {},
                               const std::optional<std::string>& bundleVersion = std::nullopt);
  DebugFlightRecorder(const DebugFlightRecorder&) = delete;
  DebugFlightRecorder& operator=(const DebugFlightRecorder&) = delete;

  void record(Stage stage, Action action, std::optional<int64_t> generation = std::nullopt,
              Reason reason = Reason::none, const std::map<std::string, int64_t>& counts = {},
              const std::map<std::string, bool>& flags = {},
              const std::map<std::string, double>& milliseconds = {});

  // The export document, trimmed oldest-first until its compact sorted-key
  // JSON fits `maximumBytes` (clamped to [512, 120000]).
  json::Json snapshot(std::size_t maximumBytes = defaultMaximumBytes) const;
  json::Json summary() const;

  // The build label: the bundle version when it is at most 12 numeric
  // characters, otherwise "0".
  static std::string buildLabel(const std::optional<std::string>& bundleVersion);

  bool enabled() const { return enabled_; }
  int64_t capacity() const { return capacity_; }

 private:
  struct Event {
    int64_t sequence = 0;
    double ms = 0;
    Stage stage{};
    Action action{};
    std::optional<int64_t> generation;
    Reason reason = Reason::none;
    std::vector<std::pair<std::string, int64_t>> counts;
    std::vector<std::pair<std::string, bool>> flags;
    std::vector<std::pair<std::string, double>> milliseconds;
    bool milestone = false;

    json::Json toJson() const;
  };

  static bool isMilestone(Stage stage, Action action);
  void evictOne(bool milestone);
  json::Json document(std::deque<Event>::const_iterator first, std::size_t exported) const;

  const bool enabled_;
  const int64_t capacity_;
  mutable std::mutex lock_;
  const Clock clock_;
  const double started_;
  const double startedAt_;
  const std::string session_;
  const std::string build_;
  int64_t sequence_ = 0;
  std::deque<Event> events_;
  std::size_t milestones_ = 0;  // how many of `events_` are milestones
  int64_t dropped_ = 0;
  double lastMilliseconds_ = 0;
};

}  // namespace tw
