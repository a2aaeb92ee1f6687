#pragma once

// The power editor's and the settings page's tests: a power model whose
// reads and changes are recorded instead of sent, and Mac snapshots to
// give it.

#include <optional>
#include <string>
#include <vector>

#include "app/power/mac_power_settings_model.hpp"
#include "contracts/mac_power_snapshot.hpp"

namespace tw::testing {

// One recorded call of `change`.
struct PowerChangeCall {
  std::string address;
  std::string source;
  MacPowerSetting field = MacPowerSetting::screenSaver;
  MacPowerValue desired;
  MacPowerValue expected;
  std::optional<std::string> machineID;

  friend bool operator==(const PowerChangeCall&, const PowerChangeCall&) = default;
};

class RecordingPowerModel : public MacPowerSettingsModel {
 public:
  using MacPowerSettingsModel::MacPowerSettingsModel;
  void refresh() override { ++refreshes; }
  void change(const std::string& address, const std::string& source, MacPowerSetting field, MacPowerValue desired,
              MacPowerValue expected, std::optional<std::string> machineID) override {
    changes.push_back({address, source, field, desired, expected, machineID});
  }

  int refreshes = 0;
  std::vector<PowerChangeCall> changes;
};

// A Mac with a screen saver after 300 s, a lock 60 s after it, and the
// given power sources, each turning the display off after 600 s and never
// sleeping.
inline MacPowerSnapshot powerSnapshot(const std::string& machineID, const std::vector<std::string>& sources) {
  MacPowerSnapshot snapshot{.machineID = machineID, .macName = "Studio"};
  snapshot.screenSaver.seconds = 300;
  snapshot.lockDelay.seconds = 60;
  for (const auto& id : sources) {
    snapshot.sources.push_back(
        MacPowerSource{.id = id, .displayOff = MacPowerTimer{.seconds = 600}, .systemSleepMinutes = 0});
  }
  return snapshot;
}

}  // namespace tw::testing
