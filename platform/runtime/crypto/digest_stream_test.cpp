#include "platform/runtime/crypto/digest_stream.hpp"

#include <gtest/gtest.h>

#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw::platform::crypto {
namespace {

std::span<const uint8_t> bytesOfText(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(DigestStreamTest, PiecesGiveTheDigestOfTheWhole) {
  auto whole = DigestStream::sha512().value();
  ASSERT_TRUE(whole.update(bytesOfText("abc")));
  EXPECT_EQ(Hexadecimal::encode(whole.finish().value()),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_FALSE(whole.finish()) << "a finished stream takes nothing more";

  auto pieces = DigestStream::sha256().value();
  for (const char* piece : {"a", "", "bc"}) ASSERT_TRUE(pieces.update(bytesOfText(piece)));
  const auto digest = pieces.finish().value();
  const auto expected = sha256(std::string_view("abc"));
  EXPECT_TRUE(constantTimeEqual(digest, expected));
}

TEST(DigestStreamTest, ConstantTimeEqualNeedsTheSameLengthAndEveryByte) {
  const std::vector<uint8_t> a(64, 1);
  auto last = a;
  last.back() = 2;
  EXPECT_TRUE(constantTimeEqual(a, a));
  EXPECT_FALSE(constantTimeEqual(a, last));
  EXPECT_FALSE(constantTimeEqual(a, std::span(a).first(63)));
}

}  // namespace
}  // namespace tw::platform::crypto
