#include "update/client/personal_update_version.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(PersonalUpdateVersionTest, ReadsOnlyZeroOneAndACanonicalBuildOfAtMostEighteenDigits) {
  EXPECT_EQ(PersonalUpdateVersion::parse("0.1.1").value().build, 1);
  EXPECT_EQ(PersonalUpdateVersion::parse("0.1.999999999999999999").value().build, 999999999999999999);
  for (const char* text : {"0.1.0", "0.1.01", "0.1.+5", "0.1.-5", "0.2.5", "1.1.5", "0.1.5.1", "0.1.", "0.1",
                           "0.1.1000000000000000000", "0.1. 5", " 0.1.5", ""}) {
    const auto parsed = PersonalUpdateVersion::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), PersonalUpdateError::response) << text;
  }
}

TEST(PersonalUpdateVersionTest, ABuildBelowOneIsRefusedAndVersionsOrderByTheirNumber) {
  EXPECT_EQ(PersonalUpdateVersion::of(0).error(), PersonalUpdateError::response);
  EXPECT_EQ(PersonalUpdateVersion::of(-4).error(), PersonalUpdateError::response);
  EXPECT_EQ(PersonalUpdateVersion::of(189).value().string(), "0.1.189");
  EXPECT_LT(PersonalUpdateVersion::parse("0.1.9").value(), PersonalUpdateVersion::parse("0.1.10").value());
  EXPECT_EQ(PersonalUpdateVersion::parse(PersonalUpdateVersion::of(42).value().string()).value(),
            PersonalUpdateVersion::of(42).value());
}

}  // namespace
}  // namespace tw
