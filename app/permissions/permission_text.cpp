#include "app/permissions/permission_text.hpp"

namespace tw {

std::string PermissionText::string(const std::string& key, const TextTables& tables) {
  return tables.lookup(TextTables::Table::permissions, key);
}

}  // namespace tw
