#include "platform/runtime/crypto/random.hpp"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace tw::platform::crypto {
namespace {

TEST(Random, UuidsAreVersion4InBothLetterCases) {
  const QRegularExpression upper("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  const QRegularExpression lower("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string a = randomUuid().value();
  const std::string b = randomUuid(LetterCase::lower).value();
  EXPECT_TRUE(upper.match(QString::fromStdString(a)).hasMatch()) << a;
  EXPECT_TRUE(lower.match(QString::fromStdString(b)).hasMatch()) << b;
  EXPECT_NE(randomUuid().value(), a);
  EXPECT_EQ(randomBytes(0).value().size(), 0u);
  EXPECT_EQ(randomBytes(33).value().size(), 33u);
}

}  // namespace
}  // namespace tw::platform::crypto
