#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The Displays extension's table of its localized bundle names.
inline constexpr std::string_view kDisplaysInfoPlistLocTablePath =
    "/System/Library/ExtensionKit/Extensions/DisplaysExt.appex/Contents/Resources/InfoPlist.loctable";
inline constexpr std::string_view kSystemSettingsBundlePath = "/System/Applications/System Settings.app";
inline constexpr std::string_view kSystemSettingsBundleID = "com.apple.systempreferences";
inline constexpr std::string_view kDisplaysPaneURL = "x-apple.systempreferences:com.apple.Displays-Settings.extension";

// Writes `bytes` as the simulated Mac's fixed file `macFile` ("/System/..."),
// atomically, making its folders owner-only as it goes.
Expected<void> writeSystemFile(const SimHome& home, std::string_view macFile, const std::string& bytes);

// Writes what the simulated Mac's System Settings consists of: its stub
// bundle in `system/`, the Displays extension's InfoPlist.loctable (English
// "Displays", Korean "디스플레이"), an empty Accessibility tree whose
// "onOpenURL" loads the tree "displays-pane" for the Displays pane's URL, and
// that tree: a "Displays" window with a resolution section and the "plus"
// button of the device-connection menu, whose rows are "Desk Display" and
// "Studio Mac" under "Mirror or extend to" and "Studio Mac" under "Link
// keyboard and mouse to".
Expected<void> writeSystemSettingsFiles(const SimHome& home);

}  // namespace tw::platform::sim
