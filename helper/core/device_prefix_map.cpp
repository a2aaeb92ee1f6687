#include "helper/core/device_prefix_map.hpp"

#include "base/uuid_text.hpp"

namespace tw {

DevicePrefixMap::DevicePrefixMap(const std::set<std::string>& devices) {
  for (const auto& device : devices) {
    if (auto canonical = upperCaseUuid(device)) byPrefix_[canonical->substr(0, 8)].insert(*canonical);
  }
}

std::optional<std::string> DevicePrefixMap::device(std::string_view prefix) const {
  // Only ASCII letters can match a key, so only they need upper-casing.
  std::string key(prefix);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto found = byPrefix_.find(key);
  if (found == byPrefix_.end() || found->second.size() != 1) return std::nullopt;
  return *found->second.begin();
}

}  // namespace tw
