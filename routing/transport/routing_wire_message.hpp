#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "contracts/raw_value.hpp"
#include "model/frame.hpp"
#include "routing/transport/routing_transport_error.hpp"

namespace tw {

// What one message on a routing link is. The raw value is the case name.
enum class RoutingWireKind { hello, begin, input, end, reset, ping, pong, ack, status, error, cancel };

inline constexpr std::pair<RoutingWireKind, std::string_view> routingWireKindNames[] = {
    {RoutingWireKind::hello, "hello"}, {RoutingWireKind::begin, "begin"},   {RoutingWireKind::input, "input"},
    {RoutingWireKind::end, "end"},     {RoutingWireKind::reset, "reset"},   {RoutingWireKind::ping, "ping"},
    {RoutingWireKind::pong, "pong"},   {RoutingWireKind::ack, "ack"},       {RoutingWireKind::status, "status"},
    {RoutingWireKind::error, "error"}, {RoutingWireKind::cancel, "cancel"},
};

std::string_view rawValue(RoutingWireKind kind);
std::optional<RoutingWireKind> routingWireKindFromRaw(std::string_view raw);

// What one routed input event is. The first ten cases are the mouse kinds.
enum class RoutingWireInputKind {
  mouseMoved,
  leftMouseDown,
  leftMouseUp,
  leftMouseDragged,
  rightMouseDown,
  rightMouseUp,
  rightMouseDragged,
  otherMouseDown,
  otherMouseUp,
  otherMouseDragged,
  keyDown,
  keyUp,
  flagsChanged,
  scroll,
};

inline constexpr std::pair<RoutingWireInputKind, std::string_view> routingWireInputKindNames[] = {
    {RoutingWireInputKind::mouseMoved, "mouseMoved"},
    {RoutingWireInputKind::leftMouseDown, "leftMouseDown"},
    {RoutingWireInputKind::leftMouseUp, "leftMouseUp"},
    {RoutingWireInputKind::leftMouseDragged, "leftMouseDragged"},
    {RoutingWireInputKind::rightMouseDown, "rightMouseDown"},
    {RoutingWireInputKind::rightMouseUp, "rightMouseUp"},
    {RoutingWireInputKind::rightMouseDragged, "rightMouseDragged"},
    {RoutingWireInputKind::otherMouseDown, "otherMouseDown"},
    {RoutingWireInputKind::otherMouseUp, "otherMouseUp"},
    {RoutingWireInputKind::otherMouseDragged, "otherMouseDragged"},
    {RoutingWireInputKind::keyDown, "keyDown"},
    {RoutingWireInputKind::keyUp, "keyUp"},
    {RoutingWireInputKind::flagsChanged, "flagsChanged"},
    {RoutingWireInputKind::scroll, "scroll"},
};

std::string_view rawValue(RoutingWireInputKind kind);
std::optional<RoutingWireInputKind> routingWireInputKindFromRaw(std::string_view raw);
bool isMouseKind(RoutingWireInputKind kind);

// A position in points.
struct RoutingWirePoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const RoutingWirePoint&, const RoutingWirePoint&) = default;
  static RoutingWirePoint fromJson(const json::Json& j);
  json::Json toJson() const;
};

// The sending Mac's input permissions.
struct RoutingWirePermissions {
  bool accessibility = false;
  bool listen = false;
  bool post = false;

  friend bool operator==(const RoutingWirePermissions&, const RoutingWirePermissions&) = default;
  static RoutingWirePermissions fromJson(const json::Json& j);
  json::Json toJson() const;
};

// One display of the sending Mac: where it lies in its own Mac's display
// space and where it stands in the desk's saved physical arrangement.
struct RoutingWireDisplay {
  std::string uuid;
  std::string physicalID;  // its id in the routing configuration
  std::string deviceID;
  Frame nativeFrame;
  Frame physicalFrame;

  friend bool operator==(const RoutingWireDisplay&, const RoutingWireDisplay&) = default;
  static RoutingWireDisplay fromJson(const json::Json& j);
  json::Json toJson() const;
};

// What a Mac tells its peer when a link opens.
struct RoutingWireHello {
  static constexpr int64_t currentProtocolVersion = 1;

  int64_t protocolVersion = currentProtocolVersion;
  std::string deviceID;
  std::vector<RoutingWireDisplay> displays;
  RoutingWirePermissions permissions;
  std::string configDigest;  // 64 lower-case hexadecimal digits, or "inactive"

  friend bool operator==(const RoutingWireHello&, const RoutingWireHello&) = default;
  static RoutingWireHello fromJson(const json::Json& j);
  json::Json toJson() const;
};

// One routed input event.
struct RoutingWireInput {
  RoutingWireInputKind kind = RoutingWireInputKind::mouseMoved;
  std::optional<RoutingWirePoint> point;  // in the receiving Mac's display space
  std::optional<int64_t> button;
  std::optional<uint16_t> keyCode;
  std::optional<uint64_t> flags;
  std::optional<bool> repeatPress;
  std::optional<double> deltaX;
  std::optional<double> deltaY;
  std::optional<double> scrollX;
  std::optional<double> scrollY;

  friend bool operator==(const RoutingWireInput&, const RoutingWireInput&) = default;
  static RoutingWireInput fromJson(const json::Json& j);
  json::Json toJson() const;
};

// One message on a routing link: one JSON object on one line. Keys that no
// record defines are ignored on reading; absent optionals are left out on
// writing, and a missing or null optional reads as absent.
struct RoutingWireMessage {
  RoutingWireKind kind = RoutingWireKind::ping;
  std::optional<RoutingWireHello> hello;
  std::optional<std::string> session;
  std::optional<uint64_t> seq;
  std::optional<std::string> targetDisplayUUID;
  std::optional<RoutingWirePoint> point;
  std::optional<RoutingWireInput> input;
  std::optional<std::string> requestID;
  std::optional<std::string> status;
  std::optional<std::string> error;

  // Every message passes this before it is written and after it is read, so
  // that no invalid message is ever sent or delivered. Any broken rule is
  // `invalidMessage`.
  Expected<void, RoutingTransportError> validate() const;

  friend bool operator==(const RoutingWireMessage&, const RoutingWireMessage&) = default;
  static RoutingWireMessage fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw

namespace tw::json {
template <>
struct Coding<RoutingWireKind> : tw::RawValueCoding<RoutingWireKind, routingWireKindNames> {};
template <>
struct Coding<RoutingWireInputKind> : tw::RawValueCoding<RoutingWireInputKind, routingWireInputKindNames> {};
}  // namespace tw::json
