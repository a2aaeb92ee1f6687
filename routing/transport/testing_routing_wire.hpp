#pragma once

// Routing wire messages for tests: one of each kind with every field set, and
// the typical routed pointer move.

#include <string>

#include "routing/transport/routing_wire_message.hpp"

namespace tw::testing {

inline constexpr char routingSession[] = "6F1B8C7E-2D4A-4B59-9E3F-0A1C2B3D4E5F";

inline RoutingWireDisplay routingWireDisplay(int index) {
  const std::string n = std::to_string(index);
  return {"0E5A2B7C-1D3F-4A6B-8C9D-00000000000" + n, "edid:1552:4000" + n + ":1", "studio",
          Frame{100.0 * index, 0, 100, 80}, Frame{120.0 * index, -40.5, 120, 96}};
}

inline RoutingWireInput everyFieldInput(RoutingWireInputKind kind = RoutingWireInputKind::scroll) {
  return {kind, RoutingWirePoint{12.5, -3}, 2, 49, 0x100120, true, 1.5, -2.25, 0.75, -8};
}

// Every optional field present; the message passes `validate` whatever its kind.
inline RoutingWireMessage everyFieldMessage(RoutingWireKind kind) {
  RoutingWireHello hello{1, "studio", {routingWireDisplay(0), routingWireDisplay(1)}, {true, false, true},
                         std::string(64, 'a')};
  return {kind,          std::move(hello), routingSession, 18'446'744'073'709'551'615ULL, "display-7",
          RoutingWirePoint{640, 400}, everyFieldInput(), "B2C3D4E5-F6A7-4B8C-9D0E-1F2A3B4C5D6E",
          "{\"active\":true}\n", "입력 공유 연결이 종료되었습니다."};
}

// What the event tap sends for one pointer movement.
inline RoutingWireMessage routedPointerMove(uint64_t seq) {
  RoutingWireInput input{RoutingWireInputKind::mouseMoved, RoutingWirePoint{812.25, 431.5}};
  input.deltaX = 3.5;
  input.deltaY = -1.25;
  RoutingWireMessage message{RoutingWireKind::input};
  message.session = routingSession;
  message.seq = seq;
  message.input = input;
  return message;
}

}  // namespace tw::testing
