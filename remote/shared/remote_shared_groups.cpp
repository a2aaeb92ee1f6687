#include "remote/shared/remote_shared_groups.hpp"

#include <algorithm>

namespace tw {

namespace {

const RemoteSharedGroups::Group* sharedGroupNamed(std::string_view key) {
  const auto groups = RemoteSharedGroups::all();
  const auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.key == key; });
  return found == groups.end() ? nullptr : &*found;
}

}  // namespace

std::span<const RemoteSharedGroups::Group> RemoteSharedGroups::all() {
  static const std::vector<Group> groups = {
      {"names", "화면 이름", "displayNames", {"setDisplayName"}},
      {"layout", "화면 배치", "layout", {"setLayout"}},
      {"size", "글자 및 화면 크기", "textSize", {"setTextSize", "setIndividualSize"}},
      {"shortcuts", "공유 단축키", "shortcuts", {"setShortcuts"}},
  };
  return groups;
}

std::optional<std::string_view> RemoteSharedGroups::readAction(std::string_view group) {
  const auto* found = sharedGroupNamed(group);
  if (found == nullptr) return std::nullopt;
  return found->readAction;
}

std::optional<std::string_view> RemoteSharedGroups::label(std::string_view group) {
  const auto* found = sharedGroupNamed(group);
  if (found == nullptr) return std::nullopt;
  return found->label;
}

}  // namespace tw
