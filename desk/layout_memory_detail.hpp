#pragma once

// Shared by the layout memory's source files only. Profiles key their maps by
// text that may arrive from several Macs in different Unicode forms, so every
// lookup, store and removal here treats canonically equivalent keys as one.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/canonical_text.hpp"
#include "model/profile.hpp"

namespace tw::LayoutMemory::detail {

using Records = decltype(Profile::screenRecords)::value_type;
using Aliases = decltype(Profile::aliases);

template <class Map>
auto findKey(Map& map, std::string_view key) {
  auto it = map.find(std::string(key));
  if (it != map.end()) return it;
  return std::find_if(map.begin(), map.end(), [&](const auto& entry) { return canonicallyEqual(entry.first, key); });
}

template <class Map>
bool has(const Map& map, std::string_view key) {
  return findKey(map, key) != map.end();
}

// The value under the key, or null.
template <class Map>
const typename Map::mapped_type* lookup(const Map& map, std::string_view key) {
  const auto it = findKey(map, key);
  return it == map.end() ? nullptr : &it->second;
}

// Replaces the value of an equivalent key in place, keeping that key's text.
template <class Map, class Value>
void store(Map& map, std::string_view key, Value&& value) {
  const auto it = findKey(map, key);
  if (it != map.end()) {
    it->second = std::forward<Value>(value);
  } else {
    map.emplace(std::string(key), std::forward<Value>(value));
  }
}

template <class Map>
void eraseKey(Map& map, std::string_view key) {
  std::erase_if(map, [&](const auto& entry) { return canonicallyEqual(entry.first, key); });
}

// The screens of the profile's records, in key order; none when absent.
std::vector<Screen> recordValues(const Profile& profile);

// Drops the keys from the profile's native projection, clearing its anchor
// when the anchor is one of them; the projection's state stays.
void invalidateProjection(const CanonicalTextSet& keys, Profile& profile);

}  // namespace tw::LayoutMemory::detail
