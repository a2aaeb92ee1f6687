#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/agent/physical_panel_failure.hpp"

namespace tw::RemotePhysicalPanelProvider {

// One line from `fd`, without its line feed (a carriage return stays), read a
// byte at a time so that nothing after the line is taken from the
// descriptor. `deadline` is wall time in seconds since 1970; the wait ends on
// the clock's uptime at the time left then, held to 0-310 s, so a change of
// the date cannot stretch it and an advance of the simulated Mac's clock
// ends it in every process. cancelled at end of file, on a read or wait
// error, past the deadline, and once more than `maximumLine` bytes came
// without a line feed.
Expected<std::string, PhysicalPanelError> line(int fd, double deadline,
                                               const platform::Clock& clock = platform::Clock::system());

// Writes `text` and a line feed whole; false when the reader is gone or the
// write fails otherwise. SIGPIPE never ends the process.
bool writeLine(int fd, std::string_view text);

// Whether a zero-time poll of `fd` shows anything: data, an error or a
// hang-up. An owner says nothing after the first line, so any event means
// it is going away.
bool showsEvent(int fd);

}  // namespace tw::RemotePhysicalPanelProvider
