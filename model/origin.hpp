#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/json_coding.hpp"

namespace tw {

// The target origin of one display in a layout write, in whole points of its
// own Mac's global display space.
struct Origin {
  std::string uuid;
  int32_t x = 0;
  int32_t y = 0;

  friend bool operator==(const Origin&, const Origin&) = default;

  static Origin fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw

template <>
struct std::hash<tw::Origin> {
  size_t operator()(const tw::Origin& o) const noexcept {
    size_t h = std::hash<std::string>{}(o.uuid);
    h ^= std::hash<int32_t>{}(o.x) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<int32_t>{}(o.y) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};
