#include "remote/enrolment/flow/remote_external_enrollment_clocks.hpp"

#include <chrono>

namespace tw {
namespace {

double seconds(platform::Clock::Nanoseconds span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

RemoteExternalEnrollmentClocks RemoteExternalEnrollmentClocks::of(const platform::Clock& clock) {
  return {[&clock] { return std::chrono::floor<std::chrono::seconds>(clock.wallNow()).count(); },
          [&clock] { return seconds(clock.uptime()); }, [&clock] { return seconds(clock.wallNow()); }};
}

RemoteExternalEnrollmentClocks RemoteExternalEnrollmentClocks::system() {
  RemoteExternalEnrollmentClocks clocks = of(platform::Clock::system());
  clocks.wallTime = nullptr;
  return clocks;
}

}  // namespace tw
