#include "platform/runtime/crypto/p256_key.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "base/byte_span.hpp"
#include "platform/runtime/crypto/ecdsa.hpp"

namespace tw::platform::crypto {
namespace {

std::array<uint8_t, 32> bigEndianScalar(uint64_t value) {
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 8; ++i) out[31 - i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

const std::array<uint8_t, 32> kP256Order{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                     0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

TEST(P256Key, ScalarsOutsideOneToOrderAreRefusedBeforeImport) {
  std::array<uint8_t, 32> belowOrder = kP256Order;
  belowOrder[31] -= 1;
  std::array<uint8_t, 32> aboveOrder = kP256Order;
  aboveOrder[31] += 1;
  EXPECT_FALSE(P256PrivateKey::fromScalar(bigEndianScalar(0)));
  EXPECT_FALSE(P256PrivateKey::fromScalar(kP256Order));
  EXPECT_FALSE(P256PrivateKey::fromScalar(aboveOrder));
  EXPECT_FALSE(P256PrivateKey::fromScalar(std::array<uint8_t, 31>{1}));
  EXPECT_TRUE(P256PrivateKey::fromScalar(bigEndianScalar(1)));
  EXPECT_TRUE(P256PrivateKey::fromScalar(belowOrder));

  const auto key = P256PrivateKey::fromScalar(bigEndianScalar(5)).value();
  const SecretBytes scalar = key.scalar();
  EXPECT_TRUE(std::equal(scalar.bytes().begin(), scalar.bytes().end(), bigEndianScalar(5).begin()));
  EXPECT_EQ(key.publicX963()[0], 0x04);
}

TEST(P256Key, PublicKeysMustLieOnTheCurve) {
  const auto key = P256PrivateKey::generate().value();
  const auto point = key.publicX963();
  EXPECT_EQ(P256PublicKey::fromX963(point).value().x963(), point);

  auto offCurve = point;
  offCurve[64] ^= 0x01;
  EXPECT_FALSE(P256PublicKey::fromX963(offCurve));
  EXPECT_FALSE(P256PublicKey::fromX963(std::span(point).first(64)));
  auto compressedMarker = point;
  compressedMarker[0] = 0x02;
  EXPECT_FALSE(P256PublicKey::fromX963(compressedMarker));
}

// p - y for a 32-byte big-endian y below p.
std::array<uint8_t, 32> fieldNegation(std::span<const uint8_t> y) {
  static constexpr std::array<uint8_t, 32> p{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::array<uint8_t, 32> out{};
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const int digit = p[i] - y[i] - borrow;
    borrow = digit < 0;
    out[i] = static_cast<uint8_t>(digit + (borrow ? 256 : 0));
  }
  return out;
}

TEST(P256Key, GeneratedSigningKeysAdmitTheCompactRepresentation) {
  for (int i = 0; i < 32; ++i) {
    const auto point = P256PrivateKey::generateCompactRepresentable().value().publicX963();
    const std::span<const uint8_t> y(point.data() + 33, 32);
    const auto negated = fieldNegation(y);
    EXPECT_TRUE(std::lexicographical_compare(y.begin(), y.end(), negated.begin(), negated.end())) << "y <= p - y";
  }
  // Plain generation takes either half, so the flip above is not a given.
  int larger = 0;
  for (int i = 0; i < 32; ++i) {
    const auto point = P256PrivateKey::generate().value().publicX963();
    const std::span<const uint8_t> y(point.data() + 33, 32);
    const auto negated = fieldNegation(y);
    larger += std::lexicographical_compare(negated.begin(), negated.end(), y.begin(), y.end());
  }
  EXPECT_GT(larger, 0);
}

// OpenSSL's own DER signing and verification, for the other side of each check.
std::vector<uint8_t> opensslSign(const P256PrivateKey& key, std::span<const uint8_t> message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t size = 0;
  EXPECT_EQ(EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key.native()), 1);
  EXPECT_EQ(EVP_DigestSign(context, nullptr, &size, message.data(), message.size()), 1);
  std::vector<uint8_t> der(size);
  EXPECT_EQ(EVP_DigestSign(context, der.data(), &size, message.data(), message.size()), 1);
  der.resize(size);
  EVP_MD_CTX_free(context);
  return der;
}

bool opensslVerify(const P256PublicKey& key, std::span<const uint8_t> message, std::span<const uint8_t> der) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key.native()), 1);
  const int verified = EVP_DigestVerify(context, der.data(), der.size(), message.data(), message.size());
  EVP_MD_CTX_free(context);
  return verified == 1;
}

TEST(Ecdsa, RawSignaturesInteroperateWithDer) {
  const auto key = P256PrivateKey::generate().value();
  const auto publicKey = key.publicKey();
  // A half with a leading zero byte comes once in about 128 signatures; keep
  // signing until a few have passed through both conversions.
  int leadingZeros = 0;
  int i = 0;
  for (; i < 20'000 && (i < 64 || leadingZeros < 3); ++i) {
    const std::string text = "message " + std::to_string(i);
    const auto message = byteSpan(text);
    const auto raw = ecdsaSign(key, message).value();
    leadingZeros += raw[0] == 0 || raw[32] == 0;
    const auto der = ecdsaDerFromRaw(raw).value();
    ASSERT_TRUE(opensslVerify(publicKey, message, der)) << i;
    ASSERT_EQ(ecdsaRawFromDer(der).value(), raw) << i;
    if (i >= 64) continue;

    const auto fromOpenssl = ecdsaRawFromDer(opensslSign(key, message)).value();
    EXPECT_TRUE(ecdsaVerify(publicKey, message, fromOpenssl).value()) << i;
    auto flipped = raw;
    flipped[i % 64] ^= 0x01;
    EXPECT_FALSE(ecdsaVerify(publicKey, message, flipped).value()) << i;
  }
  EXPECT_GE(leadingZeros, 3) << "after " << i << " signatures";
  EXPECT_FALSE(ecdsaVerify(publicKey, byteSpan("m"), EcdsaSignature{}).value()) << "r = s = 0";
}

// A message in pieces signs and verifies as the bytes of all of them, wherever
// it is cut, an empty piece included.
TEST(Ecdsa, PiecesSignAsTheirConcatenation) {
  const auto key = P256PrivateKey::generate().value();
  const auto publicKey = key.publicKey();
  const std::string whole = "TWK-REMOTE/1\nframe\niv\ndata\n";
  const auto wholeSignature = ecdsaSign(key, byteSpan(whole)).value();
  const std::array<std::span<const uint8_t>, 3> pieces{byteSpan("TWK-REMOTE/1\nframe\n"), byteSpan(""),
                                                       byteSpan("iv\ndata\n")};
  const auto piecesSignature = ecdsaSign(key, pieces).value();
  EXPECT_TRUE(ecdsaVerify(publicKey, pieces, wholeSignature).value());
  EXPECT_TRUE(ecdsaVerify(publicKey, byteSpan(whole), piecesSignature).value());
  EXPECT_TRUE(opensslVerify(publicKey, byteSpan(whole), ecdsaDerFromRaw(piecesSignature).value()));
  const std::array<std::span<const uint8_t>, 2> other{byteSpan("TWK-REMOTE/1\nframe\n"), byteSpan("iv\ndata")};
  EXPECT_FALSE(ecdsaVerify(publicKey, other, wholeSignature).value());
}

TEST(SecretBytes, MovesLeaveNothingBehind) {
  SecretBytes secret(std::vector<uint8_t>{1, 2, 3});
  SecretBytes moved(std::move(secret));
  EXPECT_EQ(secret.size(), 0u);
  EXPECT_EQ(moved.size(), 3u);
  SecretBytes assigned(2);
  assigned = std::move(moved);
  EXPECT_EQ(assigned, SecretBytes(std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(assigned == SecretBytes(std::vector<uint8_t>{1, 2, 4}));
}

}  // namespace
}  // namespace tw::platform::crypto
