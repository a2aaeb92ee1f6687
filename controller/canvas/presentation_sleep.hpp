#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

// A pause of a canvas presentation. It runs on continuous time, which keeps
// counting while the Mac sleeps, so that a presentation interrupted by sleep
// does not resume half-way through a staged move. True once the time has
// passed, false when `cancellation` came first.
QCoro::Task<bool> presentationSleep(const platform::Clock& clock, std::chrono::nanoseconds duration,
                                    platform::CancellationToken cancellation);

// Seconds as the clock's unit.
std::chrono::nanoseconds presentationSeconds(double seconds);

}  // namespace tw
