#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "routing/transport/routing_connection.hpp"
#include "routing/transport/routing_transport_error.hpp"

namespace tw {

// Why a link through SSH could not be started: a transport failure, or the
// launch's own error, passed on as the platform gave it.
using RoutingSSHFailure = std::variant<RoutingTransportError, QuorvaneError>;
std::string describe(const RoutingSSHFailure& failure);

// Links to another Mac's routing socket through SSH: `ssh` runs the
// application there in bridge mode, and the child's two pipes become one
// routing connection that insists on the expected Mac's hello first. No state.
namespace RoutingSSHClient {

inline constexpr char sshExecutable[] = "/usr/bin/ssh";
inline constexpr char defaultAppExecutable[] = "/Applications/Quorvane.app/Contents/MacOS/Quorvane";
inline constexpr size_t maximumAddressBytes = 512;

// `invalidMessage` for an address that is empty, longer than
// `maximumAddressBytes` in UTF-8, or holds white space, a line break or a
// control character below U+0020 (which could split or extend the command).
Expected<void, RoutingTransportError> checkAddress(const std::string& address);
// `invalidMessage` unless the path is absolute and free of zero bytes and
// line feeds.
Expected<void, RoutingTransportError> checkExecutable(const std::string& executable);

// The nine arguments of `ssh`: never interactive, never trusting an unknown
// host key, the address after "--" so that it is never read as an option,
// and the single-quoted executable with the bridge option as the command.
std::vector<std::string> arguments(const std::string& address, const std::string& executable);

// Starts `program` (the simulated Mac's ssh; tests hand in one that counts
// its starts) towards `address` and hands back the link, unvalidated until
// the peer's first message is the hello of `expectedDeviceID`; the caller
// sets its callbacks. Ending the link ends the child, and the child ending
// closes the link. Runs on the main thread; nothing is left running after a
// failure.
Expected<std::shared_ptr<RoutingConnection>, RoutingSSHFailure> connect(
    const std::string& address, const std::string& appExecutable, const std::string& expectedDeviceID,
    const Expected<std::string>& program = platform::tool(sshExecutable),
    const platform::Clock& clock = platform::Clock::system());

}  // namespace RoutingSSHClient
}  // namespace tw
