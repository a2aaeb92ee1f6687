#include "platform/sim/state/display_factory.hpp"

#include <cmath>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/sim/state/edid.hpp"
#include "platform/sim/state/sim_display.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

constexpr uint32_t kDefaultModeFlags = 0x7;  // valid, safe, default (bit 2)
constexpr uint32_t kModeFlags = 0x3;

Expected<uint32_t> randomSerial() {
  for (;;) {
    auto bytes = crypto::randomBytes(4);
    if (!bytes) return Unexpected{bytes.error()};
    const uint32_t serial = (*bytes)[0] | ((*bytes)[1] << 8) | ((*bytes)[2] << 16) | (uint32_t((*bytes)[3]) << 24);
    if (serial != 0) return serial;  // 0 would mean "no serial"
  }
}

json::Json pair(json::Json a, json::Json b) { return json::Json::array({std::move(a), std::move(b)}); }

// The display's frame-buffer service as the registry describes a panel: its
// codes, its image size in whole centimetres, its native pixels and, for a
// monitor, the EDID it sent.
json::Json registryOf(const DisplaySpec& entry, uint32_t serial, const std::vector<uint8_t>& edid) {
  const ModeSpec& native = entry.modes.front();
  json::Json attributes = json::Json::object();
  attributes["ProductAttributes"] = {
      {"LegacyManufacturerID", entry.vendor}, {"ProductID", entry.model}, {"SerialNumber", serial}};
  attributes["MaxHorizontalImageSize"] = std::lround(entry.widthMM / 10);
  attributes["MaxVerticalImageSize"] = std::lround(entry.heightMM / 10);
  attributes["NativeFormatHorizontalPixels"] = native.pixelWidth;
  attributes["NativeFormatVerticalPixels"] = native.pixelHeight;
  json::Json properties = json::Json::object();
  properties["external"] = !entry.builtIn;
  if (entry.builtIn) {
    properties["DisplayWidth"] = native.pixelWidth;
    properties["DisplayHeight"] = native.pixelHeight;
  }
  properties["DisplayAttributes"] = std::move(attributes);
  if (!edid.empty()) properties["EDID"] = json::Json::binary(edid);
  return {{"IOMobileFramebuffer", typedValue(properties)}};
}

constexpr const char* kBuiltInPanelName = "Built-in Retina Display";

}  // namespace

DisplaySpec builtInPanel() {
  DisplaySpec entry;
  entry.builtIn = true;
  entry.vendor = 1552;
  entry.model = 41012;
  entry.widthMM = 302.0;
  entry.heightMM = 196.0;
  entry.name = kBuiltInPanelName;
  entry.modes = {{1512, 982, 120, 3024, 1964},
                {1800, 1169, 120, 3600, 2338},
                {1352, 878, 120, 2704, 1756},
                {1147, 745, 120, 2294, 1490},
                {1512, 982, 120, 1512, 982, true}};
  return entry;
}

std::string displayNameIn(const std::string& name, const std::vector<std::string>& languages) {
  if (name != kBuiltInPanelName) return name;
  for (const auto& language : languages) {
    const auto base = language.substr(0, language.find_first_of("-_"));
    if (base == "ko") return "내장 Retina 디스플레이";
    if (base == "en") return name;
  }
  return name;
}

DisplaySpec externalMonitor() {
  DisplaySpec entry;
  entry.vendor = 4268;
  entry.model = 41137;
  entry.widthMM = 597.0;
  entry.heightMM = 336.0;
  entry.name = "Office 27";
  entry.edid = true;
  entry.modes = {{2560, 1440, 60, 2560, 1440}, {1920, 1080, 60, 1920, 1080}, {1280, 720, 60, 2560, 1440}};
  return entry;
}

Expected<ModeSpec> parseModeSpec(std::string_view text) {
  static const QRegularExpression pattern(
      QStringLiteral("^([0-9]{1,5})x([0-9]{1,5})@([0-9]{1,3}(?:\\.[0-9]{1,3})?)(?:/([0-9]{1,5})x([0-9]{1,5}))?$"));
  const auto match = pattern.match(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (!match.hasMatch()) return Unexpected{"not a mode (WxH@Hz or WxH@Hz/PWxPH): " + std::string(text)};
  ModeSpec mode;
  mode.width = match.captured(1).toLongLong();
  mode.height = match.captured(2).toLongLong();
  mode.hz = match.captured(3).toDouble();
  mode.pixelWidth = match.captured(4).isEmpty() ? mode.width : match.captured(4).toLongLong();
  mode.pixelHeight = match.captured(5).isEmpty() ? mode.height : match.captured(5).toLongLong();
  if (mode.width == 0 || mode.height == 0 || mode.pixelWidth == 0 || mode.pixelHeight == 0) {
    return Unexpected{"a mode needs a non-zero size: " + std::string(text)};
  }
  return mode;
}

Expected<json::Json> makeDisplayEntry(const DisplaySpec& entry, uint32_t number, int64_t x, int64_t y) {
  if (entry.modes.empty()) return Unexpected{std::string("a display needs at least one mode")};
  std::string uuid;
  if (entry.uuid) {
    const auto canonical = upperCaseUuid(*entry.uuid);
    if (!canonical) return Unexpected{"not a UUID: " + *entry.uuid};
    uuid = *canonical;
  } else if (auto drawn = crypto::randomUuid(); drawn) {
    uuid = *drawn;
  } else {
    return Unexpected{drawn.error()};
  }
  uint32_t serial = 0;
  if (entry.serial) {
    serial = *entry.serial;
  } else if (auto drawn = randomSerial(); drawn) {
    serial = *drawn;
  } else {
    return Unexpected{drawn.error()};
  }

  json::Json modes = json::Json::array();
  for (size_t i = 0; i < entry.modes.size(); ++i) {
    const ModeSpec& m = entry.modes[i];
    modes.push_back(encodeMode({static_cast<uint32_t>(i + 1), m.width, m.height, m.pixelWidth, m.pixelHeight, m.hz,
                                i == 0 ? kDefaultModeFlags : kModeFlags, true, m.lowResDuplicate}));
  }
  std::vector<uint8_t> edidBytes;
  json::Json edid = nullptr;
  if (entry.edid) {
    const ModeSpec& native = entry.modes.front();
    edidBytes = makeEdid({entry.vendor, entry.model, serial, entry.widthMM, entry.heightMM, native.pixelWidth,
                          native.pixelHeight, native.hz, entry.name.value_or("")});
    edid = QByteArray(reinterpret_cast<const char*>(edidBytes.data()), static_cast<qsizetype>(edidBytes.size()))
               .toBase64()
               .toStdString();
  }

  json::Json d = json::Json::object();
  d["number"] = number;
  d["uuid"] = uuid;
  d["online"] = true;
  d["active"] = true;
  d["asleep"] = false;
  d["builtIn"] = entry.builtIn;
  d["name"] = entry.name ? json::Json(*entry.name) : json::Json(nullptr);
  d["vendor"] = entry.vendor;
  d["model"] = entry.model;
  d["serial"] = serial;
  d["sizeMM"] = pair(json::checkedFinite(entry.widthMM), json::checkedFinite(entry.heightMM));
  d["origin"] = pair(x, y);
  d["rotation"] = 0;
  d["mirrorOf"] = nullptr;
  d["modes"] = std::move(modes);
  d["currentMode"] = 1;
  d["permanent"] = {{"origin", pair(x, y)}, {"mode", 1}, {"mirrorOf", nullptr}, {"rotation", 0}};
  d["edid"] = std::move(edid);
  d["registry"] = registryOf(entry, serial, edidBytes);
  d["avService"] = {{"location", entry.builtIn ? "Embedded" : "External"}};
  d["coreDisplayVirtual"] = {{"int", 0}};
  d["screen"] = {{"menuBar", 0}, {"dockInset", 0}, {"safeAreaTop", 0}, {"numberKey", "uint"}};
  d["capture"] = {{"color", "#20324A"}};
  d["virtual"] = nullptr;
  return d;
}

}  // namespace tw::platform::sim
