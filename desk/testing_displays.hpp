#pragma once

// Displays for the layout memory's tests: identified external monitors and
// displays whose monitor was never identified.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/native_projection.hpp"
#include "model/testing_screens.hpp"

namespace tw::testing {

// The identifier of one EDID-identified monitor.
inline constexpr char kEdid[] = "edid:1552:41008:16843009";

// An external monitor identified through its Mac's helper.
inline Screen external(const std::string& device, const std::string& uuid, const std::string& physicalID,
                       Frame frame = {0, 0, 1920, 1080}, bool connected = true) {
  Screen s = makeScreen(device, uuid, frame);
  s.physicalID = physicalID;
  s.name = "DELL U2720Q";
  if (!connected) s.connected = false;
  return s;
}

// A display whose monitor is not identified: it carries its temporary key.
inline Screen unidentified(const std::string& device, const std::string& uuid, Frame frame = {0, 0, 1920, 1080},
                           bool connected = false) {
  Screen s = makeScreen(device, uuid, frame);
  s.physicalID = "unregistered:" + device + ":" + uuid;
  s.name = "LG HDR 4K";
  s.verifiedIdentity = false;
  s.helperAvailable = false;
  if (!connected) s.connected = false;
  return s;
}

inline NativeProjection projectionOf(std::map<std::string, Screen> screens, std::optional<std::string> anchor) {
  NativeProjection projection;
  projection.anchorPhysicalID = std::move(anchor);
  projection.screens = std::move(screens);
  return projection;
}

inline std::vector<std::string> screenKeys(const std::vector<Screen>& screens) {
  std::vector<std::string> out;
  for (const auto& s : screens) out.push_back(s.id());
  return out;
}

}  // namespace tw::testing
