#pragma once

// The one JSON coding used by every record: fields written in a fixed order,
// absent optionals left out, and decoding that fails on a missing or null
// required member, a wrong type, or a non-integral or out-of-range integer.
// nlohmann alone would read `true` as 1 and truncate 1.5, so every read checks
// the JSON kind itself.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace tw::json {

using Json = nlohmann::ordered_json;

// A decoding failure; `what()` names the member path, e.g. "frame.x: expected a number".
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An encoding failure, such as a non-finite double (which JSON cannot hold).
class EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Coding<T> turns one JSON value into T and back. Records opt in by providing
// `static T fromJson(const Json&)` and `Json toJson() const`.
template <class T>
struct Coding;

template <class T>
concept JsonRecord = requires(const Json& j, const T& t) {
  { T::fromJson(j) } -> std::same_as<T>;
  { t.toJson() } -> std::convertible_to<Json>;
};

template <JsonRecord T>
struct Coding<T> {
  static T decode(const Json& j) {
    if (!j.is_object()) throw DecodeError("expected an object");
    return T::fromJson(j);
  }
  static Json encode(const T& value) { return value.toJson(); }
};

template <>
struct Coding<Json> {
  static Json decode(const Json& j) { return j; }
  static Json encode(const Json& value) { return value; }
};

template <>
struct Coding<bool> {
  static bool decode(const Json& j) {
    if (!j.is_boolean()) throw DecodeError("expected a boolean");
    return j.get<bool>();
  }
  static Json encode(bool value) { return value; }
};

template <>
struct Coding<std::string> {
  static std::string decode(const Json& j) {
    if (!j.is_string()) throw DecodeError("expected a string");
    return j.get<std::string>();
  }
  static Json encode(const std::string& value) { return value; }
};

double checkedFinite(double value);

template <>
struct Coding<double> {
  static double decode(const Json& j) {
    if (!j.is_number()) throw DecodeError("expected a number");
    return j.get<double>();
  }
  static Json encode(double value) { return checkedFinite(value); }
};

// Reads any JSON number as an integer in [min, max]; floats must be integral.
int64_t decodeInteger(const Json& j, int64_t min, int64_t max);

template <std::integral T>
  requires(!std::same_as<T, bool> && sizeof(T) <= 8 && !(std::is_unsigned_v<T> && sizeof(T) == 8))
struct Coding<T> {
  static T decode(const Json& j) {
    return static_cast<T>(decodeInteger(j, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
  static Json encode(T value) { return value; }
};

// Prefixes a nested failure with the member (or index) it happened in.
inline std::string memberError(std::string_view key, const DecodeError& e) {
  const char* inner = e.what();
  const bool nested = inner[0] == '[' || std::string_view(inner).find(':') != std::string_view::npos;
  return std::string(key) + (nested && inner[0] == '[' ? "" : nested ? "." : ": ") + inner;
}

template <class T>
struct Coding<std::vector<T>> {
  static std::vector<T> decode(const Json& j) {
    if (!j.is_array()) throw DecodeError("expected an array");
    std::vector<T> out;
    out.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      try {
        out.push_back(Coding<T>::decode(j[i]));
      } catch (const DecodeError& e) {
        throw DecodeError(memberError("[" + std::to_string(i) + "]", e));
      }
    }
    return out;
  }
  static Json encode(const std::vector<T>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(Coding<T>::encode(v));
    return out;
  }
};

// A set of texts travels as a JSON array, written in ascending order.
template <>
struct Coding<std::set<std::string>> {
  static std::set<std::string> decode(const Json& j) {
    auto list = Coding<std::vector<std::string>>::decode(j);
    return {list.begin(), list.end()};
  }
  static Json encode(const std::set<std::string>& values) {
    return Coding<std::vector<std::string>>::encode({values.begin(), values.end()});
  }
};

// A map with text keys travels as a JSON object, written in ascending key order.
template <class T>
struct Coding<std::map<std::string, T>> {
  static std::map<std::string, T> decode(const Json& j) {
    if (!j.is_object()) throw DecodeError("expected an object");
    std::map<std::string, T> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
      try {
        out[it.key()] = Coding<T>::decode(it.value());
      } catch (const DecodeError& e) {
        throw DecodeError(memberError(it.key(), e));
      }
    }
    return out;
  }
  static Json encode(const std::map<std::string, T>& values) {
    Json out = Json::object();
    for (const auto& [k, v] : values) out[k] = Coding<T>::encode(v);
    return out;
  }
};

// Decodes a member that must be present and not null.
template <class T>
T required(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) throw DecodeError(std::string(key) + ": missing");
  if (it->is_null()) throw DecodeError(std::string(key) + ": null");
  try {
    return Coding<T>::decode(*it);
  } catch (const DecodeError& e) {
    throw DecodeError(memberError(key, e));
  }
}

// Decodes an optional member: missing and null both give the absent value.
template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  try {
    return Coding<T>::decode(*it);
  } catch (const DecodeError& e) {
    throw DecodeError(memberError(key, e));
  }
}

template <class T>
void put(Json& object, std::string_view key, const T& value) {
  object[std::string(key)] = Coding<T>::encode(value);
}

// Writes an optional member only when it has a value.
template <class T>
void put(Json& object, std::string_view key, const std::optional<T>& value) {
  if (value) put(object, key, *value);
}

// Parses exactly one JSON document; trailing white space only.
Expected<Json> parse(std::string_view text);

template <class T>
Expected<T> decode(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return Unexpected{parsed.error()};
  try {
    return Coding<T>::decode(*parsed);
  } catch (const DecodeError& e) {
    return Unexpected{std::string(e.what())};
  }
}

template <class T>
Expected<T> decodeValue(const Json& value) {
  try {
    return Coding<T>::decode(value);
  } catch (const DecodeError& e) {
    return Unexpected{std::string(e.what())};
  }
}

// Compact JSON text. Throws EncodeError for a value JSON cannot hold.
template <class T>
std::string encode(const T& value) {
  return Coding<T>::encode(value).dump(-1, ' ', false, Json::error_handler_t::strict);
}

}  // namespace tw::json
