#include "platform/runtime/crypto/hkdf.hpp"

#include <gtest/gtest.h>

#include "base/hexadecimal.hpp"

namespace tw::platform::crypto {
namespace {

TEST(Hkdf, Rfc5869FirstCase) {
  const std::vector<uint8_t> inputKey(22, 0x0b);
  const std::vector<uint8_t> salt{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
  const std::vector<uint8_t> info{0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9};
  const auto key = hkdfSha256(inputKey, salt, info, 42).value();
  EXPECT_EQ(Hexadecimal::encode(key.bytes()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

}  // namespace
}  // namespace tw::platform::crypto
