#include "platform/runtime/crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/sha1.hpp"

namespace tw::platform::crypto {
namespace {

std::vector<uint8_t> ed25519VectorBytes(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// RFC 8032, section 7.1, test 1: the empty message.
constexpr std::string_view kVectorSecret = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kVectorPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kVectorSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

TEST(Ed25519Test, ARawKeyGivesTheStandardVectorsPublicKeyAndSignature) {
  const auto key = Ed25519PrivateKey::fromRaw(ed25519VectorBytes(kVectorSecret));
  ASSERT_TRUE(key);
  EXPECT_EQ(Hexadecimal::encode(key->publicRaw()), kVectorPublic);
  EXPECT_EQ(Hexadecimal::encode(key->raw().bytes()), kVectorSecret);
  const auto signature = key->sign({});
  ASSERT_TRUE(signature);
  EXPECT_EQ(Hexadecimal::encode(*signature), kVectorSignature);
  EXPECT_TRUE(Ed25519::verify(key->publicRaw(), {}, *signature));
}

TEST(Ed25519Test, RefusesPrivateKeysOfAnyOtherLength) {
  for (const size_t length : {0, 31, 33, 64}) {
    EXPECT_FALSE(Ed25519PrivateKey::fromRaw(std::vector<uint8_t>(length, 7))) << length;
  }
}

TEST(Ed25519Test, VerifyRefusesAnyChangedBitAndWrongLengths) {
  const auto key = Ed25519PrivateKey::generate();
  ASSERT_TRUE(key);
  const std::vector<uint8_t> message{'s', 'i', 'g', 'n', 'e', 'd'};
  const auto signature = key->sign(message);
  ASSERT_TRUE(signature);
  ASSERT_TRUE(Ed25519::verify(key->publicRaw(), message, *signature));
  for (const size_t bit : {0, 200, 511}) {
    auto flipped = *signature;
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(Ed25519::verify(key->publicRaw(), message, flipped)) << bit;
  }
  auto otherMessage = message;
  otherMessage[0] ^= 1;
  EXPECT_FALSE(Ed25519::verify(key->publicRaw(), otherMessage, *signature));
  const auto publicKey = key->publicRaw();
  EXPECT_FALSE(Ed25519::verify(std::span(publicKey).first(31), message, *signature));
  EXPECT_FALSE(Ed25519::verify(publicKey, message, std::span(*signature).first(63)));
  const auto other = Ed25519PrivateKey::generate();
  ASSERT_TRUE(other);
  EXPECT_NE(other->publicRaw(), key->publicRaw());
  EXPECT_FALSE(Ed25519::verify(other->publicRaw(), message, *signature));
}

TEST(Sha1Test, MatchesTheStandardTestVectors) {
  EXPECT_EQ(Hexadecimal::encode(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hexadecimal::encode(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
}  // namespace tw::platform::crypto
