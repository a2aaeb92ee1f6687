#pragma once

#include <chrono>

#include "platform/runtime/clock/clock.hpp"

namespace tw::platform {

// Uptime as seconds in 64-bit floating point, the form in which deadlines and
// activity times are kept and written.
inline double uptimeSeconds(const Clock& clock) { return std::chrono::duration<double>(clock.uptime()).count(); }

}  // namespace tw::platform
