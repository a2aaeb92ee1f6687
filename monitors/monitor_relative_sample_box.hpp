#pragma once

#include <mutex>
#include <optional>

#include "monitors/monitor_relative_sample.hpp"

namespace tw {

// One sample behind its own lock, shared (by std::shared_ptr) between the
// hardware queue that records it and the main thread that reads it.
class MonitorRelativeSampleBox {
 public:
  void record(const MonitorRelativeSample& sample);
  std::optional<MonitorRelativeSample> value() const;

 private:
  mutable std::mutex lock_;
  std::optional<MonitorRelativeSample> sample_;
};

}  // namespace tw
