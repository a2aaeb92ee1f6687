#pragma once

#include <map>
#include <optional>
#include <string>

namespace tw {

// Recent DDC values per key (a display's UUID text followed by
// "/brightness" or "/volume"), so that rapid adjustments can start from the
// last accepted value instead of reading the slow bus again. Times are
// seconds of the uptime clock.
//
// It takes no lock: the monitor hardware uses it only inside the jobs of its
// serial control queue, whose order is its only guard.
class MonitorDDCBurst {
 public:
  static constexpr double reuseWindow = 0.35;     // how long an accepted level may be reused
  static constexpr double maximumReadAge = 0.75;  // how old the last real read may be for that
  static constexpr double tolerance = 0.000001;

  struct Value {
    double level = 0;
    double time = 0;
    friend bool operator==(const Value&, const Value&) = default;
  };

  // The monitor accepted `level` for `key` at `at`.
  void record(const std::string& key, double level, double at);
  // The monitor was really read at `at`, showing `level` when the read
  // answered. True when that level differs from the accepted one by more than
  // the tolerance (someone else changed the monitor): the accepted value is
  // then dropped.
  bool observed(const std::string& key, std::optional<double> level, double at);
  // The accepted level, when it and the last real read are both recent at `at`.
  std::optional<double> level(const std::string& key, double at) const;
  // Forgets the key; its accepted level, if any.
  std::optional<double> take(const std::string& key);
  void discard();

  const std::map<std::string, Value>& accepted() const { return accepted_; }
  const std::map<std::string, double>& actualReads() const { return actualReads_; }

 private:
  std::map<std::string, Value> accepted_;
  std::map<std::string, double> actualReads_;
};

}  // namespace tw
