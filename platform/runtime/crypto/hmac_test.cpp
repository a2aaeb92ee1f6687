#include "platform/runtime/crypto/hmac.hpp"

#include <gtest/gtest.h>

#include "base/byte_span.hpp"
#include "base/hexadecimal.hpp"

namespace tw::platform::crypto {
namespace {

TEST(Hmac, Rfc4231SecondCase) {
  const auto code = hmacSha256(byteSpan("Jefe"), byteSpan("what do ya want for nothing?")).value();
  EXPECT_EQ(Hexadecimal::encode(code), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace tw::platform::crypto
