#include "routing/geometry/routing_configuration.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/number_text.hpp"
#include "base/text_order.hpp"
#include "desk/layout_memory.hpp"
#include "links/ssh_connections.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "routing/geometry/routing_geometry.hpp"

namespace tw {
namespace {

constexpr char kNoNativeArrangement[] = "저장된 징검다리 배치를 먼저 확인해 주세요.";
constexpr char kNoLocalScreens[] = "현재 Mac의 화면 연결을 확인하지 못했습니다.";
constexpr char kArrangementChanged[] = "화면 연결이나 macOS 배치가 변경되어 이동 연결을 다시 확인하고 있습니다.";
constexpr char kScreensSettling[] = "화면 연결이 안정된 뒤 이동 연결을 다시 시작합니다.";
constexpr char kUncheckedAddress[] = "확인되지 않은 Mac 연결 주소는 사용할 수 없습니다.";

// A text as a JSON string, escaped as nlohmann escapes it.
Expected<std::string, QuorvaneError> jsonText(const std::string& text) {
  try {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return Unexpected{QuorvaneError(e.what())};
  }
}

// Every process spells a number the same way; equal values give equal bytes,
// so a negative zero is written as zero.
std::string digestNumber(double value) { return numberText(value == 0 ? 0.0 : value); }

std::string digestFrame(const Frame& frame) {
  return "{\"height\":" + digestNumber(frame.height) + ",\"width\":" + digestNumber(frame.width) +
         ",\"x\":" + digestNumber(frame.x) + ",\"y\":" + digestNumber(frame.y) + "}";
}

// The SHA-256 of the display list as a JSON array of objects with sorted
// keys: deviceID, native, physical, physicalID, uuid.
Expected<std::string, QuorvaneError> digest(const std::vector<RoutingDisplay>& displays,
                                            const std::map<std::string, Screen>& records) {
  std::string list = "[";
  for (const RoutingDisplay& display : displays) {
    const auto deviceID = jsonText(display.deviceID);
    const auto physicalID = jsonText(display.id);
    const auto uuid = jsonText(records.at(display.id).uuid);
    if (!deviceID) return Unexpected{deviceID.error()};
    if (!physicalID) return Unexpected{physicalID.error()};
    if (!uuid) return Unexpected{uuid.error()};
    if (list.size() > 1) list += ",";
    list += "{\"deviceID\":" + *deviceID + ",\"native\":" + digestFrame(display.nativeFrame) +
            ",\"physical\":" + digestFrame(display.physicalFrame) + ",\"physicalID\":" + *physicalID +
            ",\"uuid\":" + *uuid + "}";
  }
  list += "]";
  return platform::crypto::sha256Hex(list);
}

// The address every other Mac is reached at, for the Macs that can be.
Expected<std::map<std::string, std::string>, QuorvaneError> peerAddresses(
    const std::set<std::string>& devices, const std::set<std::string>& helperless, const std::string& localDeviceID,
    const std::vector<Peer>& peers, const std::map<std::string, std::string>& addresses) {
  std::set<std::string> known;
  for (const Peer& peer : peers) known.insert(peer.address);
  std::map<std::string, std::string> accepted;
  for (const std::string& device : devices) {
    if (device == localDeviceID || helperless.contains(device)) continue;
    const auto address = addresses.find(device);
    // A Mac without an address is no error: it only cannot receive.
    if (address == addresses.end() || address->second.empty()) continue;
    if (!known.contains(address->second) || !SSHConnections::validate(address->second)) {
      return Unexpected{QuorvaneError(kUncheckedAddress)};
    }
    accepted[device] = address->second;
  }
  return accepted;
}

}  // namespace

Expected<RoutingConfiguration, QuorvaneError> RoutingConfiguration::make(
    const Profile& profile, const std::vector<Screen>& screens, const std::string& localDeviceID,
    const std::vector<Peer>& peers, const std::map<std::string, std::string>& addresses) {
  if (localDeviceID.empty() || !profile.nativeProjection || profile.nativeProjection->screens.empty()) {
    return Unexpected{QuorvaneError(kNoNativeArrangement)};
  }
  const auto& remembered = profile.nativeProjection->screens;

  std::vector<const Screen*> connected;
  std::set<std::string> connectedIDs;
  bool local = false;
  for (const Screen& screen : screens) {
    if (!screen.isConnected()) continue;
    connected.push_back(&screen);
    connectedIDs.insert(screen.id());
    local = local || screen.device == localDeviceID;
  }
  if (!local || connectedIDs.size() < connected.size()) return Unexpected{QuorvaneError(kNoLocalScreens)};

  RoutingConfiguration configuration;
  configuration.localDeviceID = localDeviceID;
  const auto positions = LayoutMemory::positions(profile);
  for (const Screen* live : connected) {
    const auto key = LayoutMemory::key(*live, profile);
    if (!key || configuration.screenByID.contains(*key)) return Unexpected{QuorvaneError(kArrangementChanged)};
    const auto saved = positions.find(*key);
    const auto then = remembered.find(*key);
    if (saved == positions.end() || then == remembered.end() || !then->second.isConnected()) {
      return Unexpected{QuorvaneError(kArrangementChanged)};
    }
    // What macOS showed when the arrangement was remembered: the native
    // records keep their own Mac's frame in `localFrame`.
    const Screen& z = then->second;
    if (z.physicalID != *key || z.id() != live->id() || !(z.localFrame == live->localFrame) ||
        z.primary != live->primary) {
      return Unexpected{QuorvaneError(kArrangementChanged)};
    }
    configuration.screenByID.emplace(*key, *live);
    configuration.displays.push_back({*key, live->device, z.localFrame, saved->second});
  }

  std::set<std::string> rememberedKeys;
  for (const auto& [key, screen] : remembered) {
    if (screen.isConnected()) rememberedKeys.insert(key);
  }
  std::set<std::string> liveKeys;
  for (const auto& [key, screen] : configuration.screenByID) liveKeys.insert(key);
  if (rememberedKeys != liveKeys) return Unexpected{QuorvaneError(kScreensSettling)};

  stableSortByText(configuration.displays, [](const RoutingDisplay& display) { return display.id; });
  if (auto valid = RoutingGeometry::validate(configuration.displays); !valid) return Unexpected{valid.error()};

  std::set<std::string> devices;
  for (const Screen* live : connected) {
    devices.insert(live->device);
    if (!live->helperAvailable) configuration.helperlessDeviceIDs.insert(live->device);
  }
  auto accepted = peerAddresses(devices, configuration.helperlessDeviceIDs, localDeviceID, peers, addresses);
  if (!accepted) return Unexpected{accepted.error()};
  configuration.peers = std::move(*accepted);

  configuration.unavailableDeviceIDs = configuration.helperlessDeviceIDs;
  for (const std::string& device : devices) {
    if (device != localDeviceID && !configuration.peers.contains(device)) {
      configuration.unavailableDeviceIDs.insert(device);
    }
  }

  auto digested = digest(configuration.displays, configuration.screenByID);
  if (!digested) return Unexpected{digested.error()};
  configuration.configDigest = std::move(*digested);
  return configuration;
}

std::vector<RoutingDisplay> RoutingConfiguration::localDisplays() const {
  std::vector<RoutingDisplay> local;
  std::copy_if(displays.begin(), displays.end(), std::back_inserter(local),
               [&](const RoutingDisplay& display) { return display.deviceID == localDeviceID; });
  return local;
}

bool RoutingConfiguration::canReceive(const std::string& deviceID) const {
  if (unavailableDeviceIDs.contains(deviceID)) return false;
  return std::any_of(displays.begin(), displays.end(),
                     [&](const RoutingDisplay& display) { return display.deviceID == deviceID; });
}

}  // namespace tw
