#include <unistd.h>

#include <cerrno>
#include <vector>

#include "helper/native/mac_power_control.hpp"

namespace tw {

std::optional<std::pair<RPCRequest, HelperSessionPassword>> MacPowerControl::authenticatedRequest(int input) {
  constexpr size_t kChunk = 4096;
  // One buffer of its final size, never grown, so no copy of the password
  // is left behind in freed memory.
  std::vector<char> buffer(authenticatedInputLimit + kChunk);
  size_t total = 0;
  const auto wiped = [&]() -> std::optional<std::pair<RPCRequest, HelperSessionPassword>> {
    wipeBytes(buffer.data(), buffer.size());
    return std::nullopt;
  };
  while (true) {
    const ssize_t got = ::read(input, buffer.data() + total, kChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
    if (total > authenticatedInputLimit) return wiped();
  }
  const std::string_view bytes(buffer.data(), total);
  const size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string_view::npos || lineEnd >= authenticatedRequestLimit) return wiped();
  auto request = json::decode<RPCRequest>(bytes.substr(0, lineEnd));
  if (!request) return wiped();
  const std::string_view password = bytes.substr(lineEnd + 1);
  if (password.empty() || password.size() > passwordLimit) return wiped();
  HelperSessionPassword kept(password);
  wipeBytes(buffer.data(), buffer.size());
  return std::make_pair(std::move(*request), std::move(kept));
}

}  // namespace tw
