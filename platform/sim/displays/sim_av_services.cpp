#include "platform/sim/displays/sim_av_services.hpp"

#include <QByteArray>
#include <algorithm>
#include <cstdio>

#include "platform/sim/displays/sim_panels.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/sim_frameworks.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

// kIOReturnError, and kIOReturnNoDevice for a monitor that does not answer.
constexpr int32_t kAvCallFailed = static_cast<int32_t>(0xE00002BC);
constexpr int32_t kAvNoDevice = static_cast<int32_t>(0xE00002C0);
constexpr uint32_t kEntryBase = 0x1000;  // registry entry of display n: kEntryBase + n
constexpr uint32_t kDdcChip = 0x37;
constexpr uint32_t kDdcRequestAddress = 0x51;

// The online displays.json entries, in display order.
std::vector<json::Json> onlineDisplayEntries(const SimHome& home) {
  std::vector<json::Json> entries;
  auto document = readDisplaySystem(home);
  if (!document) return entries;
  const auto displays = document->find("displays");
  if (displays == document->end() || !displays->is_array()) return entries;
  for (const auto& entry : *displays) {
    if (entry.value("online", false) && entry.value("uuid", json::Json()).is_string()) entries.push_back(entry);
  }
  return entries;
}

std::optional<json::Json> onlineEntryWithUuid(const SimHome& home, const std::string& uuid) {
  for (auto& entry : onlineDisplayEntries(home)) {
    if (entry["uuid"] == uuid) return entry;
  }
  return std::nullopt;
}

std::string hexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, text.empty() ? "%02X" : " %02X", byte);
    text += two;
  }
  return text;
}

// One line of ddc-log.jsonl, best effort: the log is for inspection.
void logTransfer(const SimHome& home, const AvService& service, const char* op, uint32_t chip, const char* place,
                 uint32_t at, std::span<const uint8_t> bytes, int32_t status) {
  const json::Json record = {{"at", static_cast<double>(SimClock(home).wallNow().count()) / 1e9},
                             {"uuid", service.device},
                             {"op", op},
                             {"chip", chip},
                             {place, at},
                             {"bytes", hexBytes(bytes)},
                             {"status", status}};
  (void)appendRecord(home, "ddc-log.jsonl", record);
}

json::Json ddcOf(const json::Json& panel) {
  return panel.is_object() ? panel.value("ddc", json::Json()) : json::Json();
}

}  // namespace

bool SimAvServices::loaded(std::string_view symbol) const { return frameworkOffers(home_, "ioAV", symbol); }

AvRegistryWalk SimAvServices::externalServices() const {
  if (!home_) return {kAvCallFailed, {}};
  const ApiFault fault = monitorFault(*home_, "api:avServices.externalServices", std::nullopt, std::nullopt);
  if (fault.failedStatus) return {*fault.failedStatus, {}};
  AvRegistryWalk walk;
  for (const auto& entry : onlineDisplayEntries(*home_)) {
    const json::Json record = entry.value("avService", json::Json());
    if (!record.is_object()) continue;
    AvRegistryEntry service{kEntryBase + entry.value("number", uint32_t{0}), std::nullopt};
    if (const auto location = record.find("location"); location != record.end() && !location->is_null()) {
      try {
        service.location = location->is_object() ? plainValue(*location) : *location;
      } catch (const json::DecodeError&) {
        service.location = *location;
      }
    }
    walk.entries.push_back(std::move(service));
  }
  return walk;
}

std::optional<AvService> SimAvServices::create(uint32_t entry) const {
  if (!home_ || entry < kEntryBase) return std::nullopt;
  for (const auto& display : onlineDisplayEntries(*home_)) {
    if (kEntryBase + display.value("number", uint32_t{0}) != entry || !display.value("avService", json::Json()).is_object()) continue;
    const std::string uuid = display["uuid"].get<std::string>();
    if (monitorFault(*home_, "api:avServices.create", entry - kEntryBase, uuid).failedStatus) return std::nullopt;
    return AvService{entry, uuid};
  }
  return std::nullopt;
}

int32_t SimAvServices::edid(const AvService& service, std::vector<uint8_t>& edid) const {
  edid.clear();
  if (!home_) return kAvCallFailed;
  const ApiFault fault = monitorFault(*home_, "api:avServices.edid", std::nullopt, service.device);
  if (fault.failedStatus) return *fault.failedStatus;
  const auto display = onlineEntryWithUuid(*home_, service.device);
  if (!display) return kAvNoDevice;
  const json::Json ddc = ddcOf(panelOf(*home_, service.device));
  json::Json text = ddc.is_object() ? ddc.value("edidOverride", json::Json()) : json::Json();
  if (!text.is_string()) text = display->value("edid", json::Json());
  if (!text.is_string()) return kAvCallFailed;
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text.get<std::string>()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return kAvCallFailed;
  edid.assign(decoded.decoded.begin(), decoded.decoded.end());
  return 0;
}

int32_t SimAvServices::writeI2C(const AvService& service, uint32_t chip, uint32_t address,
                                std::span<const uint8_t> bytes) {
  if (!home_) return kAvCallFailed;
  const auto logged = [&](int32_t status) {
    logTransfer(*home_, service, "write", chip, "address", address, bytes, status);
    return status;
  };
  const ApiFault fault = monitorFault(*home_, "api:avServices.writeI2C", std::nullopt, service.device);
  if (fault.failedStatus) return logged(*fault.failedStatus);
  if (chip != kDdcChip || !onlineEntryWithUuid(*home_, service.device)) return logged(kAvNoDevice);
  const auto changed = changePanel(*home_, service.device, [&](json::Json& panel) {
    if (!ddcOf(panel).is_object()) return false;
    if (address == kDdcRequestAddress) receiveDdcFrame(panel["ddc"], bytes);
    return true;
  });
  if (!changed) return logged(kAvCallFailed);
  return logged(*changed ? 0 : kAvNoDevice);
}

int32_t SimAvServices::readI2C(const AvService& service, uint32_t chip, uint32_t offset, std::span<uint8_t> buffer) {
  if (!home_) return kAvCallFailed;
  std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  const auto logged = [&](int32_t status) {
    logTransfer(*home_, service, "read", chip, "offset", offset, buffer, status);
    return status;
  };
  const ApiFault fault = monitorFault(*home_, "api:avServices.readI2C", std::nullopt, service.device);
  if (fault.failedStatus) return logged(*fault.failedStatus);
  if (chip != kDdcChip || !onlineEntryWithUuid(*home_, service.device)) return logged(kAvNoDevice);
  const json::Json ddc = ddcOf(panelOf(*home_, service.device));
  if (!ddc.is_object() || ddc.value("responder", std::string()) == "silent") return logged(kAvNoDevice);
  const auto reply = ddcReplyBytes(ddc);
  std::copy_n(reply.begin(), std::min(reply.size(), buffer.size()), buffer.begin());
  return logged(0);
}

}  // namespace tw::platform::sim

namespace tw::platform {

AvServices& AvServices::system() {
  static sim::SimAvServices facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
