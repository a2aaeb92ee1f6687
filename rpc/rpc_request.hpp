#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "contracts/display_rotation_change.hpp"
#include "contracts/display_rotation_snapshot.hpp"
#include "contracts/display_settings_change.hpp"
#include "contracts/mac_power_change.hpp"
#include "contracts/shortcut_settings.hpp"
#include "desk/desk_edit.hpp"
#include "model/anchor.hpp"
#include "model/origin.hpp"

namespace tw {

// The one request of the helper protocol. An operation reads only the fields
// it needs; the helper, not the coding, checks that they are there. Its JSON
// form is a contract between processes, Macs and versions, and it carries no
// dates. `token` is text from another process or Mac: whoever turns it into
// a file name checks it as a canonical UUID first.
struct RPCRequest {
  std::string operation;
  std::optional<std::vector<Origin>> origins;
  std::optional<std::vector<std::vector<Endpoint>>> links;
  std::optional<std::vector<std::vector<Endpoint>>> plannedLinks;
  std::optional<std::string> token;
  std::optional<DeskEdit> deskEdit;
  std::optional<std::vector<DisplaySettingsChange>> settingsChanges;
  std::optional<bool> settingsCommitImmediately;
  std::optional<std::map<std::string, std::string>> expectedSettings;
  std::optional<int64_t> protocolVersion;
  std::optional<std::vector<Origin>> expectedOrigins;
  std::optional<MacPowerChange> macPowerChange;
  std::optional<DisplayRotationChange> rotationChange;
  std::optional<DisplayRotationSnapshot> expectedRotation;
  std::optional<ShortcutSettings> shortcuts;

  // The request protocol version of this build.
  static constexpr int64_t currentProtocolVersion = 2;

  static RPCRequest fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
