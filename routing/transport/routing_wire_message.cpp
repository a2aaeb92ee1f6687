#include "routing/transport/routing_wire_message.hpp"

#include <cmath>

#include "base/uuid_text.hpp"

namespace tw {
namespace {

// The record coding has no 64-bit unsigned integer: `seq` and `flags` read
// through this one. An unsigned or non-negative integer, or an integral float
// below 2^64, is taken; anything else is refused.
uint64_t decodeUnsigned64(const json::Json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer()) {
    const int64_t value = j.get<int64_t>();
    if (value < 0) throw json::DecodeError("integer out of range");
    return static_cast<uint64_t>(value);
  }
  if (j.is_number_float()) {
    const double d = j.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) throw json::DecodeError("expected an integral number");
    // 2^64 is exact in a double; every integral double below it fits.
    if (d < 0 || d >= 18446744073709551616.0) throw json::DecodeError("integer out of range");
    return static_cast<uint64_t>(d);
  }
  throw json::DecodeError("expected an integer");
}

std::optional<uint64_t> optionalUnsigned64(const json::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  try {
    return decodeUnsigned64(*it);
  } catch (const json::DecodeError& e) {
    throw json::DecodeError(json::memberError(key, e));
  }
}

void putUnsigned64(json::Json& object, std::string_view key, const std::optional<uint64_t>& value) {
  if (value) object[std::string(key)] = *value;
}

// Lengths count UTF-8 bytes.
bool lengthWithin(const std::string& text, size_t minimum, size_t maximum) {
  return text.size() >= minimum && text.size() <= maximum;
}

bool optionalLengthWithin(const std::optional<std::string>& text, size_t minimum, size_t maximum) {
  return !text || lengthWithin(*text, minimum, maximum);
}

bool finitePoint(const std::optional<RoutingWirePoint>& point) {
  return !point || (std::isfinite(point->x) && std::isfinite(point->y));
}

bool finiteNumber(const std::optional<double>& value) { return !value || std::isfinite(*value); }

bool validFrame(const Frame& frame) {
  return std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) &&
         std::isfinite(frame.height) && std::isfinite(frame.maxX()) && std::isfinite(frame.maxY()) &&
         frame.width > 0 && frame.height > 0;
}

bool validDisplay(const RoutingWireDisplay& display) {
  return lengthWithin(display.uuid, 1, 256) && lengthWithin(display.physicalID, 1, 256) &&
         lengthWithin(display.deviceID, 1, 256) && validFrame(display.nativeFrame) &&
         validFrame(display.physicalFrame);
}

bool validHello(const RoutingWireHello& hello) {
  if (hello.protocolVersion != RoutingWireHello::currentProtocolVersion) return false;
  if (!lengthWithin(hello.deviceID, 1, 256) || hello.displays.size() > 128) return false;
  if (hello.configDigest.size() > 256) return false;
  for (const RoutingWireDisplay& display : hello.displays) {
    if (!validDisplay(display)) return false;
  }
  return true;
}

bool validInput(const RoutingWireInput& input) {
  if (!finiteNumber(input.deltaX) || !finiteNumber(input.deltaY) || !finiteNumber(input.scrollX) ||
      !finiteNumber(input.scrollY) || !finitePoint(input.point)) {
    return false;
  }
  if (input.button && (*input.button < 0 || *input.button > 31)) return false;
  switch (input.kind) {
    case RoutingWireInputKind::keyDown:
    case RoutingWireInputKind::keyUp:
      return input.keyCode.has_value();
    case RoutingWireInputKind::flagsChanged:
      return input.flags.has_value();
    case RoutingWireInputKind::scroll:
      return input.scrollX || input.scrollY;
    default:
      return !isMouseKind(input.kind) || input.point.has_value();
  }
}

bool isUuidSession(const std::optional<std::string>& session) {
  return session && isUuidText(*session, UuidCase::either);
}

bool kindRequirementHolds(const RoutingWireMessage& message) {
  switch (message.kind) {
    case RoutingWireKind::hello:
      return message.hello.has_value();
    case RoutingWireKind::begin:
      return isUuidSession(message.session) && message.point && message.targetDisplayUUID;
    case RoutingWireKind::input:
      return isUuidSession(message.session) && message.seq && message.input;
    case RoutingWireKind::error:
      return message.error.has_value();
    case RoutingWireKind::end:
    case RoutingWireKind::reset:
    case RoutingWireKind::ping:
    case RoutingWireKind::pong:
    case RoutingWireKind::ack:
    case RoutingWireKind::status:
    case RoutingWireKind::cancel:
      return true;
  }
  return false;
}

}  // namespace

std::string_view rawValue(RoutingWireKind kind) { return rawValue<RoutingWireKind>(routingWireKindNames, kind); }

std::optional<RoutingWireKind> routingWireKindFromRaw(std::string_view raw) {
  return fromRawValue<RoutingWireKind>(routingWireKindNames, raw);
}

std::string_view rawValue(RoutingWireInputKind kind) {
  return rawValue<RoutingWireInputKind>(routingWireInputKindNames, kind);
}

std::optional<RoutingWireInputKind> routingWireInputKindFromRaw(std::string_view raw) {
  return fromRawValue<RoutingWireInputKind>(routingWireInputKindNames, raw);
}

bool isMouseKind(RoutingWireInputKind kind) {
  return static_cast<int>(kind) <= static_cast<int>(RoutingWireInputKind::otherMouseDragged);
}

RoutingWirePoint RoutingWirePoint::fromJson(const json::Json& j) {
  return {json::required<double>(j, "x"), json::required<double>(j, "y")};
}

json::Json RoutingWirePoint::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "x", x);
  json::put(j, "y", y);
  return j;
}

RoutingWirePermissions RoutingWirePermissions::fromJson(const json::Json& j) {
  return {json::required<bool>(j, "accessibility"), json::required<bool>(j, "listen"),
          json::required<bool>(j, "post")};
}

json::Json RoutingWirePermissions::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "accessibility", accessibility);
  json::put(j, "listen", listen);
  json::put(j, "post", post);
  return j;
}

RoutingWireDisplay RoutingWireDisplay::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "uuid"), json::required<std::string>(j, "physicalID"),
          json::required<std::string>(j, "deviceID"), json::required<Frame>(j, "nativeFrame"),
          json::required<Frame>(j, "physicalFrame")};
}

json::Json RoutingWireDisplay::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "uuid", uuid);
  json::put(j, "physicalID", physicalID);
  json::put(j, "deviceID", deviceID);
  json::put(j, "nativeFrame", nativeFrame);
  json::put(j, "physicalFrame", physicalFrame);
  return j;
}

RoutingWireHello RoutingWireHello::fromJson(const json::Json& j) {
  return {json::required<int64_t>(j, "protocolVersion"), json::required<std::string>(j, "deviceID"),
          json::required<std::vector<RoutingWireDisplay>>(j, "displays"),
          json::required<RoutingWirePermissions>(j, "permissions"), json::required<std::string>(j, "configDigest")};
}

json::Json RoutingWireHello::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "protocolVersion", protocolVersion);
  json::put(j, "deviceID", deviceID);
  json::put(j, "displays", displays);
  json::put(j, "permissions", permissions);
  json::put(j, "configDigest", configDigest);
  return j;
}

RoutingWireInput RoutingWireInput::fromJson(const json::Json& j) {
  return {json::required<RoutingWireInputKind>(j, "kind"),
          json::optional<RoutingWirePoint>(j, "point"),
          json::optional<int64_t>(j, "button"),
          json::optional<uint16_t>(j, "keyCode"),
          optionalUnsigned64(j, "flags"),
          json::optional<bool>(j, "repeatPress"),
          json::optional<double>(j, "deltaX"),
          json::optional<double>(j, "deltaY"),
          json::optional<double>(j, "scrollX"),
          json::optional<double>(j, "scrollY")};
}

json::Json RoutingWireInput::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "kind", kind);
  json::put(j, "point", point);
  json::put(j, "button", button);
  json::put(j, "keyCode", keyCode);
  putUnsigned64(j, "flags", flags);
  json::put(j, "repeatPress", repeatPress);
  json::put(j, "deltaX", deltaX);
  json::put(j, "deltaY", deltaY);
  json::put(j, "scrollX", scrollX);
  json::put(j, "scrollY", scrollY);
  return j;
}

RoutingWireMessage RoutingWireMessage::fromJson(const json::Json& j) {
  return {json::required<RoutingWireKind>(j, "kind"),
          json::optional<RoutingWireHello>(j, "hello"),
          json::optional<std::string>(j, "session"),
          optionalUnsigned64(j, "seq"),
          json::optional<std::string>(j, "targetDisplayUUID"),
          json::optional<RoutingWirePoint>(j, "point"),
          json::optional<RoutingWireInput>(j, "input"),
          json::optional<std::string>(j, "requestID"),
          json::optional<std::string>(j, "status"),
          json::optional<std::string>(j, "error")};
}

json::Json RoutingWireMessage::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "kind", kind);
  json::put(j, "hello", hello);
  json::put(j, "session", session);
  putUnsigned64(j, "seq", seq);
  json::put(j, "targetDisplayUUID", targetDisplayUUID);
  json::put(j, "point", point);
  json::put(j, "input", input);
  json::put(j, "requestID", requestID);
  json::put(j, "status", status);
  json::put(j, "error", error);
  return j;
}

Expected<void, RoutingTransportError> RoutingWireMessage::validate() const {
  const bool valid = optionalLengthWithin(session, 1, 256) && optionalLengthWithin(targetDisplayUUID, 1, 256) &&
                     optionalLengthWithin(requestID, 1, 256) && optionalLengthWithin(status, 0, 32'768) &&
                     optionalLengthWithin(error, 0, 2'048) && finitePoint(point) && (!hello || validHello(*hello)) &&
                     (!input || validInput(*input)) && kindRequirementHolds(*this);
  if (!valid) return Unexpected{RoutingTransportError(RoutingTransportError::Case::invalidMessage)};
  return {};
}

}  // namespace tw
