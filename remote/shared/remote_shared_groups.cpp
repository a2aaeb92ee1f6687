#include "remote/shared/remote_shared_groups.hpp"

#include <map>

namespace tw {

std::optional<std::string_view> RemoteSharedGroups::readAction(std::string_view group) {
  static const std::map<std::string_view, std::string_view> table = {
      {"names", "displayNames"}, {"layout", "layout"}, {"size", "textSize"}, {"shortcuts", "shortcuts"}};
  const auto found = table.find(group);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

}  // namespace tw
