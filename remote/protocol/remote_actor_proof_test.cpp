#include "remote/protocol/remote_actor_proof.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

constexpr int64_t kProofNow = 1'700'000'000;
const std::string kHost = "v240gNPwV1OjFzv1AL8Po07kYMgtMGcTHboEDPORjZw";
const std::string kDevice = "sz5NHCDfJ4kSJecxrFAjSyogLsREJCe_uuYspqbzk7Q";
const std::string kRequest = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const std::string kControllerEpoch = "AAAAAAAAAAAAAAAAAAAAAA";
const std::string kHostEpoch = "AQEBAQEBAQEBAQEBAQEBAQ";

json::Json proofJson() {
  json::Json j = json::Json::object();
  j["type"] = "peer-actor";
  j["kind"] = "native";
  j["deviceId"] = kDevice;
  j["controllerEpoch"] = kControllerEpoch;
  j["hostEpoch"] = kHostEpoch;
  j["requestId"] = kRequest;
  j["issuanceId"] = nullptr;
  j["caps"] = {"control.read", "display.read"};
  j["expiresAt"] = kProofNow + 20;
  return j;
}

std::optional<RemoteFailure> proofFailure(const json::Json& j, int64_t now = kProofNow) {
  const auto parsed = RemoteActorProof::parse(j.dump(), now);
  if (parsed) return std::nullopt;
  return parsed.error().failure().value_or(RemoteFailure::indeterminate);
}

TEST(RemoteActorProof, ParsingRefusesEveryDefect) {
  const auto with = [](const char* key, json::Json value) {
    json::Json j = proofJson();
    j[key] = std::move(value);
    return j;
  };
  const auto without = [](const char* key) {
    json::Json j = proofJson();
    j.erase(key);
    return j;
  };
  const std::string issuance = RemoteBytes::encode(std::string(32, 'i'));
  json::Json a1 = with("kind", "a1");
  a1["issuanceId"] = issuance;
  struct Case {
    std::string name;
    json::Json proof;
    std::optional<RemoteFailure> failure;
  };
  const Case cases[] = {
      {"valid", proofJson(), std::nullopt},
      {"valid a1", a1, std::nullopt},
      {"caps out of order", with("caps", {"display.read", "control.read"}), RemoteFailure::protocolError},
      {"caps repeated", with("caps", {"control.read", "control.read"}), RemoteFailure::protocolError},
      {"caps empty", with("caps", json::Json::array()), RemoteFailure::protocolError},
      {"caps unknown", with("caps", {"control.read", "files.execute"}), RemoteFailure::protocolError},
      {"expires now", with("expiresAt", kProofNow), RemoteFailure::protocolError},
      {"expires in a second", with("expiresAt", kProofNow + 1), std::nullopt},
      {"expiresAt as 1.7e9", with("expiresAt", 1.7e9), RemoteFailure::protocolError},
      {"expiresAt as text", with("expiresAt", std::to_string(kProofNow + 20)), RemoteFailure::protocolError},
      {"native with an issuance", with("issuanceId", issuance), RemoteFailure::protocolError},
      {"a1 without an issuance", with("kind", "a1"), RemoteFailure::protocolError},
      {"a1 with a short issuance", [&] {
         json::Json j = a1;
         j["issuanceId"] = RemoteBytes::encode(std::string(31, 'i'));
         return j;
       }(),
       RemoteFailure::protocolError},
      {"tenth key", with("extra", 1), RemoteFailure::protocolError},
      {"no type", without("type"), RemoteFailure::protocolError},
      {"other type", with("type", "peer"), RemoteFailure::protocolError},
      {"other kind", with("kind", "Native"), RemoteFailure::protocolError},
      {"request id in upper case", with("requestId", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"),
       RemoteFailure::protocolError},
      {"short device id", with("deviceId", kDevice.substr(1)), RemoteFailure::protocolError},
      {"epoch of 32 bytes", with("hostEpoch", kDevice), RemoteFailure::protocolError},
  };
  for (const auto& c : cases) EXPECT_EQ(proofFailure(c.proof), c.failure) << c.name;

  std::string padded = proofJson().dump();
  padded.insert(padded.size() - 1, 8'193 - padded.size(), ' ');
  EXPECT_EQ(RemoteActorProof::parse(padded, kProofNow).error(), RemoteFailure::limited);

  const auto proof = RemoteActorProof::parse(a1.dump(), kProofNow).value();
  EXPECT_EQ(proof.kind, RemoteActorProof::Kind::a1);
  EXPECT_EQ(proof.issuanceID, issuance);
  EXPECT_EQ(proof.caps, (RemoteCapabilitySet{RemoteCapability::controlRead, RemoteCapability::displayRead}));
  EXPECT_EQ(proof.expiresAt, kProofNow + 20);
}

TEST(RemoteActorProof, RequireBindsTheProofToOneRequest) {
  const auto proof = RemoteActorProof::parse(proofJson().dump(), kProofNow).value();
  RemoteEnvelope envelope;
  envelope.kind = "request";
  envelope.host = kHost;
  envelope.to = kHost;
  envelope.from = kDevice;
  envelope.srcEpoch = kControllerEpoch;
  envelope.dstEpoch = kHostEpoch;
  envelope.id = kRequest;
  envelope.cap = RemoteCapability::displayRead;
  envelope.ts = kProofNow - 10;
  envelope.ttl = 30;  // ends at kProofNow + 20, exactly the proof's end

  const auto changed = [&](auto change) {
    RemoteEnvelope e = envelope;
    change(e);
    return e;
  };
  struct Case {
    std::string name;
    RemoteEnvelope envelope;
    int64_t now;
    bool covered;
  };
  const Case cases[] = {
      {"the request", envelope, kProofNow, true},
      {"a second shorter", changed([](RemoteEnvelope& e) { e.ttl = 29; }), kProofNow, false},
      {"a result", changed([](RemoteEnvelope& e) { e.kind = "result"; }), kProofNow, false},
      {"to another Mac", changed([](RemoteEnvelope& e) { e.to = kDevice; }), kProofNow, false},
      {"for another host", changed([](RemoteEnvelope& e) { e.host = kDevice; }), kProofNow, false},
      {"from another device", changed([](RemoteEnvelope& e) { e.from = kHost; }), kProofNow, false},
      {"other epochs", changed([](RemoteEnvelope& e) { std::swap(e.srcEpoch, e.dstEpoch); }), kProofNow, false},
      {"another request", changed([](RemoteEnvelope& e) { e.id = "6ba7b810-9dad-41d1-80b4-00c04fd430c8"; }), kProofNow,
       false},
      {"a capability outside the proof", changed([](RemoteEnvelope& e) { e.cap = RemoteCapability::screenView; }),
       kProofNow, false},
      {"at the proof's end", envelope, kProofNow + 20, false},
      {"ts at the top of the range",
       changed([](RemoteEnvelope& e) { e.ts = std::numeric_limits<int64_t>::max() - 5; }), kProofNow, false},
  };
  for (const auto& c : cases) {
    const auto required = proof.require(c.envelope, kHost, c.now);
    EXPECT_EQ(bool(required), c.covered) << c.name;
    if (!required) {
      EXPECT_EQ(required.error(), RemoteFailure::forbidden) << c.name;
    }
  }
}

}  // namespace
}  // namespace tw
