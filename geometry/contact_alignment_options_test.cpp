#include "geometry/contact_alignment_options.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

TEST(ContactAlignmentOptionsTest, RecoveryDurationRunsFromNearToFar) {
  const ContactAlignmentOptions options = ContactAlignmentOptions::selected().canvas(1);
  EXPECT_DOUBLE_EQ(options.recoveryDuration(5), 0.13);
  EXPECT_DOUBLE_EQ(options.recoveryDuration(80.5), 0.215);
  EXPECT_DOUBLE_EQ(options.recoveryDuration(200), 0.3);
  EXPECT_EQ(options.recoveryDuration(0), 0);
  EXPECT_EQ(options.recoveryDuration(INFINITY), 0);
  EXPECT_EQ(options.recoveryDuration(NAN), 0);
}

TEST(ContactAlignmentOptionsTest, CanvasScalesOnlyTheDistances) {
  const ContactAlignmentOptions converted = ContactAlignmentOptions().canvas(2);
  ContactAlignmentOptions expected;
  expected.distance = 1.5;
  expected.recoveryNearDistance = 5.5;
  expected.recoveryFarDistance = 75;
  EXPECT_EQ(converted, expected);
  // At scale 2 the same canvas distances take the same times.
  EXPECT_DOUBLE_EQ(converted.recoveryDuration(80.5 / 2), 0.215);
}

}  // namespace
}  // namespace tw
