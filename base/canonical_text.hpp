#pragma once

// Texts that cross Macs (screen keys, identifiers, mode keys) are the same text
// when they are canonically equivalent, whatever bytes each Mac produced: a
// decomposed "é" names the same display as a precomposed one. These helpers
// compare, order and collect texts by that rule.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json_coding.hpp"

namespace tw {

// The canonical (NFC) form of a UTF-8 text. Text that is not valid UTF-8 is
// returned unchanged, so that two different malformed texts stay different.
std::string canonicalText(std::string_view text);

bool canonicallyEqual(std::string_view a, std::string_view b);
// Both absent, or both present and canonically equal.
bool canonicallyEqualOptional(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Orders texts by the code points of their canonical forms.
struct CanonicalTextLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using CanonicalTextSet = std::set<std::string, CanonicalTextLess>;
template <class T>
using CanonicalTextMap = std::map<std::string, T, CanonicalTextLess>;

// Element-wise equality under canonical equivalence; std::set's own == compares bytes.
bool canonicallyEqual(const CanonicalTextSet& a, const CanonicalTextSet& b);
bool canonicallyEqual(const CanonicalTextMap<std::string>& a, const CanonicalTextMap<std::string>& b);
template <class T>
bool canonicallyEqual(const CanonicalTextMap<T>& a, const CanonicalTextMap<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return canonicallyEqual(x.first, y.first) && x.second == y.second;
  });
}

namespace json {

// A set of texts travels as a JSON array; equivalent members collapse into the first.
template <>
struct Coding<CanonicalTextSet> {
  static CanonicalTextSet decode(const Json& j) {
    auto list = Coding<std::vector<std::string>>::decode(j);
    return {list.begin(), list.end()};
  }
  static Json encode(const CanonicalTextSet& values) {
    return Coding<std::vector<std::string>>::encode({values.begin(), values.end()});
  }
};

template <class T>
struct Coding<CanonicalTextMap<T>> {
  static CanonicalTextMap<T> decode(const Json& j) {
    CanonicalTextMap<T> out;
    for (auto& [key, value] : Coding<std::map<std::string, T>>::decode(j)) out[key] = std::move(value);
    return out;
  }
  static Json encode(const CanonicalTextMap<T>& values) {
    Json out = Json::object();
    for (const auto& [k, v] : values) out[k] = Coding<T>::encode(v);
    return out;
  }
};

}  // namespace json
}  // namespace tw
