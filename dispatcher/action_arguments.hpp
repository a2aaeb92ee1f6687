#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "contracts/display_rotation_change.hpp"
#include "contracts/display_rotation_snapshot.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

// The readers through which the routing takes an action's arguments. Each
// reads `arguments[key]`; a missing key reads as absent. A JSON boolean is
// never a number here, although the parser would give true as 1. The readers
// that answer nothing leave the failure to the case that asked.
struct ActionArguments {
  // The member `key`, or null when it is missing.
  static const RemoteJSON::Value* member(const RemoteJSON::Object& arguments, std::string_view key);
  // A string.
  static std::optional<std::string> text(const RemoteJSON::Object& arguments, std::string_view key);
  // A string that parses as a UUID; the string itself, not a normalised form.
  static std::optional<std::string> uuidText(const RemoteJSON::Object& arguments, std::string_view key);
  // A number that is not a boolean and whose value equals its integer value.
  static std::optional<double> integral(const RemoteJSON::Object& arguments, std::string_view key);
  // A number that is not a boolean, finite or not.
  static std::optional<double> number(const RemoteJSON::Object& arguments, std::string_view key);
  // An object.
  static const RemoteJSON::Object* object(const RemoteJSON::Object& arguments, std::string_view key);

  // "leaseSeconds" of "setAgentMode": whole seconds from 1 to 300, else
  // protocolError.
  static Expected<int64_t, RemoteError> agentLease(const RemoteJSON::Object& arguments);

  // An integral value as a 64-bit integer, clamped into [minimum, maximum]
  // while it is still a double: no value, however large, reaches a cast it
  // does not fit.
  static int64_t clamped(double value, int64_t minimum, int64_t maximum);
};

// "displayModes": which page of one display's modes.
struct DisplayModesPage {
  std::string displayUUID;
  int64_t offset = 0;  // at least 0; an offset past every mode is clamped, not refused here
  int64_t limit = 1;   // 1 to 64
  static Expected<DisplayModesPage, RemoteError> read(const RemoteJSON::Object& arguments);
};

// "setShortcuts": the revision the caller saw and the switches it changes.
struct ShortcutEdit {
  std::string expected;             // 64 characters
  ShortcutSettingsChanges changes;  // 1 to 7 switches
  static Expected<ShortcutEdit, RemoteError> read(const RemoteJSON::Object& arguments);
};

// "setMonitorControl": one level of one display moved from what the caller
// saw to what it wants.
struct MonitorControlWrite {
  std::string displayUUID;
  std::string field;  // "brightness" or "volume"
  double expected = 0;
  double desired = 0;
  bool volume() const { return field == "volume"; }
  static Expected<MonitorControlWrite, RemoteError> read(const RemoteJSON::Object& arguments);
};

// "movePointer": the display and the point on it, each axis from 0 to 1 once
// the pointer move checks it.
struct PointerTarget {
  std::string displayUUID;
  double x = 0;
  double y = 0;
  static Expected<PointerTarget, RemoteError> read(const RemoteJSON::Object& arguments);
};

// "captureChunk": the capture and the piece of it. A negative index stays
// negative and an index past every piece stays past them, however large.
struct CapturePiece {
  std::string captureId;
  int64_t index = 0;
  static Expected<CapturePiece, RemoteError> read(const RemoteJSON::Object& arguments);
};

// "setRotation": the change and the rotation snapshot the caller saw.
struct RotationWrite {
  DisplayRotationChange change;
  DisplayRotationSnapshot expected;
  // protocolError for a "change" with keys outside its five, an "expected"
  // whose keys are not exactly "machineID" and "displays", a change without
  // its action or a snapshot of more than 32 displays; the decoder's failure
  // for values of the wrong kind.
  static Expected<RotationWrite, RemoteError> read(const RemoteJSON::Object& arguments);
};

}  // namespace tw
