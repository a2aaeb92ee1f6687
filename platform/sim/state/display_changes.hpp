#pragma once

#include "base/json_coding.hpp"

namespace tw::platform::sim {

// What one change of displays.json did to each display, in the display
// system's change flags: a JSON array of {"number", "flags"}, one entry per
// connected display whose flags are not empty, in number order. A display
// that came is "added", one that went "removed"; one that stayed may have
// moved, become main, changed mode, been enabled or disabled, started or
// stopped mirroring, or changed the shape of the desktop (size or rotation).
json::Json displayChangeDiff(const json::Json& before, const json::Json& after);

}  // namespace tw::platform::sim
