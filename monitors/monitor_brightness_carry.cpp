#include "monitors/monitor_brightness_carry.hpp"

namespace tw {

double MonitorBrightnessCarry::take(const std::string& key) { return takeTransition(key).remaining; }

MonitorBrightnessCarry::Value MonitorBrightnessCarry::takeTransition(const std::string& key) {
  const auto found = pending_.find(key);
  if (found == pending_.end()) return {};
  const Value value = found->second;
  pending_.erase(found);
  return value;
}

void MonitorBrightnessCarry::record(const std::string& key, double remaining, std::optional<double> startedAt) {
  pending_[key] = {remaining, startedAt};
}

void MonitorBrightnessCarry::discard(const std::string& key) { pending_.erase(key); }

void MonitorBrightnessCarry::reset() { pending_.clear(); }

}  // namespace tw
