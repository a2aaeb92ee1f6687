#pragma once

#include <optional>
#include <string_view>

namespace tw {

// The shared-setting groups as an approval sees them.
struct RemoteSharedGroups {
  // The action that reads a group: "displayNames" for "names", "layout",
  // "textSize" for "size", "shortcuts"; none for any other group.
  static std::optional<std::string_view> readAction(std::string_view group);
};

}  // namespace tw
