#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tw {

// The shared-desk groups a controller may be allowed to read and publish,
// in the order the consent alert lists them: each with its label, the one
// action that reads it and the actions that write it. "inventory" is a
// publication group only and stands in none of these rows.
struct RemoteSharedGroups {
  struct Group {
    std::string_view key;
    std::string_view label;
    std::string_view readAction;
    std::vector<std::string_view> writeActions;
  };

  // "names", "layout", "size", "shortcuts".
  static std::span<const Group> all();

  // The action that reads a group; none for any other name.
  static std::optional<std::string_view> readAction(std::string_view group);
  static std::optional<std::string_view> label(std::string_view group);
};

}  // namespace tw
