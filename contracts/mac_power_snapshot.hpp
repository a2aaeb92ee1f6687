#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "contracts/mac_power_change.hpp"

namespace tw {

// One timer as the helper observed it. `available` and `managed` are required
// members even though they have defaults: a timer written without them
// cannot be read back.
struct MacPowerTimer {
  std::optional<int64_t> seconds;  // absent: off or never; for the lock, 0 is immediately
  bool available = true;           // false: the Mac gave no usable value
  bool managed = false;            // forced by a management policy

  friend bool operator==(const MacPowerTimer&, const MacPowerTimer&) = default;

  static MacPowerTimer fromJson(const json::Json& j);
  json::Json toJson() const;
};

// The settings of one power source ("ac", "battery" or "ups").
struct MacPowerSource {
  std::string id;
  MacPowerTimer displayOff;
  std::optional<int64_t> systemSleepMinutes;  // 0: never; absent: not reported

  bool keepWorking() const { return systemSleepMinutes == 0; }

  friend bool operator==(const MacPowerSource&, const MacPowerSource&) = default;

  static MacPowerSource fromJson(const json::Json& j);
  json::Json toJson() const;
};

// One Mac's power and lock settings at one moment.
struct MacPowerSnapshot {
  std::string machineID;
  std::string macName;
  MacPowerTimer screenSaver;
  MacPowerTimer lockDelay;
  std::vector<MacPowerSource> sources;  // platform order; empty when unreadable
  Date capturedAt;                      // set by whoever reads the settings
  std::optional<bool> mirroringAutomaticAuthentication;
  std::optional<bool> canResolveMirroringLock;

  // The current value of one setting in the form a change's `expected` has;
  // none when the setting has no observable value for that source.
  std::optional<MacPowerValue> value(MacPowerSetting setting, const std::optional<std::string>& source) const;

  // Whether this Mac lets the setting be changed.
  bool canChange(MacPowerSetting setting, const std::optional<std::string>& source) const;

  friend bool operator==(const MacPowerSnapshot&, const MacPowerSnapshot&) = default;

  static MacPowerSnapshot fromJson(const json::Json& j, DateForm form);
  json::Json toJson(DateForm form) const;

 private:
  const MacPowerSource* findSource(const std::optional<std::string>& source) const;
};

}  // namespace tw
