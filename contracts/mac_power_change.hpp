#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "contracts/raw_value.hpp"

namespace tw {

// Which power or lock setting a change edits.
enum class MacPowerSetting { screenSaver, displayOff, lockDelay, keepWorking };

// Every setting in declaration order, with the name it travels as.
inline constexpr std::pair<MacPowerSetting, std::string_view> macPowerSettingNames[] = {
    {MacPowerSetting::screenSaver, "screenSaver"},
    {MacPowerSetting::displayOff, "displayOff"},
    {MacPowerSetting::lockDelay, "lockDelay"},
    {MacPowerSetting::keepWorking, "keepWorking"},
};

// The value of one setting inside a change: `seconds` for the three timers
// (absent: off or never), `enabled` for keepWorking only.
struct MacPowerValue {
  std::optional<int64_t> seconds;
  std::optional<bool> enabled;

  friend bool operator==(const MacPowerValue&, const MacPowerValue&) = default;

  static MacPowerValue fromJson(const json::Json& j);
  json::Json toJson() const;
};

// One requested change of one setting on one Mac, made against the value the
// requester saw (`expected`) so that the Mac can refuse a stale change.
struct MacPowerChange {
  std::string machineID;
  MacPowerSetting field = MacPowerSetting::screenSaver;
  std::optional<std::string> source;  // the power source for displayOff and keepWorking
  MacPowerValue expected;
  MacPowerValue desired;
  std::optional<bool> expectedMirroringAutomaticAuthentication;  // lockDelay only
  std::optional<bool> disableMirroringAutomaticAuthentication;   // lockDelay only

  friend bool operator==(const MacPowerChange&, const MacPowerChange&) = default;

  static MacPowerChange fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw

// The setting travels as its name; any other string fails to decode.
template <>
struct tw::json::Coding<tw::MacPowerSetting> : tw::RawValueCoding<tw::MacPowerSetting, tw::macPowerSettingNames> {};
