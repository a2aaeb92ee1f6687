#pragma once

#include <cstdint>
#include <string>

#include "base/quorvane_error.hpp"

namespace tw {

// Every failure of a routing link: its framing, the connection, the socket
// server, the bridge and the clients. A plain value; `system` carries the
// operation that failed and the errno it left, the other cases nothing.
class RoutingTransportError {
 public:
  enum class Case {
    system,
    invalidMessage,
    frameTooLarge,
    queueFull,
    closed,
    timeout,
    unauthorizedPeer,
    unsafeSocketPath,
    socketInUse,
  };

  // Any case but `system`, which needs its label and number.
  RoutingTransportError(Case kind);
  static RoutingTransportError system(std::string label, int32_t number);

  Case kind() const { return kind_; }
  const std::string& label() const { return label_; }
  int32_t number() const { return number_; }

  // What the user is shown; every text begins with "입력 공유".
  std::string errorDescription() const;
  // The general error with the same message, for wherever a routing failure
  // reaches the user.
  QuorvaneError quorvaneError() const { return QuorvaneError(errorDescription()); }

  friend bool operator==(const RoutingTransportError&, const RoutingTransportError&) = default;

 private:
  RoutingTransportError(Case kind, std::string label, int32_t number);

  Case kind_;
  std::string label_;
  int32_t number_ = 0;
};

}  // namespace tw
