#include "platform/sim/input/sim_hid_event_system.hpp"

#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/sim_frameworks.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

constexpr std::string_view kUserKeyMapping = "UserKeyMapping";

// The client functions a caller resolves from the library.
constexpr std::string_view kClientFunctions[] = {
    "IOHIDEventSystemClientCreateSimpleClient", "IOHIDEventSystemClientCopyServices",
    "IOHIDServiceClientConformsTo",             "IOHIDServiceClientCopyProperty",
    "IOHIDServiceClientSetProperty",            "IOHIDServiceClientGetRegistryID",
};

std::optional<uint64_t> handleOf(const json::Json& entry) {
  return entry.is_object() ? countOf(entry.value("service", json::Json())) : std::nullopt;
}

bool isTypedValue(const json::Json& value) {
  try {
    (void)plainValue(value);
    return true;
  } catch (const json::DecodeError&) {
    return false;
  }
}

}  // namespace

json::Json initialHidDocument() {
  return {{"schema", kStateSchema},
          {"generation", 0},
          {"services", json::Json::array()},
          {"writeMode", "ok"},
          {"nextService", 1}};
}

Expected<json::Json*> editHid(Transaction& transaction) {
  if (!transaction.has("hid")) transaction.create("hid", initialHidDocument());
  return transaction.edit("hid");
}

bool isHidWriteMode(std::string_view mode) {
  return mode == "ok" || mode == "reportFailureUnchanged" || mode == "reportSuccessNoEffect" ||
         mode == "reportFailureChanged";
}

bool SimHidEventSystem::api() {
  // The Mac's IOKit as a whole, and its HID event-system part.
  for (const auto symbol : kClientFunctions) {
    if (!frameworkOffers(home_, "IOKit", symbol) || !frameworkOffers(home_, "hidEventSystem", symbol)) return false;
  }
  return true;
}

std::optional<std::vector<HidServiceClient>> SimHidEventSystem::services() {
  if (!home_) return std::nullopt;
  if (consultApiFault(*home_, "api:hid.services", {}).failedStatus) return std::nullopt;
  auto document = readStateFile(home_->path("hid.json"));
  if (!document && home_->folderExists() && !stampOf(home_->path("hid.json"))) document = initialHidDocument();
  if (!document) return std::nullopt;
  std::vector<HidServiceClient> found;
  for (const auto& service : document->value("services", json::Json::array())) {
    if (const auto handle = handleOf(service)) found.push_back({*handle});
  }
  return found;
}

std::optional<json::Json> SimHidEventSystem::entry(const HidServiceClient& service) const {
  if (!home_) return std::nullopt;
  const auto document = readStateFile(home_->path("hid.json"));
  if (!document) return std::nullopt;
  for (const auto& candidate : document->value("services", json::Json::array())) {
    if (handleOf(candidate) == service.handle) return candidate;
  }
  return std::nullopt;
}

bool SimHidEventSystem::conformsTo(const HidServiceClient& service, uint32_t usagePage, uint32_t usage) {
  const auto found = entry(service);
  if (!found) return false;
  for (const auto& pair : found->value("conforms", json::Json::array())) {
    if (pair.is_array() && pair.size() == 2 && countOf(pair[0]) == usagePage && countOf(pair[1]) == usage) return true;
  }
  return false;
}

std::optional<HidEventSystem::Value> SimHidEventSystem::copyProperty(const HidServiceClient& service,
                                                                    const std::string& name) {
  const auto found = entry(service);
  if (!found || name != kUserKeyMapping) return std::nullopt;
  const json::Json value = found->value(name, json::Json());
  if (value.is_null()) return std::nullopt;
  return value;
}

bool SimHidEventSystem::setProperty(const HidServiceClient& service, const std::string& name, const Value& value) {
  // A service takes only the properties it has, and only values the system
  // can hold.
  if (!home_ || name != kUserKeyMapping || !isTypedValue(value)) return false;
  auto transaction = Transaction::begin(*home_);
  if (!transaction) return false;
  auto document = editHid(*transaction);
  if (!document) return false;
  for (auto& candidate : (**document)["services"]) {
    if (handleOf(candidate) != service.handle) continue;
    const std::string mode = candidate.value("writeMode", (**document).value("writeMode", std::string("ok")));
    const bool writes = mode == "ok" || mode == "reportFailureChanged";
    const bool reportsDone = mode == "ok" || mode == "reportSuccessNoEffect";
    if (writes) {
      candidate[name] = value;
      if (!transaction->commit()) return false;
    }
    return reportsDone;
  }
  return false;
}

std::optional<HidEventSystem::Value> SimHidEventSystem::registryID(const HidServiceClient& service) {
  const auto found = entry(service);
  if (!found) return std::nullopt;
  const json::Json value = found->value("registryID", json::Json());
  if (value.is_null()) return std::nullopt;
  return value;
}

}  // namespace tw::platform::sim

namespace tw::platform {

HidEventSystem& HidEventSystem::system() {
  static sim::SimHidEventSystem facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
