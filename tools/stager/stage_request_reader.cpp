#include "tools/stager/stage_request_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace tw {
namespace {

constexpr char kTimedOut[] = "stage request canceled or timed out";
constexpr char kUnreadable[] = "cannot read bounded stage request";
// Short enough that the deadline is noticed promptly on either clock scale.
constexpr int kSliceMilliseconds = 50;

}  // namespace

Expected<StageRequest> readStageRequest(const StageDeadline& deadline, int input) {
  constexpr size_t kBound = StageRequest::maximumBytes + 1;
  std::string text;
  char buffer[16'384];
  while (true) {
    if (deadline.passed()) return Unexpected(std::string(kTimedOut));
    pollfd ready{input, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kSliceMilliseconds);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0 || (ready.revents & POLLNVAL)) return Unexpected(std::string(kUnreadable));
    if (polled == 0) continue;
    const size_t wanted = std::min(sizeof buffer, kBound - text.size());
    const ssize_t n = ::read(input, buffer, wanted);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return Unexpected(std::string(kUnreadable));
    if (n == 0) break;
    text.append(buffer, size_t(n));
    if (text.size() > StageRequest::maximumBytes) return Unexpected(std::string(kUnreadable));
  }
  StageRequest request;
  if (!uniqueStageObject(text) || !strictJSON(text, request)) return Unexpected(std::string("invalid stage request"));
  return request;
}

}  // namespace tw
