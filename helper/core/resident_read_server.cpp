#include "helper/core/resident_read_server.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "helper/core/request_line_reply.hpp"
#include "links/helper_session.hpp"
#include "rpc/rpc_request.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {
namespace {

// The next bytes of `input`, blocking until there are some; empty when the
// input ended (a failed read ends it too).
std::string residentReadChunk(int input) {
  std::vector<char> chunk(ResidentReadServer::chunkSize);
  for (;;) {
    const ssize_t count = ::read(input, chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return {};
    return std::string(chunk.data(), static_cast<size_t>(count));
  }
}

}  // namespace

int ResidentReadServer::run(int input, int output, const Current& current, const Serve& serve) {
  std::string buffer;
  for (;;) {
    const auto chunk = residentReadChunk(input);
    if (chunk.empty()) return ended;
    buffer += chunk;
    if (buffer.size() > inputLimit) return overflowed;

    size_t start = 0;
    for (size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
      // Tested before every request: a server whose build was replaced
      // answers nothing more and lets the next request start the new one.
      if (!current()) return ended;
      const std::string line = buffer.substr(start, end - start);
      start = end + 1;
      const auto reply = serve(line);
      if (!reply) return unencodable;
      // What happens to a reader that went away is the application's
      // business; the server goes on until its input ends.
      (void)platform::writeAll(output, *reply);
    }
    buffer.erase(0, start);
  }
}

RPCResponse ResidentReadServer::reply(const std::string& line) {
  return requestLineReply(line, [](const RPCRequest& request) -> std::optional<std::string> {
    if (HelperSession::servesResident(request.operation)) return std::nullopt;
    return std::string(readsOnly);
  });
}

}  // namespace tw
