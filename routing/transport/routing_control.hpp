#pragma once

#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "routing/transport/routing_transport_error.hpp"
#include "routing/transport/routing_wire_message.hpp"

// A one-shot client that asks a routing socket of this Mac for its status.
namespace tw::RoutingControl {

inline constexpr size_t readBytes = 16'384;
inline constexpr int pollMilliseconds = 100;
inline constexpr double deadlineSeconds = 3;

// The `status` reply to one status request, skipping every message that
// answers something else. Blocks in poll() for at most `deadlineSeconds` of
// `clock`'s uptime (`timeout`); an `error` reply to the request is
// `invalidMessage`.
Expected<RoutingWireMessage, RoutingTransportError> status(const std::string& socketPath,
                                                           const platform::Clock& clock = platform::Clock::system());

}  // namespace tw::RoutingControl
