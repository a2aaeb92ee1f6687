#include "remote/control/control_shared_grant.hpp"

#include <map>

#include "contracts/shortcut_setting.hpp"

namespace tw {

const std::set<std::string_view>& ControlSharedGrant::groups() {
  static const std::set<std::string_view> names = {"names", "layout", "size", "shortcuts"};
  return names;
}

const std::set<std::string_view>& ControlSharedGrant::publicationGroups() {
  static const std::set<std::string_view> names = [] {
    std::set<std::string_view> all = groups();
    all.insert("inventory");
    return all;
  }();
  return names;
}

const std::set<std::string_view>& ControlSharedGrant::writers() {
  static const std::set<std::string_view> actions = {"setDisplayName", "setLayout", "setTextSize",
                                                     "setIndividualSize", "setShortcuts"};
  return actions;
}

const std::set<std::string_view>& ControlSharedGrant::shortcutSwitches() {
  static const std::set<std::string_view> names = [] {
    std::set<std::string_view> all;
    for (const auto setting : ShortcutSettingInfo::allCases) all.insert(ShortcutSettingInfo::rawValue(setting));
    return all;
  }();
  return names;
}

std::optional<std::string_view> ControlSharedGrant::group(std::string_view action) {
  static const std::map<std::string_view, std::string_view> table = {
      {"displayNames", "names"}, {"setDisplayName", "names"},    {"layout", "layout"},
      {"setLayout", "layout"},   {"textSize", "size"},           {"setTextSize", "size"},
      {"setIndividualSize", "size"}, {"shortcuts", "shortcuts"}, {"setShortcuts", "shortcuts"},
  };
  const auto found = table.find(action);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

}  // namespace tw
