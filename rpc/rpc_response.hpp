#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "contracts/display_rotation_snapshot.hpp"
#include "contracts/display_settings_inventory.hpp"
#include "contracts/mac_power_snapshot.hpp"
#include "contracts/shortcut_settings.hpp"
#include "desk/desk_job.hpp"
#include "desk/shared_desk.hpp"
#include "model/snapshot.hpp"
#include "observation/host_observation_stamp.hpp"

namespace tw {

// The one reply of the helper protocol: the success flag, the failure text
// and one optional field per kind of result. `ok` alone decides success.
// Helpers write replies, and sessions read them, with ISO-8601 dates.
struct RPCResponse {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<Snapshot> snapshot;
  std::optional<std::string> token;
  std::optional<std::string> details;
  std::optional<SharedDesk> desk;
  std::optional<DeskJob> deskJob;
  std::optional<std::vector<DisplaySettingsInventory>> settings;
  std::optional<Date> previewExpiresAt;
  std::optional<bool> settingsCommitted;
  std::optional<std::vector<std::string>> capabilities;
  std::optional<HostObservationStamp> observationStamp;
  std::optional<MacPowerSnapshot> macPower;
  std::optional<DisplayRotationSnapshot> rotation;
  std::optional<ShortcutSettings> shortcuts;

  static RPCResponse fromJson(const json::Json& j, DateForm form);
  json::Json toJson(DateForm form) const;
};

}  // namespace tw
