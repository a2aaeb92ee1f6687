#pragma once

// A point in time and the three ways it travels. The form is a property of
// the channel, never of the record: the same profile is a number of seconds
// in the data folder's files and ISO-8601 text inside a helper reply, so a
// record that holds a date (directly or in a nested record) takes the form as
// an argument of its coding and passes it down.

#include <compare>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"

namespace tw {

struct Date {
  // Seconds since 2001-01-01T00:00:00Z, fraction kept.
  double secondsSinceReference = 0;

  static constexpr double referenceUnixSeconds = 978307200;

  static Date fromUnixSeconds(double seconds) { return {seconds - referenceUnixSeconds}; }
  double unixSeconds() const { return secondsSinceReference + referenceUnixSeconds; }

  friend auto operator<=>(const Date&, const Date&) = default;
};

enum class DateForm {
  referenceSeconds,  // a JSON number of seconds since 2001-01-01 (files in the data folder)
  iso8601,           // "2025-01-31T09:30:00Z" (helper and controller replies)
  unixMilliseconds,  // a JSON integer of milliseconds since 1970 (local control protocol)
};

// The UTC text of the whole second that holds `date` ("2025-01-31T09:30:00Z");
// a fraction is dropped. Fails for a non-finite date or a year outside 1-9999.
Expected<std::string> formatIso8601(Date date);

// Reads exactly the form formatIso8601 writes. Fractions of a second, offsets
// other than "Z", lower-case separators and leap seconds are refused rather
// than guessed at: replies are written by our own helper, so anything else
// means a damaged or foreign reply.
Expected<Date> parseIso8601(std::string_view text);

}  // namespace tw

namespace tw::json {

Date decodeDate(const Json& j, DateForm form);
Json encodeDate(Date date, DateForm form);

// A record that holds a date somewhere inside it.
template <class T>
concept DatedRecord = requires(const Json& j, const T& t, DateForm form) {
  { T::fromJson(j, form) } -> std::same_as<T>;
  { t.toJson(form) } -> std::convertible_to<Json>;
};

// Coding that knows the channel's date form; values without dates fall back
// to their ordinary coding.
template <class T>
struct DatedCoding {
  static T decode(const Json& j, DateForm) { return Coding<T>::decode(j); }
  static Json encode(const T& value, DateForm) { return Coding<T>::encode(value); }
};

template <>
struct DatedCoding<Date> {
  static Date decode(const Json& j, DateForm form) { return decodeDate(j, form); }
  static Json encode(Date value, DateForm form) { return encodeDate(value, form); }
};

template <DatedRecord T>
struct DatedCoding<T> {
  static T decode(const Json& j, DateForm form) {
    if (!j.is_object()) throw DecodeError("expected an object");
    return T::fromJson(j, form);
  }
  static Json encode(const T& value, DateForm form) { return value.toJson(form); }
};

template <class T>
T required(const Json& object, std::string_view key, DateForm form) {
  auto it = object.find(key);
  if (it == object.end()) throw DecodeError(std::string(key) + ": missing");
  if (it->is_null()) throw DecodeError(std::string(key) + ": null");
  try {
    return DatedCoding<T>::decode(*it, form);
  } catch (const DecodeError& e) {
    throw DecodeError(memberError(key, e));
  }
}

template <class T>
std::optional<T> optional(const Json& object, std::string_view key, DateForm form) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  try {
    return DatedCoding<T>::decode(*it, form);
  } catch (const DecodeError& e) {
    throw DecodeError(memberError(key, e));
  }
}

template <class T>
void put(Json& object, std::string_view key, const T& value, DateForm form) {
  object[std::string(key)] = DatedCoding<T>::encode(value, form);
}

template <class T>
void put(Json& object, std::string_view key, const std::optional<T>& value, DateForm form) {
  if (value) put(object, key, *value, form);
}

template <class T>
Expected<T> decode(std::string_view text, DateForm form) {
  auto parsed = parse(text);
  if (!parsed) return Unexpected{parsed.error()};
  try {
    return DatedCoding<T>::decode(*parsed, form);
  } catch (const DecodeError& e) {
    return Unexpected{std::string(e.what())};
  }
}

template <class T>
Expected<T> decodeValue(const Json& value, DateForm form) {
  try {
    return DatedCoding<T>::decode(value, form);
  } catch (const DecodeError& e) {
    return Unexpected{std::string(e.what())};
  }
}

// Compact JSON text. Throws EncodeError for a value the form cannot hold.
template <class T>
std::string encode(const T& value, DateForm form) {
  return DatedCoding<T>::encode(value, form).dump(-1, ' ', false, Json::error_handler_t::strict);
}

}  // namespace tw::json
