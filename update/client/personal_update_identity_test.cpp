#include "update/client/personal_update_identity.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <nlohmann/json.hpp>

#include "base/hexadecimal.hpp"

namespace tw {
namespace {

std::vector<uint8_t> bytesOfHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> bytesOfBase64(const std::string& text) {
  const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(text));
  return {decoded.begin(), decoded.end()};
}

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// RFC 8032, section 7.1, test 3: its public key's base64 holds a "/".
PersonalUpdateIdentity vectorIdentity() {
  return PersonalUpdateIdentity::fromRaw(
             bytesOfHex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7"))
      .value();
}

std::vector<uint8_t> vectorNonce() {
  std::vector<uint8_t> nonce;
  for (int b = 0xf0; b <= 0xff; ++b) nonce.push_back(static_cast<uint8_t>(b));
  return nonce;
}

PersonalUpdateConfiguration configuration() {
  PersonalUpdateConfiguration c;
  c.serviceURL = QUrl("https://u.example");
  return c;
}

TEST(PersonalUpdateIdentityTest, DerivesThePublicFormsFromTheKey) {
  const auto identity = vectorIdentity();
  EXPECT_EQ(Hexadecimal::encode(identity.publicDER()),
            "302a300506032b6570032100fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025");
  EXPECT_EQ(identity.deviceID(), "8d39ba50abe50f77b6bb8ae7b6927aff7ffbeba35ad2837c0e51e82bcbcc60d5");
  EXPECT_EQ(identity.verificationCode(), "8D39-BA50-ABE5-0F77");

  // The fixed header is exactly what the TLS library writes for the key.
  const auto raw = identity.key().publicRaw();
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
  ASSERT_NE(key, nullptr);
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  ASSERT_EQ(length, 44);
  const auto ours = identity.publicDER();
  EXPECT_TRUE(std::equal(ours.begin(), ours.end(), der));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
}

TEST(PersonalUpdateIdentityTest, TheProofSignsTheCompactArrayTheServiceRebuildsFromTheBody) {
  const auto identity = vectorIdentity();
  const auto body = identity.proof("enroll", configuration(), PersonalUpdateVersion::of(42).value(),
                                   1712345678901, vectorNonce());
  ASSERT_TRUE(body);
  const std::string publicKey = "MCowBQYDK2VwAyEA/FHNjmIYoaONpH7QAjDwWAgW7RO6MwOsXeuRFUiQgCU=";
  EXPECT_NE(body->find("\"publicKey\":\"" + publicKey + "\""), std::string::npos) << *body;

  const auto parsed = nlohmann::json::parse(*body);
  ASSERT_EQ(parsed.size(), 8u);
  EXPECT_EQ(parsed["schema"], 1);
  EXPECT_EQ(parsed["app"], "tarnwick");
  EXPECT_EQ(parsed["platform"], "darwin-arm64");
  EXPECT_EQ(parsed["publicKey"], publicKey);
  EXPECT_EQ(parsed["currentVersion"], "0.1.42");
  EXPECT_TRUE(parsed["timestamp"].is_number_integer());
  EXPECT_EQ(parsed["timestamp"], 1712345678901);
  EXPECT_EQ(parsed["nonce"], "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  EXPECT_EQ(parsed["signature"],
            "WWsfZZJ4k1S/6aTnc3KZZT3MupXeXFc4hxC9CzWvthc+hwL9yRkwEsGKn3AzhPJma62CPlSuYfZ21DaZWDL2Bw==");

  // The service's side: the array rebuilt from the members, checked with
  // the public key the body names.
  const std::string rebuilt =
      nlohmann::json::array({"stagewell-enroll-v1", parsed["app"], parsed["platform"], parsed["publicKey"],
                             parsed["currentVersion"], parsed["timestamp"], parsed["nonce"]})
          .dump();
  EXPECT_EQ(rebuilt,
            R"(["stagewell-enroll-v1","tarnwick","darwin-arm64","MCowBQYDK2VwAyEA/FHNjmIYoaONpH7QAjDwWAgW7RO6MwOsXeuRFUiQgCU=","0.1.42",1712345678901,"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"])");
  const auto der = bytesOfBase64(parsed["publicKey"].get<std::string>());
  ASSERT_EQ(der.size(), 44u);
  EXPECT_TRUE(platform::crypto::Ed25519::verify(std::span(der).subspan(12), bytesOf(rebuilt),
                                                bytesOfBase64(parsed["signature"].get<std::string>())));
}

TEST(PersonalUpdateIdentityTest, TheProofRefusesOtherOperationsTimestampsAndNonces) {
  const auto identity = vectorIdentity();
  const auto version = PersonalUpdateVersion::of(1).value();
  const auto nonce = vectorNonce();
  EXPECT_TRUE(identity.proof("check", configuration(), version, 1, nonce));
  EXPECT_EQ(identity.proof("download", configuration(), version, 1, nonce).error(), PersonalUpdateError::response);
  EXPECT_EQ(identity.proof("enroll", configuration(), version, 0, nonce).error(), PersonalUpdateError::response);
  EXPECT_EQ(identity.proof("enroll", configuration(), version, -1, nonce).error(), PersonalUpdateError::response);
  for (const size_t size : {15, 17}) {
    EXPECT_EQ(identity.proof("enroll", configuration(), version, 1, std::vector<uint8_t>(size)).error(),
              PersonalUpdateError::response);
  }
  // Unsigned defaults: a fresh nonce and the present time.
  const auto first = nlohmann::json::parse(identity.proof("check", configuration(), version).value());
  const auto second = nlohmann::json::parse(identity.proof("check", configuration(), version).value());
  EXPECT_NE(first["nonce"], second["nonce"]);
  EXPECT_GT(first["timestamp"].get<int64_t>(), 1'700'000'000'000);
}

TEST(PersonalUpdateIdentityTest, OnlyThirtyTwoRawBytesMakeAKey) {
  for (const size_t size : {0, 31, 33, 64}) {
    EXPECT_EQ(PersonalUpdateIdentity::fromRaw(std::vector<uint8_t>(size, 1)).error(), PersonalUpdateError::identity);
  }
  const auto made = PersonalUpdateIdentity::generate().value();
  const auto again = PersonalUpdateIdentity::fromRaw(made.key().raw().bytes()).value();
  EXPECT_EQ(again.deviceID(), made.deviceID());
  EXPECT_EQ(again.verificationCode(), made.verificationCode());
}

}  // namespace
}  // namespace tw
