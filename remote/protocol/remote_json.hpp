#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The strict reader of every JSON document that arrives from another process,
// Mac or service. A byte limit and a structural pre-scan stand in front of the
// full parser, so that a hostile document is refused cheaply: nesting past 16
// levels and arrays past 1,024 elements are `limited`; objects past 128
// members, duplicate member names (compared after escapes are decoded, by
// canonical equivalence) and every malformed document are `protocolError`.
// The parser's own messages never leave. Pure; safe from any thread.
struct RemoteJSON {
  using Value = nlohmann::json;
  // Member name to decoded value. Values keep integers, unsigned integers,
  // floats, booleans and strings apart, as the parser gives them.
  using Object = Value::object_t;

  static constexpr size_t defaultMaximum = 98'304;
  static constexpr size_t memberMaximum = 16'384;
  static constexpr size_t maximumDepth = 16;
  static constexpr size_t maximumElements = 1'024;
  static constexpr size_t maximumMembers = 128;

  // The top-level object of `document`, which must be at most `maximum` bytes
  // and, when `keys` are given, have exactly those member names.
  static Expected<Object, RemoteError> object(std::string_view document, size_t maximum = defaultMaximum);
  static Expected<Object, RemoteError> object(std::string_view document, std::span<const std::string_view> keys,
                                              size_t maximum = defaultMaximum);

  // The exact bytes of the top-level member `key`, as they arrived (a slice
  // of `document`), for values that are hashed or verified in their sent
  // form. The document is checked as by `object` with a 16,384-byte limit.
  static Expected<std::string_view, RemoteError> member(std::string_view document, std::string_view key);

  // The top-level member `key` when it is written as plain decimal digits of
  // at most 2^53 - 1; nothing otherwise, and for any fault on the way. The
  // value is read from its digits, never through a double. The rest of the
  // document is not examined: callers check it with `object` first.
  static std::optional<int64_t> integer(std::string_view document, std::string_view key);

  // true or false only for a value the parser read from a boolean literal:
  // never for 0, 1, "true", null or an absent member (nullptr).
  static std::optional<bool> boolean(const Value* value);
  static std::optional<bool> boolean(const Object& object, std::string_view key);
};

}  // namespace tw
