#include "contracts/display_rotation_snapshot.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace tw {

std::optional<int64_t> DisplayRotationSnapshot::uniformDegrees() const {
  if (displays.empty()) return std::nullopt;
  for (const Display& d : displays) {
    if (d.degrees != displays.front().degrees) return std::nullopt;
  }
  return displays.front().degrees;
}

const DisplayRotationSnapshot::Display* DisplayRotationSnapshot::display(std::string_view uuid) const {
  const auto found = std::find_if(displays.begin(), displays.end(),
                                  [&](const Display& each) { return equalsIgnoringAsciiCase(each.uuid, uuid); });
  return found == displays.end() ? nullptr : &*found;
}

DisplayRotationSnapshot::Display DisplayRotationSnapshot::Display::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "uuid"), json::required<uint32_t>(j, "number"),
          json::required<int64_t>(j, "degrees")};
}

json::Json DisplayRotationSnapshot::Display::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "uuid", uuid);
  json::put(j, "number", number);
  json::put(j, "degrees", degrees);
  return j;
}

DisplayRotationSnapshot DisplayRotationSnapshot::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "machineID"), json::required<std::vector<Display>>(j, "displays")};
}

json::Json DisplayRotationSnapshot::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "machineID", machineID);
  json::put(j, "displays", displays);
  return j;
}

}  // namespace tw
