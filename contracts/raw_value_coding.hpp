#pragma once

// Coding of an enumeration that travels as its raw text: `rawValue(E)` names a
// case and `FromRaw` reads one back, giving nothing for an unknown text.

#include <optional>
#include <string>
#include <string_view>

#include "base/json_coding.hpp"

namespace tw::json {

template <class E, std::optional<E> (*FromRaw)(std::string_view)>
struct RawValueCoding {
  static E decode(const Json& j) {
    const auto value = FromRaw(Coding<std::string>::decode(j));
    if (!value) throw DecodeError("unknown value \"" + j.get<std::string>() + "\"");
    return *value;
  }
  static Json encode(E value) { return rawValue(value); }
};

}  // namespace tw::json
