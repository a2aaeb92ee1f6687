#pragma once

#include <string_view>

#include "base/expected.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// Where System Settings' Displays extension keeps its localized texts.
inline constexpr std::string_view kDisplaysLocTablePath =
    "/System/Library/ExtensionKit/Extensions/DisplaysExt.appex/Contents/Resources/Localizable.loctable";

// The Korean title of the keyboard-and-mouse section of the simulated
// device-connection menu.
inline constexpr std::string_view kKoreanKeyboardAndMouseTitle = "키보드 및 마우스 연결 대상";

// Writes the Displays extension's string table into the Mac's `system/`
// folder: a binary property list from language code to texts, with the
// English and Korean titles of the device-connection menu's sections.
Expected<void> writeDisplaysLocTable(const SimHome& home);

}  // namespace tw::platform::sim
