#include "contracts/display_blanking_channel.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "platform/runtime/processes/sigpipe_guard.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {

namespace {

constexpr size_t kChannelReadChunk = 4096;
constexpr int64_t kChannelPollSliceMs = 250;

}  // namespace

bool DisplayBlankingChannel::send(std::string_view bytes, int fd) {
  if (bytes.size() > maximumBytes) return false;
  // Linux has no per-descriptor switch for SIGPIPE: the guard keeps the
  // signal off this thread for the write, so a closed pipe is an error.
  platform::SigpipeGuard sigpipe;
  if (platform::writeAll(fd, bytes)) return true;
  if (errno == EPIPE) sigpipe.noteBrokenPipe();
  return false;
}

std::optional<std::string> DisplayBlankingChannel::receive(int fd, double timeout, const platform::Clock& clock) {
  if (!std::isfinite(timeout) || timeout <= 0) return std::nullopt;
  using std::chrono::nanoseconds;
  const auto limit = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(timeout));
  const nanoseconds deadline = clock.uptime() + limit;

  std::string buffer;
  while (buffer.size() < maximumBytes) {
    const nanoseconds left = deadline - clock.uptime();
    if (left <= nanoseconds(0)) return std::nullopt;
    const int64_t sliceMs =
        std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), kChannelPollSliceMs);

    pollfd waited{fd, POLLIN, 0};
    const int ready = ::poll(&waited, 1, static_cast<int>(sliceMs));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::nullopt;
    if (ready == 0) continue;
    if ((waited.revents & (POLLIN | POLLHUP)) == 0) return std::nullopt;

    char chunk[kChannelReadChunk];
    const size_t room = std::min(sizeof chunk, maximumBytes - buffer.size());
    ssize_t n;
    do {
      n = ::read(fd, chunk, room);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<size_t>(n));
    if (buffer.back() == '\n') return buffer;
  }
  return std::nullopt;
}

}  // namespace tw
