// The child's standard streams: the parent's handshake byte, the request,
// the result and failure lines, and the change notification.

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/mac/services/distributed_center.hpp"
#include "remote_modes/remote_mac_configuration.hpp"

namespace tw {

Expected<void, RemoteError> RemoteMacConfiguration::waitForParent(int input, const platform::Clock& clock) {
  using namespace std::chrono;
  const auto start = clock.uptime();
  while (true) {
    const auto remaining = start + handshakeWindow - clock.uptime();
    if (remaining <= nanoseconds(0)) return Unexpected{RemoteError(RemoteFailure::offline)};
    const auto slice = std::min(ceil<milliseconds>(remaining), handshakeSlice);
    pollfd descriptor{input, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, static_cast<int>(slice.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Unexpected{RemoteError(RemoteFailure::offline)};
    }
    if (ready == 0) continue;  // the slice passed: look at the clock again
    // A hang-up or an error without data: the parent will never write.
    if ((descriptor.revents & POLLIN) == 0) return Unexpected{RemoteError(RemoteFailure::offline)};
    uint8_t byte = 0;
    const ssize_t read = ::read(input, &byte, 1);
    if (read < 0 && errno == EINTR) continue;
    if (read == 1 && byte == 0x01) return {};
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }
}

Expected<platform::crypto::SecretBytes, RemoteError> RemoteMacConfiguration::readRequest(int input) {
  // One byte past the limit is enough to know the request is too long.
  platform::crypto::SecretBytes buffer(largestRequest + 1);
  size_t total = 0;
  while (true) {
    const size_t block = std::min(requestBlock, buffer.size() - total);
    const ssize_t read = ::read(input, buffer.data() + total, block);
    if (read < 0) {
      if (errno == EINTR) continue;
      return Unexpected{RemoteError(RemoteFailure::protocolError)};
    }
    if (read == 0) break;
    total += static_cast<size_t>(read);
    if (total > largestRequest) return Unexpected{RemoteError(RemoteFailure::limited)};
  }
  return platform::crypto::SecretBytes(buffer.bytes().first(total));
}

void RemoteMacConfiguration::postChanged(const platform::DistributedCenter& center, const std::string& object) {
  (void)center.post(std::string(changed), object);
}

std::string RemoteMacConfiguration::failureLine(const RemoteError& error) {
  return std::string(failurePrefix) + std::string(error.code()) + "\n";
}

std::optional<std::string> RemoteMacConfiguration::resultText(const nlohmann::json& result) {
  try {
    return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace tw
