#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/shortcut_setting.hpp"

namespace tw {

// The state of one switch with the logical clock and the store identity of
// the write that set it, so that copies on several Macs converge by merging.
struct ShortcutSettingValue {
  bool value = false;
  uint64_t clock = 0;  // 0: taken over from the legacy files
  std::string writer;  // UUID text of the writing store

  // True when this value must replace `present`, the value of the same switch.
  bool succeeds(const ShortcutSettingValue& present) const;

  friend bool operator==(const ShortcutSettingValue&, const ShortcutSettingValue&) = default;

  static ShortcutSettingValue fromJson(const json::Json& j);
  json::Json toJson() const;
};

// One copy of the switches. Names stay plain text so that a record from a
// file or another Mac decodes first and is validated afterwards.
struct ShortcutSettings {
  std::map<std::string, ShortcutSettingValue> fields;  // missing name: never written, default

  // The switch's value, or its default when it was never written.
  bool operator[](ShortcutSetting setting) const;

  // The digest that tells whether two copies differ, clocks and writers included.
  std::string revision() const;

  // This record when it is valid, else "단축키 설정 형식이 올바르지 않습니다.".
  Expected<ShortcutSettings, QuorvaneError> validated() const;

  // `other` merged into this record, each switch decided by itself.
  ShortcutSettings merging(const ShortcutSettings& other) const;

  // The forms sent to Macs that know fewer switches.
  ShortcutSettings version2() const;
  ShortcutSettings legacy() const;

  // The three generations of the exchange between Macs.
  static constexpr std::string_view capability = "shortcut-settings-v1";
  static constexpr std::string_view capabilityV2 = "shortcut-settings-v2";
  static constexpr std::string_view capabilityV3 = "shortcut-settings-v3";
  static constexpr std::string_view exchange = "mergeShortcutSettings";
  static constexpr std::string_view exchangeV2 = "mergeShortcutSettingsV2";
  static constexpr std::string_view exchangeV3 = "mergeShortcutSettingsV3";

  friend bool operator==(const ShortcutSettings&, const ShortcutSettings&) = default;

  static ShortcutSettings fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
