#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The general pasteboard of the Mac at `home`: the state file
// "pasteboard.json" (0600), whose "plainText" member is the text it holds;
// without the file or the member it holds nothing.
inline constexpr std::string_view kPasteboardFile = "pasteboard.json";

Expected<void> clearPasteboard(const SimHome& home);
Expected<void> putPasteboardText(const SimHome& home, std::string_view text);
Expected<std::string> pasteboardText(const SimHome& home);

}  // namespace tw::platform::sim
