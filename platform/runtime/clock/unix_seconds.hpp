#pragma once

#include <chrono>
#include <cstdint>

#include "platform/runtime/clock/clock.hpp"

namespace tw::platform {

// Wall time as whole seconds since 1970, truncated toward zero: the form in
// which remote deadlines and timestamps are kept and compared.
inline int64_t unixSeconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow()).count();
}

// Wall time as seconds since 1970 in 64-bit floating point: the form in which
// cross-process requests carry and check their "requestedAt".
inline double wallSeconds(const Clock& clock) { return std::chrono::duration<double>(clock.wallNow()).count(); }

}  // namespace tw::platform
