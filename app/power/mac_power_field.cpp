#include "app/power/mac_power_field.hpp"

namespace tw {

std::string_view MacPowerFieldInfo::rawValue(MacPowerField field) {
  switch (field) {
    case MacPowerField::screenSaver:
      return "screenSaver";
    case MacPowerField::displayOff:
      return "displayOff";
    case MacPowerField::lock:
      return "lock";
  }
  return "screenSaver";
}

std::optional<MacPowerField> MacPowerFieldInfo::fromRawValue(std::string_view raw) {
  for (const auto field : allCases) {
    if (rawValue(field) == raw) return field;
  }
  return std::nullopt;
}

}  // namespace tw
