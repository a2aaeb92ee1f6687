// Relative changes (key presses) applied to the level a display shows now,
// and the read-back that confirms an unverified DDC write.

#include <qcoro/qcorofuture.h>

#include <cmath>

#include "monitors/monitor_hardware.hpp"
#include "monitors/monitor_readback_verification.hpp"
#include "monitors/monitor_relative_baseline_policy.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw {

namespace {

using namespace std::chrono_literals;

constexpr auto kBetweenReadBacks = 40ms;
// An unmute with no level saved by a mute comes back at half.
constexpr double kUnmuteLevel = 0.5;

Unexpected<MonitorError> adjustRefusal(const char* message) { return Unexpected{MonitorError(QuorvaneError(message))}; }

// Within 0 to 1; not a number counts as 0.
double clampedLevel(double level) {
  if (!(level > 0)) return 0;
  return level >= 1 ? 1 : level;
}

}  // namespace

QCoro::Task<Expected<double, MonitorError>> MonitorHardware::adjust(std::string id,
                                                                    std::vector<MonitorAdjustment> changes,
                                                                    bool volume, bool verify,
                                                                    std::optional<MonitorBrightnessInput> transitionInput,
                                                                    BaselineReport baseline) {
  // Taken before the hop, so that input arriving while the job waits in the
  // queue already interrupts the ramp it starts.
  const uint64_t ticket = transitionInput ? transitionInput->ticket : transition_.ticket(id);
  const double startedAt = transitionInput ? transitionInput->startedAt : uptime();
  auto job = queue_.run([this, id = std::move(id), changes = std::move(changes), volume, verify, ticket, startedAt,
                         baseline = std::move(baseline)] {
    auto adjusted = adjustNow(id, changes, volume, verify, ticket, startedAt, baseline);
    if (!adjusted) {
      // The next adjustment starts afresh from a real read, without carry.
      (void)burst_.take(ddcKey(id, volume));
      if (!volume) carry_.discard(id);
    }
    return adjusted;
  });
  auto result = co_await job;
  co_return result;
}

Expected<double, MonitorError> MonitorHardware::adjustNow(const std::string& id,
                                                          const std::vector<MonitorAdjustment>& changes, bool volume,
                                                          bool verify, uint64_t ticket, double startedAt,
                                                          const BaselineReport& baseline) {
  const auto found = endpoints_.find(id);
  if (closed_ || found == endpoints_.end() || !valid(found->second.display)) {
    return adjustRefusal("디스플레이 연결이 변경되었습니다.");
  }
  if (!volume && found->second.method == MonitorBrightnessMethod::software) (void)recoverNativeEndpoint(id);
  const Endpoint endpoint = endpoints_.at(id);
  const bool ddcBrightness = !volume && endpoint.method == MonitorBrightnessMethod::ddc;

  const auto start = startingLevel(endpoint, volume, verify);
  if (!start) return Unexpected{start.error()};
  const double from = *start;

  double level = from;
  double rampStart = startedAt;
  if (ddcBrightness) {
    const auto carried = carry_.takeTransition(id);
    level = clampedLevel(from + (std::isnan(carried.remaining) ? 0 : carried.remaining));
    // A change that continues an interrupted ramp keeps the first ramp's clock.
    if (carried.startedAt && *carried.startedAt < rampStart) rampStart = *carried.startedAt;
  }
  for (const auto& change : changes) {
    if (change.kind == MonitorAdjustment::Kind::delta) {
      level = clampedLevel(level + change.amount);
    } else if (level > 0) {
      unmuted_[id] = level;
      level = 0;
    } else {
      const auto saved = unmuted_.find(id);
      level = saved == unmuted_.end() ? kUnmuteLevel : saved->second;
    }
  }

  if (baseline) {
    const double target =
        ddcBrightness ? static_cast<double>(MonitorDDC::value(level, endpoint.brightnessMax)) / endpoint.brightnessMax
                      : level;
    const auto owned = lastOwnedBrightness_.find(id);
    const bool rebase =
        !volume && MonitorRelativeBaselinePolicy::rebase(
                       from, owned == lastOwnedBrightness_.end() ? std::nullopt : std::optional(owned->second));
    baseline(MonitorRelativeSample{from, target, rebase});
  }

  return writeNow(id, level, volume, verify, ddcBrightness ? std::optional(from) : std::nullopt, ticket, rampStart, {},
                  std::nullopt);
}

Expected<double, MonitorError> MonitorHardware::startingLevel(const Endpoint& endpoint, bool volume, bool verify) {
  const std::string& id = endpoint.display.uuid;
  if (volume || endpoint.method == MonitorBrightnessMethod::ddc) {
    const std::string key = ddcKey(id, volume);
    // Presses in quick succession start from the value the monitor last
    // accepted instead of reading the slow bus again.
    if (!verify) {
      if (const auto recent = burst_.level(key, uptime())) return *recent;
    }
    const auto reading =
        endpoint.service ? ddcRead(*endpoint.service, volume ? MonitorDDC::volumeCode : MonitorDDC::brightnessCode)
                         : std::nullopt;
    if (!reading) return adjustRefusal("모니터의 현재 값을 읽을 수 없습니다.");
    const double level = static_cast<double>(reading->current) / reading->maximum;
    // Changed on the monitor's own buttons: what was left of a ramp no longer applies.
    if (burst_.observed(key, level, uptime()) && !volume) carry_.discard(id);
    return level;
  }
  if (const auto level = currentLevel(endpoint)) return *level;
  return adjustRefusal("디스플레이를 조절할 수 없습니다.");
}

QCoro::Task<Expected<double, MonitorError>> MonitorHardware::confirm(std::string id, bool volume) {
  const uint64_t ticket = transition_.ticket(id);
  auto job = queue_.run([this, id = std::move(id), volume, ticket] {
    if (!volume) carry_.discard(id);
    const auto expected = burst_.take(ddcKey(id, volume));
    return MonitorReadbackVerification::verify(
        expected, [&] { return readBack(id, volume); }, [this] { pause(kBetweenReadBacks); },
        [&] { return !volume && transition_.interrupted(id, ticket); });
  });
  auto result = co_await job;
  co_return result;
}

Expected<double, MonitorError> MonitorHardware::readBack(const std::string& id, bool volume) const {
  const auto unreadable = [] { return adjustRefusal("모니터의 적용 결과를 확인할 수 없습니다."); };
  const auto found = endpoints_.find(id);
  if (closed_ || found == endpoints_.end()) return unreadable();
  const Endpoint& endpoint = found->second;
  if (!valid(endpoint.display) || !endpoint.service || !samePanel(endpoint)) return unreadable();
  const auto reading =
      ddcRead(*endpoint.service, volume ? MonitorDDC::volumeCode : MonitorDDC::brightnessCode);
  if (!reading) return unreadable();
  return static_cast<double>(reading->current) / reading->maximum;
}

}  // namespace tw
