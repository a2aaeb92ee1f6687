#include "platform/runtime/crypto/key_agreement.hpp"

#include <gtest/gtest.h>

namespace tw::platform::crypto {
namespace {

TEST(KeyAgreement, BothSidesReachOneSecret) {
  const auto a = P256PrivateKey::generate().value();
  const auto b = P256PrivateKey::generate().value();
  const auto ab = p256SharedSecret(a, b.publicKey()).value();
  EXPECT_EQ(ab.size(), 32u);
  EXPECT_EQ(ab, p256SharedSecret(b, a.publicKey()).value());
}

}  // namespace
}  // namespace tw::platform::crypto
