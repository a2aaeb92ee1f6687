#pragma once

#include <map>
#include <optional>
#include <string>

namespace tw {

// The unfinished parts of interrupted brightness ramps, per display (its
// UUID text), handed on to the next change of the same display.
class MonitorBrightnessCarry {
 public:
  struct Value {
    double remaining = 0;              // a signed level difference
    std::optional<double> startedAt;   // the uptime at which the interrupted ramp started
    friend bool operator==(const Value&, const Value&) = default;
  };

  // The key's remainder (0 when none), forgetting it.
  double take(const std::string& key);
  // The key's whole value (remaining 0, no start, when none), forgetting it.
  Value takeTransition(const std::string& key);
  void record(const std::string& key, double remaining, std::optional<double> startedAt);
  void discard(const std::string& key);
  void reset();

  const std::map<std::string, Value>& pending() const { return pending_; }

 private:
  std::map<std::string, Value> pending_;
};

}  // namespace tw
