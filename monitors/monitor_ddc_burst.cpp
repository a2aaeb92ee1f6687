#include "monitors/monitor_ddc_burst.hpp"

#include <cmath>

namespace tw {

void MonitorDDCBurst::record(const std::string& key, double level, double at) { accepted_[key] = {level, at}; }

bool MonitorDDCBurst::observed(const std::string& key, std::optional<double> level, double at) {
  actualReads_[key] = at;
  if (!level) return false;
  const auto accepted = accepted_.find(key);
  if (accepted == accepted_.end() || !(std::abs(accepted->second.level - *level) > tolerance)) return false;
  accepted_.erase(accepted);
  return true;
}

std::optional<double> MonitorDDCBurst::level(const std::string& key, double at) const {
  const auto accepted = accepted_.find(key);
  const auto read = actualReads_.find(key);
  if (accepted == accepted_.end() || read == actualReads_.end()) return std::nullopt;
  const double acceptedAge = at - accepted->second.time;
  const double readAge = at - read->second;
  if (!(acceptedAge >= 0 && acceptedAge < reuseWindow)) return std::nullopt;
  if (!(readAge >= 0 && readAge < maximumReadAge)) return std::nullopt;
  return accepted->second.level;
}

std::optional<double> MonitorDDCBurst::take(const std::string& key) {
  actualReads_.erase(key);
  const auto accepted = accepted_.find(key);
  if (accepted == accepted_.end()) return std::nullopt;
  const double level = accepted->second.level;
  accepted_.erase(accepted);
  return level;
}

void MonitorDDCBurst::discard() {
  accepted_.clear();
  actualReads_.clear();
}

}  // namespace tw
