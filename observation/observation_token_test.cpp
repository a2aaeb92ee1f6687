#include "observation/observation_token.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"

namespace tw {
namespace {

TEST(ObservationTokenTest, DerivesOncePerInputAndKeepsTheOldTokenAfterAFailure) {
  ObservationToken<std::vector<int>> token;
  int derivations = 0;
  bool failing = false;
  const auto derive = [&](const std::vector<int>& input) -> Expected<std::string, QuorvaneError> {
    ++derivations;
    if (failing) return Unexpected{QuorvaneError("no token")};
    return "token-" + std::to_string(input.size());
  };

  EXPECT_EQ(token.value({1, 2}, derive).value(), "token-2");
  EXPECT_EQ(token.value({1, 2}, derive).value(), "token-2");
  EXPECT_EQ(derivations, 1);

  failing = true;
  const auto failed = token.value({1, 2, 3}, derive);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no token");
  EXPECT_EQ(derivations, 2);
  EXPECT_EQ(token.previous, (std::vector<int>{1, 2}));

  EXPECT_EQ(token.value({1, 2}, derive).value(), "token-2");
  EXPECT_EQ(derivations, 2);
  failing = false;
  EXPECT_EQ(token.value({1, 2, 3}, derive).value(), "token-3");
  EXPECT_EQ(derivations, 3);
}

}  // namespace
}  // namespace tw
