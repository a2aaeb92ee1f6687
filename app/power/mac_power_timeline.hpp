#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "app/power/mac_power_field.hpp"
#include "app/power/mac_power_settings_draft.hpp"

namespace tw {

// The rules of the power timeline: which values the editor offers, in which
// order the events happen and where the screen lock falls. Pure functions.
struct MacPowerTimeline {
  // The right end of the timed range: three hours.
  static constexpr int64_t maximum = 10800;
  // The values offered for the screen saver and the display off, and for the
  // lock: the very lists the Mac accepts (the power contract's).
  static const std::array<int64_t, 12>& timerStops;
  static const std::array<int64_t, 8>& lockStops;

  // One event on the timeline; `automatic` when it happens by itself.
  struct Node {
    MacPowerField field = MacPowerField::screenSaver;
    std::optional<int64_t> seconds;  // absent: the timer is off
    bool automatic = false;

    friend bool operator==(const Node&, const Node&) = default;
  };

  // Where the lock sits: at `seconds` inside the timed range, at `seconds`
  // after it, or only manually.
  struct LockPosition {
    enum class Kind { timed, beyond, manual };
    Kind kind = Kind::manual;
    int64_t seconds = 0;  // 0 for manual

    friend bool operator==(const LockPosition&, const LockPosition&) = default;
  };

  // The screen saver and the display off in the order they happen. A screen
  // saver due with the display off is listed first but never shows.
  static std::vector<Node> nodes(const MacPowerSettingsDraft& draft);
  static LockPosition lockPosition(const MacPowerSettingsDraft& draft);

  // The stop closest to `value`, the smaller on a tie; none for a value that
  // is not finite or an empty list.
  static std::optional<int64_t> nearest(double value, std::span<const int64_t> stops);

  // The draft with `field` one stop down (direction < 0) or up (> 0). Off
  // lies after the largest stop; a value between stops counts as the
  // nearer one, the smaller on a tie.
  static MacPowerSettingsDraft stepped(const MacPowerSettingsDraft& draft, MacPowerField field, int direction);

  // Where each field's handle stands on a timeline `width` points wide.
  static std::map<MacPowerField, double> positions(const MacPowerSettingsDraft& draft, double width);
};

}  // namespace tw
