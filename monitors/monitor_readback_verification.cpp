#include "monitors/monitor_readback_verification.hpp"

#include <cmath>

namespace tw {
namespace {

MonitorControlFailure confirmFailure(const char* message, std::optional<double> expected,
                                     std::optional<double> observed) {
  return {"confirm", message, expected, observed, MonitorReadbackVerification::maximumReads, false};
}

}  // namespace

Expected<double, MonitorError> MonitorReadbackVerification::verify(
    std::optional<double> expected, const std::function<Expected<double, MonitorError>()>& read,
    const std::function<void()>& pause, const std::function<bool()>& cancelled) {
  if (cancelled()) return Unexpected{MonitorCancellation{}};
  std::optional<double> observed;
  for (int attempt = 1; attempt <= maximumReads; ++attempt) {
    const auto level = read();
    if (level) {
      if (cancelled()) return Unexpected{MonitorCancellation{}};
      if (!expected || std::abs(*level - *expected) <= tolerance) return *level;
      observed = *level;
      if (attempt == maximumReads) {
        return Unexpected{confirmFailure("모니터의 적용 결과가 달라 현재 값을 다시 읽습니다.", expected, observed)};
      }
    } else if (level.error().cancelled()) {
      return Unexpected{MonitorCancellation{}};
    } else if (attempt == maximumReads) {
      return Unexpected{confirmFailure("모니터의 적용 결과를 확인할 수 없습니다.", expected, observed)};
    }
    pause();
    if (cancelled()) return Unexpected{MonitorCancellation{}};
  }
  return Unexpected{confirmFailure("모니터의 적용 결과를 확인할 수 없습니다.", expected, observed)};
}

}  // namespace tw
