#include "remote/protocol/remote_identity.hpp"

#include <gtest/gtest.h>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/remote_pin.hpp"
#include "remote/protocol/testing_remote_identities.hpp"

namespace tw {
namespace {

using testing::identityOf;
using testing::smallScalar;

bool isCryptographic(const RemoteError& error) { return error.cryptoError() != nullptr; }

TEST(RemoteIdentity, KnownVectorsOfSmallScalars) {
  const auto five = identityOf(5, 6);
  EXPECT_EQ(five.signKey(),
            "BFFZC3pRUUDS14TIVghmj9_vjIL9H1vlJCFVSg3D0DPt4MF9qJBKcn2K4b82v4p5Jg0BLwDU2AiI0dC7RP2hbaQ");
  EXPECT_EQ(five.boxKey(),
            "BLAaFyp2pGAsktMkLLiX3eMCTHQN67IVtMawquk8IpGp6FwQdDI32tVv7A4t-6cDeRwA93Acfha9_XxIU4_Hf-I");
  EXPECT_EQ(five.id(), "v240gNPwV1OjFzv1AL8Po07kYMgtMGcTHboEDPORjZw");
  EXPECT_EQ(identityOf(7, 8).id(), "sz5NHCDfJ4kSJecxrFAjSyogLsREJCe_uuYspqbzk7Q");

  std::array<uint8_t, 32> order{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
  for (const auto& [signing, agreement] : {std::pair{smallScalar(0), smallScalar(6)}, std::pair{smallScalar(5), order}}) {
    const auto refused = RemoteIdentity::fromScalars(signing, agreement);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isCryptographic(refused.error())) << refused.error();
    EXPECT_EQ(refused.error().code(), "indeterminate");
  }
}

TEST(RemoteIdentity, GeneratedIdentitiesDiffer) {
  const auto a = RemoteIdentity::generate().value();
  const auto b = RemoteIdentity::generate().value();
  EXPECT_NE(a.id(), b.id());
  EXPECT_EQ(a.id().size(), 43u);
  EXPECT_EQ(a.signKey().size(), 87u);
  EXPECT_NE(a.signKey(), a.boxKey());
  // The signing key's public y is the smaller half (its top bit is clear).
  const auto point = RemoteBytes::decode(a.signKey(), 65).value();
  EXPECT_LE(point[33], 0x7F);
}

TEST(RemotePin, CheapRulesComeBeforeAnyKeyIsDecoded) {
  const auto identity = identityOf(5, 6);
  struct Case {
    std::string name;
    RemotePin pin;
    std::optional<RemoteFailure> failure;  // nothing: the cryptographic error
  };
  const RemoteCapabilitySet caps{RemoteCapability::statusRead};
  // Malformed key texts in the first rows: a decode would fail otherwise.
  const Case cases[] = {
      {"empty caps", {"bad=", "also bad=", {}, std::nullopt}, RemoteFailure::forbidden},
      {"version 2", {"bad=", "also bad=", caps, 2}, RemoteFailure::forbidden},
      {"equal keys", {"bad=", "bad=", caps, std::nullopt}, RemoteFailure::forbidden},
      {"64-byte key", {RemoteBytes::encode(std::vector<uint8_t>(64, 4)), identity.boxKey(), caps, 1},
       RemoteFailure::protocolError},
      {"off the curve", {RemoteBytes::encode([] {
                           std::vector<uint8_t> point(65, 0x11);
                           point[0] = 0x04;
                           return point;
                         }()),
                         identity.boxKey(), caps, std::nullopt},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto checked = c.pin.validate();
    ASSERT_FALSE(checked) << c.name;
    if (c.failure) {
      EXPECT_EQ(checked.error(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(isCryptographic(checked.error())) << c.name << ": " << checked.error();
    }
  }
  EXPECT_TRUE(testing::pinOf(identity, caps).validate());
  EXPECT_TRUE((RemotePin{identity.signKey(), identity.boxKey(), caps, 1}).validate());
}

TEST(RemotePin, JsonAndId) {
  const auto identity = identityOf(5, 6);
  const RemotePin pin = testing::pinOf(identity, {RemoteCapability::displayRead, RemoteCapability::controlRead});
  const json::Json written = pin.toJson();
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"signKey", "boxKey", "caps"}));
  EXPECT_EQ(json::decode<RemotePin>(written.dump()).value(), pin);

  auto withNull = written;
  withNull["controlVersion"] = nullptr;
  withNull["other"] = "ignored";
  EXPECT_EQ(json::decode<RemotePin>(withNull.dump()).value(), pin);
  auto withOne = written;
  withOne["controlVersion"] = 1;
  EXPECT_NE(json::decode<RemotePin>(withOne.dump()).value(), pin) << "absent equals only absent";
  auto unknown = written;
  unknown["caps"].push_back("files.execute");
  EXPECT_FALSE(json::decode<RemotePin>(unknown.dump()));

  EXPECT_EQ(pin.id(), identity.id());
  RemotePin padded = pin;
  padded.signKey += "=";
  EXPECT_EQ(padded.id(), "");
}

TEST(RemotePairingCard, DecodesOnlyAVerifiedCardOfTheExpectedRole) {
  const auto identity = identityOf(5, 6);
  const auto card = RemotePairingCard::make(identity, "host").value();
  const std::string text = card.toJson().dump();
  EXPECT_EQ(text.substr(0, 32), R"({"version":"TWK-PAIR/1","role":")");
  const auto decoded = RemotePairingCard::decode(text, "host");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, card);
  EXPECT_EQ(decoded->id(), identity.id());
  EXPECT_EQ(RemotePairingCard::make(identity, "admin").error(), RemoteFailure::protocolError);

  const auto with = [&](const char* key, json::Json value) {
    json::Json j = card.toJson();
    if (value.is_null()) {
      j.erase(key);
    } else {
      j[key] = std::move(value);
    }
    return j.dump();
  };
  struct Case {
    std::string name;
    std::string document;
    std::string role;
    std::optional<RemoteFailure> failure;  // nothing: a decoding failure
  };
  std::string padded = text;
  padded.insert(padded.size() - 1, 1'025 - padded.size(), ' ');
  const Case cases[] = {
      {"version 2", with("version", "TWK-PAIR/2"), "host", RemoteFailure::forbidden},
      {"role case", with("role", "Host"), "host", RemoteFailure::forbidden},
      {"other role", text, "controller", RemoteFailure::forbidden},
      {"unknown expected role", text, "admin", RemoteFailure::forbidden},
      {"fifth member", with("extra", "x"), "host", RemoteFailure::protocolError},
      {"missing member", with("boxKey", nullptr), "host", RemoteFailure::protocolError},
      {"padded to 1,025 bytes", padded, "host", RemoteFailure::limited},
      {"equal keys", with("boxKey", card.signKey), "host", RemoteFailure::forbidden},
      {"key not base64url", with("signKey", "not a key"), "host", RemoteFailure::protocolError},
      {"number", with("role", 1), "host", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto refused = RemotePairingCard::decode(c.document, c.role);
    ASSERT_FALSE(refused) << c.name;
    if (c.failure) {
      EXPECT_EQ(refused.error(), *c.failure) << c.name;
    } else {
      EXPECT_EQ(refused.error().code(), "indeterminate") << c.name;
    }
  }
  RemotePairingCard broken = card;
  broken.signKey = "not base64url";
  EXPECT_EQ(broken.id(), "");
}

}  // namespace
}  // namespace tw
