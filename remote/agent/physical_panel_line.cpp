#include "remote/agent/physical_panel_line.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/runtime/processes/sigpipe_guard.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "remote/agent/physical_panel_envelope.hpp"

namespace tw::RemotePhysicalPanelProvider {

namespace {

constexpr double kLongestWait = 310;   // seconds
constexpr double kPollSlice = 0.1;     // seconds
constexpr short kLineEvents = POLLIN | POLLERR | POLLHUP;

}  // namespace

Expected<std::string, PhysicalPanelError> line(int fd, double deadline, const platform::Clock& clock) {
  const Unexpected<PhysicalPanelError> cancelled{PhysicalPanelError(PhysicalPanelFailure::cancelled())};
  const double span = std::clamp(deadline - platform::wallSeconds(clock), 0.0, kLongestWait);
  const double limit = platform::uptimeSeconds(clock) + (span == span ? span : 0.0);
  std::string buffer;
  for (double now = platform::uptimeSeconds(clock); now < limit; now = platform::uptimeSeconds(clock)) {
    if (buffer.size() > maximumLine) return cancelled;
    pollfd ready{fd, kLineEvents, 0};
    const int slice = static_cast<int>(std::min(kPollSlice, limit - now) * 1000) + 1;
    const int polled = ::poll(&ready, 1, slice);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return cancelled;
    if (polled == 0) continue;
    char byte = 0;
    ssize_t got = 0;
    do {
      got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) return cancelled;
    if (byte == '\n') return buffer;
    buffer.push_back(byte);
  }
  return cancelled;
}

bool writeLine(int fd, std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\n');
  platform::SigpipeGuard guard;
  const std::string_view rest(bytes);
  size_t written = 0;
  while (written < rest.size()) {
    const ssize_t n = ::write(fd, rest.data() + written, rest.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) guard.noteBrokenPipe();
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

bool showsEvent(int fd) {
  pollfd ready{fd, kLineEvents, 0};
  int polled = 0;
  do {
    polled = ::poll(&ready, 1, 0);
  } while (polled < 0 && errno == EINTR);
  return polled != 0;
}

}  // namespace tw::RemotePhysicalPanelProvider
