#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_coding.hpp"

namespace tw {

// The background controller's answer to one request: a success carries
// `payload` (possibly empty) and no `error`, a failure `error` and no
// `payload`. `permissionRequired` marks the connection menu's missing
// Accessibility permission.
struct AppControllerReply {
  int64_t schema = 1;
  std::optional<std::string> payload;  // bytes, base64 on the wire
  std::optional<std::string> error;
  bool permissionRequired = false;

  static AppControllerReply fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
