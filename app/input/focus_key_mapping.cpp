#include "app/input/focus_key_mapping.hpp"

#include <algorithm>

namespace tw {

namespace {

constexpr const char* kFocusKeyTaken =
    "방해금지 모드 키에 다른 키 설정이 있습니다. 기존 설정을 해제한 뒤 다시 선택해 주세요.";

bool isOwnEntry(const KeyMappingEntry& entry) {
  return entry.value(FocusKeyMapping::sourceKey) == FocusKeyMapping::source &&
         entry.value(FocusKeyMapping::destinationKey) == FocusKeyMapping::destination;
}

}  // namespace

std::optional<uint64_t> KeyMappingEntry::value(std::string_view key) const {
  for (const auto& [name, number] : members) {
    if (name == key) return number;
  }
  return std::nullopt;
}

bool operator==(const KeyMappingEntry& a, const KeyMappingEntry& b) {
  if (a.members.size() != b.members.size()) return false;
  return std::all_of(a.members.begin(), a.members.end(),
                     [&](const auto& member) { return b.value(member.first) == member.second; });
}

KeyMappingEntry FocusKeyMapping::ownEntry() {
  return {{{std::string(sourceKey), source}, {std::string(destinationKey), destination}}};
}

Expected<UserKeyMapping, QuorvaneError> FocusKeyMapping::install(const UserKeyMapping& mapping) {
  for (const auto& entry : mapping) {
    if (!entry.members.empty() && entry.value(sourceKey) == source) return Unexpected{QuorvaneError(kFocusKeyTaken)};
  }
  UserKeyMapping installed = mapping;
  installed.push_back(ownEntry());
  return installed;
}

UserKeyMapping FocusKeyMapping::restore(const UserKeyMapping& mapping) {
  UserKeyMapping restored;
  std::copy_if(mapping.begin(), mapping.end(), std::back_inserter(restored),
               [](const KeyMappingEntry& entry) { return !isOwnEntry(entry); });
  return restored;
}

bool FocusKeyMapping::equivalent(const UserKeyMapping& a, const UserKeyMapping& b) {
  if (a.size() != b.size()) return false;
  std::vector<bool> matched(b.size(), false);
  for (const auto& entry : a) {
    size_t i = 0;
    while (i < b.size() && (matched[i] || !(b[i] == entry))) ++i;
    if (i == b.size()) return false;
    matched[i] = true;
  }
  return true;
}

}  // namespace tw
