#include "platform/runtime/crypto/aes_gcm.hpp"

#include <gtest/gtest.h>

#include "base/byte_span.hpp"
#include "base/hexadecimal.hpp"

namespace tw::platform::crypto {
namespace {

std::vector<uint8_t> gcmBytes(uint8_t from, size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(from + i);
  return out;
}

TEST(AesGcm, OnlyAnAuthenticMessageOpens) {
  const SecretBytes key(gcmBytes(1, 32));
  const auto header = byteSpan("header");
  for (const size_t size : {size_t{0}, size_t{1}, size_t{1000}}) {
    const auto plaintext = gcmBytes(7, size);
    const auto sealed = aesGcmSeal(key, plaintext, header).value();
    ASSERT_EQ(sealed.ciphertextAndTag.size(), size + aesGcmTagSize);
    EXPECT_EQ(aesGcmOpen(key, sealed.nonce, sealed.ciphertextAndTag, header).value(), plaintext) << size;

    auto flipped = sealed.ciphertextAndTag;
    flipped.back() ^= 0x01;
    EXPECT_FALSE(aesGcmOpen(key, sealed.nonce, flipped, header)) << size;
    EXPECT_FALSE(aesGcmOpen(key, sealed.nonce, sealed.ciphertextAndTag, byteSpan("other"))) << size;
    EXPECT_FALSE(aesGcmOpen(SecretBytes(gcmBytes(2, 32)), sealed.nonce, sealed.ciphertextAndTag, header)) << size;
  }
  const auto first = aesGcmSeal(key, gcmBytes(0, 16), header).value();
  const auto second = aesGcmSeal(key, gcmBytes(0, 16), header).value();
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_FALSE(aesGcmOpen(key, first.nonce, std::vector<uint8_t>(15), header)) << "shorter than a tag";
  EXPECT_FALSE(aesGcmSeal(SecretBytes(gcmBytes(0, 16)), gcmBytes(0, 4), header)) << "a 128-bit key";
}

// The 256-bit cases of the GCM definition's test vectors: a given nonce is
// the nonce used, and the output is the same every time.
TEST(AesGcm, AGivenNonceGivesTheKnownOutput) {
  const SecretBytes key(std::vector<uint8_t>(32, 0));
  const AesGcmNonce nonce{};
  const auto empty = aesGcmSeal(key, nonce, {}, {}).value();
  EXPECT_EQ(empty.nonce, nonce);
  EXPECT_EQ(Hexadecimal::encode(empty.ciphertextAndTag), "530f8afbc74536b9a963b4f1c4cb738b");
  const std::vector<uint8_t> block(16, 0);
  const auto sealed = aesGcmSeal(key, nonce, block, {}).value();
  EXPECT_EQ(Hexadecimal::encode(sealed.ciphertextAndTag), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(aesGcmSeal(key, nonce, block, {}).value().ciphertextAndTag, sealed.ciphertextAndTag);
  EXPECT_EQ(aesGcmOpen(key, nonce, sealed.ciphertextAndTag, {}).value(), block);
}

}  // namespace
}  // namespace tw::platform::crypto
