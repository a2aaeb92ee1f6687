#pragma once

#include <string>

#include "bundle/text_tables.hpp"

namespace tw {

// Every user-facing text of the permissions feature, from the bundle's
// "Permissions" table. Keys are the English texts, so a key the table lacks
// shows as itself. Safe from any thread.
struct PermissionText {
  static std::string string(const std::string& key, const TextTables& tables = TextTables::main());
};

}  // namespace tw
