#pragma once

#include <map>
#include <vector>

#include "base/expected.hpp"
#include "contracts/display_rotation_change.hpp"
#include "contracts/display_settings_change.hpp"
#include "contracts/shortcut_setting.hpp"
#include "model/frame.hpp"
#include "model/screen.hpp"
#include "monitors/monitor_control_state.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

// The small encoders through which the actions turn model values into the
// parts of their results. Unlike a result object, which never holds a null,
// these write exactly the members they name, null included where they say so.

// A frame as a result object: "x", "y", "width" and "height"; fails for a
// value JSON cannot carry.
Expected<RemoteJSON::Value, RemoteError> frameObject(const Frame& frame);

// One entry per row: "id", "displayID", "name", "builtIn", "brightness",
// "method" (the method's raw text) and "volume", null without a volume;
// never the title. Fails for a level JSON cannot carry.
Expected<RemoteJSON::Value, RemoteError> monitorEntries(const std::vector<MonitorControlState>& rows);

// One entry per screen: "uuid", "name", "frame" (the screen's own local
// frame, not its place in the arrangement), "primary", and "rotation" in
// whole degrees only for a screen that reports one. Fails when a frame cannot
// be encoded.
Expected<RemoteJSON::Value, RemoteError> displayEntries(const std::vector<Screen>& screens);

// Each screen's id, in order.
RemoteJSON::Value screenIdentifiers(const std::vector<Screen>& screens);

// Each change's display UUID, in order.
RemoteJSON::Value changeDisplayIdentifiers(const std::vector<DisplaySettingsChange>& changes);

// The raw text of every setting the map names, in the map's order.
RemoteJSON::Value shortcutNames(const std::map<ShortcutSetting, bool>& settings);

// An argument value read as a rotation change: written as plain JSON and
// decoded with the record's own coding; the writer's or the decoder's
// failure.
Expected<DisplayRotationChange, RemoteError> decodedRotationChange(const RemoteJSON::Value& value);

}  // namespace tw
