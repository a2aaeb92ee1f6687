#include "app/mac_power_text.hpp"

namespace tw {

std::string MacPowerText::string(const std::string& key, const TextTables& tables) {
  return tables.lookup(TextTables::Table::macPower, key);
}

}  // namespace tw
