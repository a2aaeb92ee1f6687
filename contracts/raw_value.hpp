#pragma once

// Enumerations that travel as fixed texts, each described by one table of
// (case, raw text) pairs in declaration order.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_coding.hpp"

namespace tw {

template <class E>
using RawValueTable = std::span<const std::pair<E, std::string_view>>;

// The case whose raw text is exactly `raw` (case-sensitive), or none.
template <class E>
std::optional<E> fromRawValue(RawValueTable<E> table, std::string_view raw) {
  for (const auto& [value, text] : table) {
    if (text == raw) return value;
  }
  return std::nullopt;
}

template <class E>
std::string_view rawValue(RawValueTable<E> table, E value) {
  for (const auto& [candidate, text] : table) {
    if (candidate == value) return text;
  }
  return {};
}

// JSON reading of such an enumeration: a string naming one of the cases.
template <class E>
E decodeRawValue(RawValueTable<E> table, const json::Json& j) {
  const std::string raw = json::Coding<std::string>::decode(j);
  if (auto value = fromRawValue(table, raw)) return *value;
  throw json::DecodeError("unknown value \"" + raw + "\"");
}

// The JSON coding of such an enumeration: Coding<E> derives from
// RawValueCoding<E, table>.
template <class E, const auto& table>
struct RawValueCoding {
  static E decode(const json::Json& j) { return decodeRawValue<E>(table, j); }
  static json::Json encode(E value) { return std::string(rawValue<E>(table, value)); }
};

}  // namespace tw
