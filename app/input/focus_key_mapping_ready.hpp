#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"

namespace tw {

// One report line of the focus-key child: whether its step succeeded, the
// registry identifiers of the keyboards concerned (empty on failure) and, on
// failure, the message to show. Written compactly with the keys in the order
// ok, services, error; read with any order.
struct FocusKeyMappingReady {
  bool ok = false;
  std::vector<uint64_t> services;
  std::optional<std::string> error;

  friend bool operator==(const FocusKeyMappingReady&, const FocusKeyMappingReady&) = default;

  static FocusKeyMappingReady fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
