// The compare-and-set write of callers other than the person at the desk
// (local agents and remote controllers): it writes only while the display
// still shows the level the caller saw.

#include <qcoro/qcorofuture.h>

#include <cmath>

#include "base/uuid_text.hpp"
#include "monitors/monitor_hardware.hpp"

namespace tw {

namespace {

constexpr double kRemoteCompareTolerance = 0.000001;

// Callers send UUID texts in lower case, the wire form, while rows carry the
// platform's upper-case text: both compare as parsed UUIDs.
std::string comparableDisplayID(const std::string& text) { return upperCaseUuid(text).value_or(text); }

}  // namespace

QCoro::Task<Expected<double, MonitorError>> MonitorHardware::remoteWrite(std::string id, double expected,
                                                                         double desired, bool volume,
                                                                         std::vector<Display> displays,
                                                                         Admission admission) {
  auto job = queue_.run([this, id = std::move(id), expected, desired, volume, displays = std::move(displays),
                         admission = std::move(admission)] {
    return remoteWriteNow(id, expected, desired, volume, displays, admission);
  });
  auto result = co_await job;
  co_return result;
}

Expected<double, MonitorError> MonitorHardware::remoteWriteNow(const std::string& id, double expected, double desired,
                                                               bool volume, const std::vector<Display>& displays,
                                                               const Admission& admission) {
  const Admission admit = admission ? admission : Admission([]() -> Expected<void, MonitorError> { return {}; });
  if (auto admitted = admit(); !admitted) return Unexpected{admitted.error()};

  const auto rows = readNow(displays);
  const std::string wanted = comparableDisplayID(id);
  const MonitorControlState* row = nullptr;
  for (const auto& candidate : rows) {
    if (comparableDisplayID(candidate.id) == wanted) {
      row = &candidate;
      break;
    }
  }
  const std::optional<double> current = !row ? std::nullopt : volume ? row->volume : std::optional(row->brightness);
  if (!current || !(std::fabs(*current - expected) <= kRemoteCompareTolerance)) {
    return Unexpected{MonitorError(QuorvaneError("모니터의 현재 값이 변경되었습니다."))};
  }

  if (auto admitted = admit(); !admitted) return Unexpected{admitted.error()};
  // The row's own id keys the endpoint and the caches.
  return writeNow(row->id, desired, volume, /*verify=*/true, std::nullopt, 0, std::nullopt, admit, expected);
}

}  // namespace tw
