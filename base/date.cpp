#include "base/date.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace tw {
namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in Unix seconds: the years a
// four-digit ISO-8601 year can hold.
constexpr int64_t kFirstIsoSecond = -62135596800;
constexpr int64_t kLastIsoSecond = 253402300799;

// Reads `count` ASCII digits at `at`; none when any of them is not a digit.
std::optional<int> digits(std::string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

Expected<std::string> formatIso8601(Date date) {
  const double unix = std::floor(date.unixSeconds());
  if (!std::isfinite(unix) || unix < static_cast<double>(kFirstIsoSecond) ||
      unix > static_cast<double>(kLastIsoSecond)) {
    return Unexpected{std::string("date outside the years 1 to 9999")};
  }
  using namespace std::chrono;
  const sys_seconds instant{seconds{static_cast<int64_t>(unix)}};
  const sys_days day = floor<days>(instant);
  const year_month_day ymd{day};
  const hh_mm_ss time{instant - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return std::string(text);
}

Expected<Date> parseIso8601(std::string_view text) {
  const auto refuse = [&] { return Unexpected{"not an ISO-8601 UTC time in whole seconds: " + std::string(text)}; };
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return refuse();
  }
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return refuse();
  using namespace std::chrono;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (*y == 0 || !ymd.ok()) return refuse();
  const sys_seconds instant = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s};
  return Date::fromUnixSeconds(static_cast<double>(instant.time_since_epoch().count()));
}

}  // namespace tw

namespace tw::json {

Date decodeDate(const Json& j, DateForm form) {
  switch (form) {
    case DateForm::referenceSeconds:
      return Date{Coding<double>::decode(j)};
    case DateForm::iso8601: {
      auto date = parseIso8601(Coding<std::string>::decode(j));
      if (!date) throw DecodeError(date.error());
      return *date;
    }
    case DateForm::unixMilliseconds: {
      // The years 1 to 9999, as in the ISO form: far beyond them a date held
      // as seconds in a double no longer writes back as the same millisecond.
      const int64_t ms = decodeInteger(j, kFirstIsoSecond * 1000, kLastIsoSecond * 1000 + 999);
      return Date::fromUnixSeconds(static_cast<double>(ms) / 1000.0);
    }
  }
  throw DecodeError("unknown date form");
}

Json encodeDate(Date date, DateForm form) {
  switch (form) {
    case DateForm::referenceSeconds:
      return checkedFinite(date.secondsSinceReference);
    case DateForm::iso8601: {
      auto text = formatIso8601(date);
      if (!text) throw EncodeError(text.error());
      return *text;
    }
    case DateForm::unixMilliseconds: {
      // Whole milliseconds, rounded down like the ISO form; beyond 2^53 ms a
      // double no longer holds every millisecond. A date read from this form
      // comes back a hair off its millisecond (it is held as seconds since
      // 2001), so within that hair it is the whole millisecond, not the one
      // below.
      const double exact = date.unixSeconds() * 1000.0;
      const double nearest = std::round(exact);
      const double hair = std::max(1e-3, std::fabs(exact) * 1e-15);
      const double ms = std::fabs(exact - nearest) <= hair ? nearest : std::floor(exact);
      if (!std::isfinite(ms) || std::fabs(ms) > 9007199254740992.0) {
        throw EncodeError("date outside the range of Unix milliseconds");
      }
      return static_cast<int64_t>(ms);
    }
  }
  throw EncodeError("unknown date form");
}

}  // namespace tw::json
