#pragma once

#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/json_coding.hpp"
#include "contracts/raw_value.hpp"

namespace tw {

// What a request, pin, proof or grant may do. The raw value is the wire name;
// the set of names is closed, and any other name is refused wherever one is
// read.
enum class RemoteCapability {
  controlRead,
  settingsRead,
  settingsWrite,
  powerRead,
  powerWrite,
  notificationDismiss,
  agentMode,
  inputControl,
  statusRead,
  displayRead,
  displayWrite,
  screenView,
  filesRead,
  filesWrite,
  powerLock,
};

// Every case with its wire name, in declaration order.
inline constexpr std::pair<RemoteCapability, std::string_view> remoteCapabilityNames[] = {
    {RemoteCapability::controlRead, "control.read"},
    {RemoteCapability::settingsRead, "settings.read"},
    {RemoteCapability::settingsWrite, "settings.write"},
    {RemoteCapability::powerRead, "power.read"},
    {RemoteCapability::powerWrite, "power.write"},
    {RemoteCapability::notificationDismiss, "notification.dismiss"},
    {RemoteCapability::agentMode, "agent.mode"},
    {RemoteCapability::inputControl, "input.control"},
    {RemoteCapability::statusRead, "status.read"},
    {RemoteCapability::displayRead, "display.read"},
    {RemoteCapability::displayWrite, "display.write"},
    {RemoteCapability::screenView, "screen.view"},
    {RemoteCapability::filesRead, "files.read"},
    {RemoteCapability::filesWrite, "files.write"},
    {RemoteCapability::powerLock, "power.lock"},
};

// Every capability, in declaration order.
const std::array<RemoteCapability, 15>& allRemoteCapabilities();

std::string_view rawValue(RemoteCapability capability);

// The capability whose wire name is exactly `raw` (case-sensitive), or none.
std::optional<RemoteCapability> remoteCapabilityFromRawValue(std::string_view raw);

using RemoteCapabilitySet = std::set<RemoteCapability>;

namespace json {

// A capability travels as its wire name.
template <>
struct Coding<RemoteCapability> : tw::RawValueCoding<RemoteCapability, remoteCapabilityNames> {};

// A set travels as an array of wire names (written in declaration order; no
// order is defined). One unknown name fails the whole array.
template <>
struct Coding<RemoteCapabilitySet> {
  static RemoteCapabilitySet decode(const Json& j);
  static Json encode(const RemoteCapabilitySet& values);
};

}  // namespace json
}  // namespace tw
