#include "platform/sim/personas/displayplacer_persona.hpp"

#include <unistd.h>

#include <cmath>

#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

std::string placerNumber(double value) { return std::to_string(static_cast<int64_t>(std::llround(value))); }

std::string placerResolution(const SimDisplay& display) {
  const DisplayBounds bounds = display.bounds();
  return placerNumber(bounds.width) + "x" + placerNumber(bounds.height);
}

// The tokens of one display's argument after its "id:" token.
std::string placerSettings(const SimDisplay& display) {
  const DisplayMode* mode = display.current();
  const bool scaled = mode && (mode->pixelWidth > mode->width || mode->pixelHeight > mode->height);
  const DisplayBounds bounds = display.bounds();
  return "res:" + placerResolution(display) + " hz:" + placerNumber(mode ? mode->hz : 0) +
         " color_depth:8 enabled:true scaling:" + (scaled ? "on" : "off") + " origin:(" + placerNumber(bounds.x) +
         "," + placerNumber(bounds.y) + ") degree:" + std::to_string(display.rotation);
}

}  // namespace

Expected<std::string> displayplacerListing(const json::Json& document) {
  auto decoded = decodeDisplays(document);
  if (!decoded) return Unexpected{decoded.error()};
  std::vector<const SimDisplay*> listed;
  for (const auto& display : *decoded) {
    if (display.online && display.active && display.uuid) listed.push_back(&display);
  }
  std::string text;
  for (const SimDisplay* display : listed) {
    text += "Persistent screen id: " + *display->uuid + "\n";
    text += "Contextual screen id: " + std::to_string(display->number) + "\n";
    text += std::string("Type: ") + (display->builtIn ? "built-in screen" : "external screen") + "\n";
    text += "Resolution: " + placerResolution(*display) + "\n";
    text += "Rotation: " + std::to_string(display->rotation) + "\n\n";
  }
  text += "Current arrangement:\ndisplayplacer";
  for (const SimDisplay* display : listed) {
    if (display->mirrorOf) continue;
    std::string ids = *display->uuid;
    for (const SimDisplay* other : listed) {
      if (other->mirrorOf == display->uuid) ids += "+" + *other->uuid;
    }
    text += " \"id:" + ids + " " + placerSettings(*display) + "\"";
  }
  return text + "\n";
}

PersonaRun playDisplayplacer(const std::optional<SimHome>& mac, const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] != "list") {
    writeAll(STDERR_FILENO, "usage: displayplacer list\n");
    return {1, std::nullopt};
  }
  if (!mac) {
    writeAll(STDERR_FILENO, "displayplacer: no displays\n");
    return {1, std::nullopt};
  }
  auto document = readDisplaySystem(*mac);
  if (!document) {
    writeAll(STDERR_FILENO, "displayplacer: " + document.error() + "\n");
    return {1, std::nullopt};
  }
  auto listing = displayplacerListing(*document);
  if (!listing) {
    writeAll(STDERR_FILENO, "displayplacer: " + listing.error() + "\n");
    return {1, std::nullopt};
  }
  writeAll(STDOUT_FILENO, *listing);
  return {0, std::nullopt};
}

}  // namespace tw::platform::sim
