#pragma once

// A connected pair of local stream sockets that moves bytes from one end to
// the other: the bare cost of carrying a message between two processes of
// this Mac, which the routing benchmarks divide by.

#include <sys/socket.h>

#include <stdexcept>
#include <string>

#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::bench {

struct SocketPair {
  platform::UniqueFd near;
  platform::UniqueFd far;

  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    near.reset(fds[0]);
    far.reset(fds[1]);
  }

  // Sends `bytes` on one end and reads them all back on the other, into
  // `buffer`, which holds at least as many.
  size_t roundTrip(std::string& bytes, std::string& buffer) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = platform::moveSome(near.get(), bytes.data() + sent, bytes.size() - sent, true);
      if (n <= 0) throw std::runtime_error("send");
      sent += size_t(n);
    }
    size_t received = 0;
    while (received < bytes.size()) {
      const ssize_t n = platform::moveSome(far.get(), buffer.data() + received, buffer.size() - received, false);
      if (n <= 0) throw std::runtime_error("recv");
      received += size_t(n);
    }
    return received;
  }
};

}  // namespace tw::bench
