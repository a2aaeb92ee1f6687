#include <gtest/gtest.h>

#include "base/date.hpp"

namespace tw {
namespace {

TEST(DateTest, IsoTextIsUtcInWholeSecondsRoundedDown) {
  auto date = parseIso8601("2025-01-31T09:30:00Z");
  ASSERT_TRUE(date) << date.error();
  EXPECT_EQ(date->unixSeconds(), 1738315800);
  EXPECT_EQ(*formatIso8601(*date), "2025-01-31T09:30:00Z");
  EXPECT_EQ(*formatIso8601(Date{date->secondsSinceReference + 0.7}), "2025-01-31T09:30:00Z");
  // Before the reference date the whole second below is the one that holds it.
  EXPECT_EQ(*formatIso8601(Date{-0.3}), "2000-12-31T23:59:59Z");
  EXPECT_EQ(*formatIso8601(Date{0}), "2001-01-01T00:00:00Z");
  EXPECT_EQ(*parseIso8601("2024-02-29T23:59:59Z"), Date::fromUnixSeconds(1709251199));
  EXPECT_FALSE(formatIso8601(Date{std::numeric_limits<double>::infinity()}));
  EXPECT_FALSE(formatIso8601(Date::fromUnixSeconds(253402300800.0)));  // year 10000
}

TEST(DateTest, IsoReaderRefusesEverythingButTheExactForm) {
  for (const char* text : {
           "2025-01-31T09:30:00.500Z",   // fraction
           "2025-01-31T09:30:00+00:00",  // offset, even a zero one
           "2025-01-31T09:30:00+09:00",
           "2025-01-31T09:30:00",        // no zone
           "2025-01-31t09:30:00z",       // lower case
           "2025-01-31 09:30:00Z",
           "2025-1-31T09:30:00Z",
           "2025-02-29T00:00:00Z",       // not a leap year
           "2025-13-01T00:00:00Z",
           "2025-01-31T24:00:00Z",
           "2025-01-31T23:59:60Z",       // leap second
           "0000-01-01T00:00:00Z",
           "+025-01-31T09:30:00Z",
           "",
       }) {
    EXPECT_FALSE(parseIso8601(text)) << text;
  }
}

TEST(DateTest, EachChannelHasItsOwnJsonForm) {
  const Date date{760000000.25};
  EXPECT_EQ(json::encodeDate(date, DateForm::referenceSeconds), json::Json(760000000.25));
  EXPECT_EQ(json::encodeDate(date, DateForm::iso8601), json::Json("2025-01-31T07:06:40Z"));
  EXPECT_EQ(json::encodeDate(date, DateForm::unixMilliseconds), json::Json(1738307200250));

  EXPECT_EQ(json::decodeDate(json::Json(760000000.25), DateForm::referenceSeconds), date);
  EXPECT_EQ(json::decodeDate(json::Json(1738307200250), DateForm::unixMilliseconds), date);
  // A form never accepts another channel's form.
  EXPECT_THROW(json::decodeDate(json::Json("2025-01-31T07:06:40Z"), DateForm::referenceSeconds), json::DecodeError);
  EXPECT_THROW(json::decodeDate(json::Json(760000000), DateForm::iso8601), json::DecodeError);
  EXPECT_THROW(json::decodeDate(json::Json(1.5), DateForm::unixMilliseconds), json::DecodeError);
  EXPECT_THROW(json::encodeDate(Date{std::nan("")}, DateForm::referenceSeconds), json::EncodeError);
}

// A millisecond date is held as seconds since 2001, which no double holds
// exactly: reading one and writing it back must give the same millisecond,
// while a true fraction of a millisecond is still dropped.
TEST(DateTest, MillisecondsWriteBackAsRead) {
  for (const int64_t ms : {int64_t{-621355}, int64_t{1}, int64_t{-1}, int64_t{1738307200123}, int64_t{978307200001},
                           int64_t{253402300799999}, int64_t{-62135596800000}}) {
    const Date date = json::decodeDate(json::Json(ms), DateForm::unixMilliseconds);
    EXPECT_EQ(json::encodeDate(date, DateForm::unixMilliseconds), json::Json(ms)) << ms;
  }
  EXPECT_EQ(json::encodeDate(Date::fromUnixSeconds(1.0007), DateForm::unixMilliseconds), json::Json(1000));
  EXPECT_EQ(json::encodeDate(Date::fromUnixSeconds(-0.0003), DateForm::unixMilliseconds), json::Json(-1));
  // Outside the years 1 to 9999 a date is refused on reading, as in the ISO form.
  EXPECT_THROW(json::decodeDate(json::Json(int64_t{1} << 53), DateForm::unixMilliseconds), json::DecodeError);
  EXPECT_THROW(json::decodeDate(json::Json(int64_t{253402300800000}), DateForm::unixMilliseconds), json::DecodeError);
  EXPECT_THROW(json::decodeDate(json::Json(int64_t{-62135596800001}), DateForm::unixMilliseconds), json::DecodeError);
}

}  // namespace
}  // namespace tw
