#pragma once

namespace tw {

// One relative change folded into a pending control intent: a step of
// `amount` (a signed fraction of the full range) or a mute toggle.
struct MonitorAdjustment {
  enum class Kind { delta, mute };

  Kind kind = Kind::delta;
  double amount = 0;  // 0 for a mute

  static MonitorAdjustment delta(double amount) { return {Kind::delta, amount}; }
  static MonitorAdjustment mute() { return {Kind::mute, 0}; }

  friend bool operator==(const MonitorAdjustment&, const MonitorAdjustment&) = default;
};

}  // namespace tw
