#include "platform/runtime/crypto/pbkdf2.hpp"

#include <gtest/gtest.h>

#include "base/byte_span.hpp"
#include "base/hexadecimal.hpp"

namespace tw::platform::crypto {
namespace {

TEST(Pbkdf2, KnownSha256VectorsAndRefusals) {
  const auto once = pbkdf2Sha256("password", byteSpan("salt"), 1, 32).value();
  EXPECT_EQ(Hexadecimal::encode(once.bytes()), "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  const auto twice = pbkdf2Sha256("password", byteSpan("salt"), 2, 32).value();
  EXPECT_EQ(Hexadecimal::encode(twice.bytes()), "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
  EXPECT_FALSE(pbkdf2Sha256("password", byteSpan("salt"), 0, 32));
  EXPECT_FALSE(pbkdf2Sha256("password", byteSpan("salt"), 1, 0));
}

}  // namespace
}  // namespace tw::platform::crypto
