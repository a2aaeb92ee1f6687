#pragma once

// A nested record whose own type is not built here yet travels as the JSON
// object it arrived as: it must be an object, and it is written back as
// received.

#include <optional>
#include <string_view>

#include "base/json_coding.hpp"

namespace tw::json {

inline Json requiredObject(const Json& object, std::string_view key) {
  Json value = required<Json>(object, key);
  if (!value.is_object()) throw DecodeError(std::string(key) + ": expected an object");
  return value;
}

inline std::optional<Json> optionalObject(const Json& object, std::string_view key) {
  std::optional<Json> value = optional<Json>(object, key);
  if (value && !value->is_object()) throw DecodeError(std::string(key) + ": expected an object");
  return value;
}

// Equality of carried objects ignores the order in which their keys arrived.
inline bool sameObject(const Json& a, const Json& b) { return nlohmann::json(a) == nlohmann::json(b); }

}  // namespace tw::json
