#pragma once

#include <cstdint>
#include <string>

#include "app/power/mac_power_field.hpp"
#include "app/power/mac_power_settings_draft.hpp"
#include "bundle/text_tables.hpp"

namespace tw {

// The texts of the Mac settings page, from the bundle's "MacPower" table.
// Keys are the English texts, so a key the table lacks shows as itself. No
// state; safe from any thread.
struct MacPowerText {
  static std::string string(const std::string& key, const TextTables& tables = TextTables::main());

  // A short text for a length of time: "Immediate", whole seconds below a
  // minute, whole minutes below an hour and whole hours by their own keys,
  // anything else as hours, minutes and seconds in the units of the tables'
  // language ("1h 30m", "1시간 30분"), zero units left out.
  static std::string duration(int64_t seconds, const TextTables& tables = TextTables::main());

  static std::string title(MacPowerField field, const TextTables& tables = TextTables::main());

  // The field's value in the draft as the pickers and the timeline say it.
  static std::string setting(MacPowerField field, const MacPowerSettingsDraft& draft,
                             const TextTables& tables = TextTables::main());
};

}  // namespace tw
