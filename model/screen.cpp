#include "model/screen.hpp"

namespace tw {

Screen Screen::fromJson(const json::Json& j) {
  Screen s;
  s.device = json::required<std::string>(j, "device");
  s.uuid = json::required<std::string>(j, "uuid");
  s.physicalID = json::required<std::string>(j, "physicalID");
  s.name = json::required<std::string>(j, "name");
  s.macName = json::required<std::string>(j, "macName");
  s.frame = json::required<Frame>(j, "frame");
  s.localFrame = json::required<Frame>(j, "localFrame");
  s.number = json::optional<uint32_t>(j, "number");
  s.primary = json::required<bool>(j, "primary");
  s.verifiedIdentity = json::required<bool>(j, "verifiedIdentity");
  s.helperAvailable = json::required<bool>(j, "helperAvailable");
  s.connected = json::optional<bool>(j, "connected");
  s.hardware = json::optional<DisplayHardware>(j, "hardware");
  s.isVirtual = json::optional<bool>(j, "isVirtual");
  s.rotationDegrees = json::optional<int64_t>(j, "rotationDegrees");
  return s;
}

json::Json Screen::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "device", device);
  json::put(j, "uuid", uuid);
  json::put(j, "physicalID", physicalID);
  json::put(j, "name", name);
  json::put(j, "macName", macName);
  json::put(j, "frame", frame);
  json::put(j, "localFrame", localFrame);
  json::put(j, "number", number);
  json::put(j, "primary", primary);
  json::put(j, "verifiedIdentity", verifiedIdentity);
  json::put(j, "helperAvailable", helperAvailable);
  json::put(j, "connected", connected);
  json::put(j, "hardware", hardware);
  json::put(j, "isVirtual", isVirtual);
  json::put(j, "rotationDegrees", rotationDegrees);
  return j;
}

}  // namespace tw
