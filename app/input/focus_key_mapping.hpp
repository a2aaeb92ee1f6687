#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

// One entry of a keyboard's key mapping: text keys to unsigned numbers, in
// the order the service holds them. Two entries are equal when they hold the
// same keys with the same values, whatever their order.
struct KeyMappingEntry {
  std::vector<std::pair<std::string, uint64_t>> members;

  std::optional<uint64_t> value(std::string_view key) const;
  friend bool operator==(const KeyMappingEntry& a, const KeyMappingEntry& b);
};

// A service's "UserKeyMapping" value: its entries in order.
using UserKeyMapping = std::vector<KeyMappingEntry>;

// The Do Not Disturb key (Generic Desktop 0x9B) remapped to F20 (Keyboard
// 0x6F), so that a hot key can use it. A usage is (page << 32) | usage. Pure.
struct FocusKeyMapping {
  static constexpr uint64_t source = 0x10000009B;
  static constexpr uint64_t destination = 0x70000006F;
  static constexpr std::string_view sourceKey = "HIDKeyboardModifierMappingSrc";
  static constexpr std::string_view destinationKey = "HIDKeyboardModifierMappingDst";
  static constexpr std::string_view property = "UserKeyMapping";

  // The entry this program adds, and nothing else.
  static KeyMappingEntry ownEntry();

  static bool supportsService(bool keyboard, bool consumer) { return keyboard || consumer; }
  // The value to write so that the key becomes F20: `mapping` with the own
  // entry last. Refuses a mapping that already remaps the key, whatever to,
  // an own entry left by an earlier holder included: whose it is cannot be told.
  static Expected<UserKeyMapping, QuorvaneError> install(const UserKeyMapping& mapping);
  // `mapping` without the own entries (further keys in one do not matter).
  static UserKeyMapping restore(const UserKeyMapping& mapping);
  // Whether the two hold the same entries, in any order, duplicates counted.
  static bool equivalent(const UserKeyMapping& a, const UserKeyMapping& b);
};

}  // namespace tw
