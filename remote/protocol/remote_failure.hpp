#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace tw {

// The failure codes that remote and local control exchange. A failure carries
// no message: its raw value, which is exactly the case name, is what travels
// on the wire. Any error that is not one of these is reported as
// "indeterminate" wherever a code is expected.
enum class RemoteFailure {
  sessionChanged,             // the connection or console session of the work was replaced
  protocolError,              // malformed input
  forbidden,                  // an identity, signature, pin, capability, grant or authority check failed
  expired,                    // outside its validity window
  replay,                     // a request identifier already seen
  limited,                    // a size, count or depth limit exceeded
  offline,                    // a peer, process or service that must act cannot be reached
  storage,                    // a local store cannot be read or written
  unsupported,                // not available on this Mac
  authenticationRequired,     // the user must sign in or authenticate first
  conflict,                   // the state is not what the caller expected
  indeterminate,              // the outcome cannot be determined
  operationAlreadyCompleted,  // an operation identifier already completed
  permissionRequired,         // a system permission is missing
  busy,                       // another operation holds the resource
};

// Every case with its raw value, in declaration order.
inline constexpr std::pair<RemoteFailure, std::string_view> remoteFailureNames[] = {
    {RemoteFailure::sessionChanged, "sessionChanged"},
    {RemoteFailure::protocolError, "protocolError"},
    {RemoteFailure::forbidden, "forbidden"},
    {RemoteFailure::expired, "expired"},
    {RemoteFailure::replay, "replay"},
    {RemoteFailure::limited, "limited"},
    {RemoteFailure::offline, "offline"},
    {RemoteFailure::storage, "storage"},
    {RemoteFailure::unsupported, "unsupported"},
    {RemoteFailure::authenticationRequired, "authenticationRequired"},
    {RemoteFailure::conflict, "conflict"},
    {RemoteFailure::indeterminate, "indeterminate"},
    {RemoteFailure::operationAlreadyCompleted, "operationAlreadyCompleted"},
    {RemoteFailure::permissionRequired, "permissionRequired"},
    {RemoteFailure::busy, "busy"},
};

std::string_view rawValue(RemoteFailure failure);

// The case whose raw value is exactly `raw` (case-sensitive), or none.
std::optional<RemoteFailure> remoteFailureFromRawValue(std::string_view raw);

}  // namespace tw
