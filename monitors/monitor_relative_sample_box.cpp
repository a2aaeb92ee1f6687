#include "monitors/monitor_relative_sample_box.hpp"

namespace tw {

void MonitorRelativeSampleBox::record(const MonitorRelativeSample& sample) {
  std::lock_guard guard(lock_);
  sample_ = sample;
}

std::optional<MonitorRelativeSample> MonitorRelativeSampleBox::value() const {
  std::lock_guard guard(lock_);
  return sample_;
}

}  // namespace tw
