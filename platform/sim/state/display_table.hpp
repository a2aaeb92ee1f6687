#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/sim/state/sim_display.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The rules of the simulated display system over a displays.json document:
// its "displays" (connected) and "unplugged" lists.

// Decodes one list of the document ("displays" or "unplugged").
Expected<std::vector<SimDisplay>> decodeDisplays(const json::Json& document, const char* list = "displays");

// The main display: the active, unmirrored display at (0, 0).
const SimDisplay* mainDisplay(const std::vector<SimDisplay>& displays);

// Checked at every commit: numbers and UUIDs unique across both lists; while
// any display is active, exactly one active, unmirrored display at (0, 0);
// a mirror source is active and mirrors nothing; the current mode is one of
// the display's modes; active, unmirrored displays do not overlap.
Expected<void> checkDisplayInvariants(const json::Json& document);

// What the display system does after a display came or went, started or
// stopped mirroring, or changed its size: mirrors whose source is gone stop
// mirroring; when no display is left at (0, 0) the arrangement shifts so that
// the built-in display (else the lowest-numbered one) is there; a display that
// now overlaps another moves to the right edge of the rightmost display, at
// y = 0 (the display that `changed` yields first, then by number); mirrors
// take their source's origin.
Expected<void> settleArrangement(json::Json& document, std::optional<uint32_t> changed = std::nullopt);

// The index in `list` of the display named by `id`: its number, or its UUID
// in either letter case.
std::optional<size_t> findDisplay(const json::Json& document, std::string_view id, const char* list = "displays");

// The right edge of the arrangement: the largest right side of an active,
// unmirrored display; 0 without one.
int64_t arrangementRightEdge(const json::Json& document);

// Puts `entry` into `list` in ascending number order, as the display list
// reports them.
void insertDisplayByNumber(json::Json& list, json::Json entry);

// Drops from the document's "displays" every virtual display whose owner
// process has ended (its "virtual" pid and start no longer name a running
// process); whether any was dropped. Every transaction does this when it
// loads displays.json, so the next commit removes them for good.
bool dropEndedVirtualDisplays(json::Json& document);

// The Mac's displays.json as the display system shows it: virtual displays
// of ended owners left out, and those whose appearance time has not come
// (their creation uptime plus their delay) offline and inactive.
Expected<json::Json> readDisplaySystem(const SimHome& home);
// The same, shared with every other reader of this version of the file
// while it lists no virtual display (whose state depends on the moment).
Expected<std::shared_ptr<const json::Json>> readSharedDisplaySystem(const SimHome& home);

// The UUID of the online display with `number`, read from the Mac's displays.json.
std::optional<std::string> onlineDisplayUuid(const SimHome& home, uint32_t number);

}  // namespace tw::platform::sim
