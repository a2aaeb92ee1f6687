#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw {

// The vocabulary of RPCRequest.operation, matched exactly (case-sensitive).
// The names of the shared contracts are owned by their contracts
// (DisplaySleepCommand, DisplayRotationContract, MacPowerContract,
// ShortcutSettings) and only listed here.
struct HelperOperations {
  static constexpr std::string_view hello = "hello";
  static constexpr std::string_view snapshot = "snapshot";
  static constexpr std::string_view inventory = "inventory";
  static constexpr std::string_view observationStamp = "observationStamp";
  static constexpr std::string_view syncHint = "syncHint";
  static constexpr std::string_view desk = "desk";
  static constexpr std::string_view submitDeskEdit = "submitDeskEdit";
  static constexpr std::string_view deskEditStatus = "deskEditStatus";
  static constexpr std::string_view cancelDeskEdit = "cancelDeskEdit";
  static constexpr std::string_view checkpoint = "checkpoint";
  static constexpr std::string_view reserveLocal = "reserveLocal";
  static constexpr std::string_view applyLocal = "applyLocal";
  static constexpr std::string_view applyLinks = "applyLinks";
  static constexpr std::string_view restore = "restore";
  static constexpr std::string_view discardTransaction = "discardTransaction";
  static constexpr std::string_view displaySettings = "displaySettings";
  static constexpr std::string_view displaySettingsPreviewActive = "displaySettingsPreviewActive";
  static constexpr std::string_view previewDisplaySettings = "previewDisplaySettings";
  static constexpr std::string_view confirmDisplaySettings = "confirmDisplaySettings";
  static constexpr std::string_view cancelDisplaySettings = "cancelDisplaySettings";
  static constexpr std::string_view finalizeDisplaySettings = "finalizeDisplaySettings";

  // Every operation a helper serves, in the order of the protocol's table.
  static std::span<const std::string_view> all();
  static bool contains(std::string_view operation);

  // The operations the helper refuses, before anything else, unless
  // protocolVersion is 2. "setDisplayBlanking", "changeScreenRotation" and
  // "setMacPowerSetting" also need version 2 but check it where they are
  // served, each with its own message.
  static bool requiresProtocolVersion(std::string_view operation);

  // Whether the helper refuses the operation while a display-settings
  // preview is pending on its Mac; blanking is refused only for "on".
  static bool refusedDuringPreview(std::string_view operation, const std::optional<std::string>& token);
};

}  // namespace tw
