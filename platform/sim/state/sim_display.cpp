#include "platform/sim/state/sim_display.hpp"

#include <tuple>

#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

template <class T>
std::pair<T, T> pairOf(const json::Json& entry, std::string_view key) {
  const auto values = json::required<std::vector<T>>(entry, key);
  if (values.size() != 2) throw json::DecodeError(std::string(key) + ": expected two numbers");
  return {values[0], values[1]};
}

// "registry": each service class of the display with its typed properties,
// which must be a dictionary.
std::vector<RegistryService> decodeRegistry(const json::Json& entry) {
  std::vector<RegistryService> services;
  const auto registry = entry.find("registry");
  if (registry == entry.end() || registry->is_null()) return services;
  if (!registry->is_object()) throw json::DecodeError("registry: expected an object");
  for (const auto& [serviceClass, typed] : registry->items()) {
    try {
      json::Json properties = plainValue(typed);
      if (!properties.is_object()) throw json::DecodeError("expected a dictionary");
      services.push_back({serviceClass, std::move(properties)});
    } catch (const json::DecodeError& e) {
      throw json::DecodeError(json::memberError("registry." + serviceClass, e));
    }
  }
  return services;
}

}  // namespace

DisplayMode decodeMode(const json::Json& entry) {
  if (!entry.is_object()) throw json::DecodeError("mode: expected an object");
  DisplayMode mode;
  mode.id = json::required<uint32_t>(entry, "id");
  mode.width = json::required<int64_t>(entry, "width");
  mode.height = json::required<int64_t>(entry, "height");
  mode.pixelWidth = json::required<int64_t>(entry, "pixelWidth");
  mode.pixelHeight = json::required<int64_t>(entry, "pixelHeight");
  mode.hz = json::required<double>(entry, "hz");
  mode.ioFlags = json::required<uint32_t>(entry, "ioFlags");
  mode.usable = json::required<bool>(entry, "usable");
  mode.lowResDuplicate = json::required<bool>(entry, "lowResDuplicate");
  return mode;
}

json::Json encodeMode(const DisplayMode& mode) {
  json::Json out = json::Json::object();
  json::put(out, "id", mode.id);
  json::put(out, "width", mode.width);
  json::put(out, "height", mode.height);
  json::put(out, "pixelWidth", mode.pixelWidth);
  json::put(out, "pixelHeight", mode.pixelHeight);
  json::put(out, "hz", mode.hz);
  json::put(out, "ioFlags", mode.ioFlags);
  json::put(out, "usable", mode.usable);
  json::put(out, "lowResDuplicate", mode.lowResDuplicate);
  return out;
}

SimDisplay SimDisplay::fromJson(const json::Json& entry) {
  SimDisplay d;
  d.number = json::required<uint32_t>(entry, "number");
  d.uuid = json::optional<std::string>(entry, "uuid");
  d.online = json::required<bool>(entry, "online");
  d.active = json::required<bool>(entry, "active");
  d.asleep = json::required<bool>(entry, "asleep");
  d.builtIn = json::required<bool>(entry, "builtIn");
  d.name = json::optional<std::string>(entry, "name");
  d.vendor = json::required<uint32_t>(entry, "vendor");
  d.model = json::required<uint32_t>(entry, "model");
  d.serial = json::required<uint32_t>(entry, "serial");
  std::tie(d.widthMM, d.heightMM) = pairOf<double>(entry, "sizeMM");
  std::tie(d.x, d.y) = pairOf<int64_t>(entry, "origin");
  d.rotation = json::required<int>(entry, "rotation");
  if (d.rotation != 0 && d.rotation != 90 && d.rotation != 180 && d.rotation != 270) {
    throw json::DecodeError("rotation: expected 0, 90, 180 or 270");
  }
  d.mirrorOf = json::optional<std::string>(entry, "mirrorOf");
  const auto modes = entry.find("modes");
  if (modes == entry.end() || !modes->is_array()) throw json::DecodeError("modes: expected an array");
  for (const auto& mode : *modes) d.modes.push_back(decodeMode(mode));
  d.currentMode = json::optional<uint32_t>(entry, "currentMode");
  d.registry = decodeRegistry(entry);
  return d;
}

const DisplayMode* SimDisplay::current() const {
  if (!currentMode) return nullptr;
  for (const auto& mode : modes) {
    if (mode.id == *currentMode) return &mode;
  }
  return nullptr;
}

DisplayBounds SimDisplay::bounds() const {
  const DisplayMode* mode = current();
  double width = mode ? static_cast<double>(mode->width) : 0;
  double height = mode ? static_cast<double>(mode->height) : 0;
  if (rotation == 90 || rotation == 270) std::swap(width, height);
  return {static_cast<double>(x), static_cast<double>(y), width, height};
}

}  // namespace tw::platform::sim
