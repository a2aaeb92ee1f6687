#include "platform/sim/displays/sim_panels.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

constexpr uint8_t kGetChecksum = 0xBC;        // 0x6E ^ 0x51 ^ 0x82 ^ 0x01
constexpr uint8_t kLegacyGetChecksum = 0xED;  // 0x6E ^ 0x82 ^ 0x01
constexpr uint8_t kSetChecksum = 0xB8;        // 0x6E ^ 0x51 ^ 0x84 ^ 0x03
constexpr uint8_t kReplyChecksum = 0xB4;      // 0x50 ^ 0x6E ^ 0x88 ^ 0x02 ^ 0x00

constexpr std::string_view kReplyKinds[] = {"normal",      "byte1Zero", "badLength", "resultCode1",
                                            "otherCode",   "maxZero",   "currentAboveMax", "badChecksum"};

// The [current, maximum] pair of `code`, when the monitor has the code.
std::optional<std::pair<uint16_t, uint16_t>> vcpValue(const json::Json& ddc, uint8_t code) {
  const auto vcp = ddc.find("vcp");
  if (vcp == ddc.end() || !vcp->is_object()) return std::nullopt;
  const auto pair = vcp->find(vcpKey(code));
  if (pair == vcp->end() || !pair->is_array() || pair->size() != 2) return std::nullopt;
  const auto current = countOf((*pair)[0]);
  const auto maximum = countOf((*pair)[1]);
  if (!current || !maximum || *current > 0xFFFF || *maximum > 0xFFFF) return std::nullopt;
  return std::pair{static_cast<uint16_t>(*current), static_cast<uint16_t>(*maximum)};
}

std::string textOf(const json::Json& object, const char* member, const char* fallback) {
  const auto found = object.find(member);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

}  // namespace

json::Json initialPanelsDocument() {
  return {{"schema", kStateSchema}, {"generation", 0}, {"panels", json::Json::object()}};
}

json::Json initialAudioDocument() {
  return {{"schema", kStateSchema}, {"generation", 0}, {"defaultOutput", nullptr}, {"defaultOutputStatus", 0}};
}

bool isDdcResponder(std::string_view responder) {
  return responder == "standard" || responder == "legacyOnly" || responder == "silent";
}

bool isDdcReplyKind(std::string_view kind) {
  return std::find(std::begin(kReplyKinds), std::end(kReplyKinds), kind) != std::end(kReplyKinds);
}

json::Json defaultDdc(std::string_view responder) {
  return {{"responder", responder},
          {"vcp", {{vcpKey(0x10), {50, 100}}, {vcpKey(0x62), {30, 100}}, {vcpKey(kPowerModeCode), {kPowerOn, 5}}}},
          {"reply", "normal"},
          {"applyDelta", 0},
          {"ignoreWrites", false},
          {"edidOverride", nullptr},
          {"dropsWhenAsleep", false},
          {"lastRequest", nullptr}};
}

json::Json defaultPanelEntry(bool builtIn, const std::optional<std::string>& ddc) {
  json::Json entry = {{"builtInBrightness", nullptr}, {"ddc", nullptr}};
  if (builtIn) entry["builtInBrightness"] = {{"level", 0.8}};
  const std::string responder = ddc.value_or(builtIn ? "none" : "standard");
  if (responder != "none") entry["ddc"] = defaultDdc(responder);
  return entry;
}

std::string vcpKey(uint8_t code) {
  char text[5];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

json::Json panelOf(const json::Json& document, const std::string& uuid) {
  const auto panels = document.find("panels");
  if (panels == document.end() || !panels->is_object()) return nullptr;
  const auto entry = panels->find(uuid);
  return entry != panels->end() && entry->is_object() ? *entry : json::Json(nullptr);
}

json::Json panelOf(const SimHome& home, const std::string& uuid) {
  auto document = readStateFile(home.path("panels.json"));
  return document ? panelOf(*document, uuid) : json::Json(nullptr);
}

bool droppedAsleep(const json::Json& panel) {
  if (!panel.is_object()) return false;
  const json::Json ddc = panel.value("ddc", json::Json());
  if (!ddc.is_object() || ddc.value("dropsWhenAsleep", json::Json(false)) != json::Json(true)) return false;
  const auto power = vcpValue(ddc, kPowerModeCode);
  return power && power->first != kPowerOn;
}

ApiFault monitorFault(const SimHome& home, std::string_view target, std::optional<uint32_t> number,
                      const std::optional<std::string>& uuid) {
  FaultSubject subject;
  if (number) subject.fields["number"] = std::to_string(*number);
  if (uuid) subject.fields["uuid"] = *uuid;
  return consultApiFault(home, target, subject);
}

void receiveDdcFrame(json::Json& ddc, std::span<const uint8_t> bytes) {
  ddc["lastRequest"] = nullptr;
  const std::string responder = textOf(ddc, "responder", "standard");
  if (responder == "silent") return;
  if (bytes.size() == 4 && bytes[0] == 0x82 && bytes[1] == 0x01) {
    const uint8_t code = bytes[2];
    const uint8_t accepted = code ^ (responder == "legacyOnly" ? kLegacyGetChecksum : kGetChecksum);
    if (bytes[3] == accepted) ddc["lastRequest"] = code;
    return;
  }
  if (bytes.size() != 6 || bytes[0] != 0x84 || bytes[1] != 0x03) return;
  const uint8_t code = bytes[2];
  if (bytes[5] != static_cast<uint8_t>(code ^ bytes[3] ^ bytes[4] ^ kSetChecksum)) return;
  if (ddc.value("ignoreWrites", false)) return;
  const auto value = vcpValue(ddc, code);
  if (!value) return;
  const int64_t delta = ddc.value("applyDelta", json::Json(0)).is_number_integer()
                            ? ddc["applyDelta"].get<int64_t>()
                            : 0;
  const int64_t stored = std::clamp<int64_t>((bytes[3] << 8 | bytes[4]) + delta, 0, value->second);
  ddc["vcp"][vcpKey(code)] = {stored, value->second};
}

std::array<uint8_t, 11> ddcReplyBytes(const json::Json& ddc) {
  std::array<uint8_t, 11> reply{};
  const auto request = countOf(ddc.value("lastRequest", json::Json()));
  if (!request || *request > 0xFF) {
    reply[0] = 0x6E;  // the null message: nothing to answer
    reply[1] = 0x80;
    reply[2] = 0xBE;
    return reply;
  }
  const auto code = static_cast<uint8_t>(*request);
  const std::string kind = textOf(ddc, "reply", "normal");
  auto value = vcpValue(ddc, code);
  uint16_t current = value ? value->first : 0;
  uint16_t maximum = value ? value->second : 0;
  if (kind == "maxZero") maximum = 0;
  if (kind == "currentAboveMax") current = static_cast<uint16_t>(maximum + 1);
  reply = {0x6E,
           static_cast<uint8_t>(kind == "byte1Zero" ? 0x00 : kind == "badLength" ? 0x87 : 0x88),
           0x02,
           static_cast<uint8_t>(!value || kind == "resultCode1" ? 0x01 : 0x00),
           static_cast<uint8_t>(kind == "otherCode" ? code + 1 : code),
           0x00,
           static_cast<uint8_t>(maximum >> 8),
           static_cast<uint8_t>(maximum & 0xFF),
           static_cast<uint8_t>(current >> 8),
           static_cast<uint8_t>(current & 0xFF),
           0};
  uint8_t sum = kReplyChecksum;
  for (size_t i = 4; i < 10; ++i) sum ^= reply[i];
  reply[10] = kind == "badChecksum" ? static_cast<uint8_t>(sum ^ 0xFF) : sum;
  return reply;
}

}  // namespace tw::platform::sim
