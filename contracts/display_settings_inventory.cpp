#include "contracts/display_settings_inventory.hpp"

#include <algorithm>
#include <charconv>

#include "base/canonical_text.hpp"

namespace tw {
namespace {

// A piece of an EDID identity names its number only when it is plain decimal
// digits, fits 32 bits and is not zero: a zero vendor, model or serial cannot
// tell two monitors apart.
bool isIdentityNumber(std::string_view piece) {
  if (piece.empty()) return false;
  if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  return error == std::errc() && end == piece.data() + piece.size() && value != 0;
}

bool isWellFormedEdidIdentity(std::string_view id) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t colon = id.find(':', start);
    pieces.push_back(id.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return pieces.size() == 4 && pieces[0] == "edid" && isIdentityNumber(pieces[1]) && isIdentityNumber(pieces[2]) &&
         isIdentityNumber(pieces[3]);
}

}  // namespace

std::optional<DisplayModeOption> DisplaySettingsInventory::currentMode() const {
  const auto it = std::find_if(modes.begin(), modes.end(), [](const auto& m) { return m.isCurrent; });
  if (it == modes.end()) return std::nullopt;
  return *it;
}

std::optional<uint32_t> DisplaySettingsInventory::currentModeID() const {
  const auto mode = currentMode();
  if (!mode) return std::nullopt;
  return mode->id;
}

std::string DisplaySettingsInventory::preferenceKey() const {
  constexpr std::string_view kBuiltIn = "builtin:";
  const std::string_view id = physicalID;
  if (id.size() > kBuiltIn.size() && id.starts_with(kBuiltIn)) return physicalID;
  if (isWellFormedEdidIdentity(id)) return physicalID;
  return screenID;
}

bool operator==(const DisplaySettingsInventory& a, const DisplaySettingsInventory& b) {
  return canonicallyEqual(a.screenID, b.screenID) && canonicallyEqual(a.displayUUID, b.displayUUID) &&
         canonicallyEqual(a.physicalID, b.physicalID) && canonicallyEqual(a.name, b.name) && a.isMain == b.isMain &&
         a.isBuiltIn == b.isBuiltIn && canonicallyEqualOptional(a.mirrorsDisplayUUID, b.mirrorsDisplayUUID) &&
         a.hardware == b.hardware && a.modes == b.modes && a.isVirtual == b.isVirtual;
}

DisplaySettingsInventory DisplaySettingsInventory::fromJson(const json::Json& j) {
  DisplaySettingsInventory d;
  d.screenID = json::required<std::string>(j, "screenID");
  d.displayUUID = json::required<std::string>(j, "displayUUID");
  d.physicalID = json::required<std::string>(j, "physicalID");
  d.name = json::required<std::string>(j, "name");
  d.isMain = json::required<bool>(j, "isMain");
  d.isBuiltIn = json::required<bool>(j, "isBuiltIn");
  d.mirrorsDisplayUUID = json::optional<std::string>(j, "mirrorsDisplayUUID");
  d.hardware = json::optional<DisplayHardware>(j, "hardware");
  d.modes = json::required<std::vector<DisplayModeOption>>(j, "modes");
  d.isVirtual = json::optional<bool>(j, "isVirtual");
  return d;
}

json::Json DisplaySettingsInventory::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "screenID", screenID);
  json::put(j, "displayUUID", displayUUID);
  json::put(j, "physicalID", physicalID);
  json::put(j, "name", name);
  json::put(j, "isMain", isMain);
  json::put(j, "isBuiltIn", isBuiltIn);
  json::put(j, "mirrorsDisplayUUID", mirrorsDisplayUUID);
  json::put(j, "hardware", hardware);
  json::put(j, "modes", modes);
  json::put(j, "isVirtual", isVirtual);
  return j;
}

}  // namespace tw
