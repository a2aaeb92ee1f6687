#pragma once

#include <string>

#include "bundle/text_tables.hpp"

namespace tw {

// The labels of the Mac settings page, from the bundle's "MacPower" table.
// Keys are the English texts, so a key the table lacks shows as itself. Safe
// from any thread.
struct MacPowerText {
  static std::string string(const std::string& key, const TextTables& tables = TextTables::main());
};

}  // namespace tw
