#include "intents/client/remote_automation_deadline.hpp"

#include <algorithm>
#include <chrono>

#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw::RemoteAutomationIntentClient {

Instant Instant::now(const platform::Clock& clock) {
  const double wall = std::chrono::duration<double, std::milli>(clock.wallNow()).count();
  return {wall, platform::uptimeSeconds(clock)};
}

Deadline Deadline::after(double milliseconds, Instant now) {
  return {now.wallMilliseconds, now.uptimeSeconds, now.wallMilliseconds + milliseconds,
          now.uptimeSeconds + milliseconds / 1000};
}

void Deadline::include(int64_t instant, Instant now) {
  const auto end = static_cast<double>(instant);
  wallEnd = std::min(wallEnd, end);
  const double fromStart = monoStart + std::max(end - wallStart, 0.0) / 1000;
  const double fromNow = now.uptimeSeconds + std::max(end - now.wallMilliseconds, 0.0) / 1000;
  monoEnd = std::min({monoEnd, fromStart, fromNow});
}

void Deadline::merge(const Deadline& other) {
  wallEnd = std::min(wallEnd, other.wallEnd);
  monoEnd = std::min(monoEnd, other.monoEnd);
}

double Deadline::secondsLeft(Instant now) const {
  return std::min((wallEnd - now.wallMilliseconds) / 1000, monoEnd - now.uptimeSeconds);
}

Expected<void, Failure> Deadline::requireLive(bool mutation, Instant now, bool cancelled) const {
  if (!cancelled && live(now)) return {};
  if (mutation) return fail("indeterminate");
  return fail(cancelled ? "cancelled" : "expired");
}

}  // namespace tw::RemoteAutomationIntentClient
