#pragma once

#include <cstdint>

#include "base/json_coding.hpp"

namespace tw {

// A display's origin in global display coordinates.
struct DisplayOrigin {
  int64_t x = 0;
  int64_t y = 0;

  friend bool operator==(const DisplayOrigin&, const DisplayOrigin&) = default;

  static DisplayOrigin fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
