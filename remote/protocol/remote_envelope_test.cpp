#include "remote/protocol/remote_envelope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/byte_span.hpp"
#include "platform/runtime/crypto/crypto_calls.hpp"
#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/testing_remote_identities.hpp"

namespace tw {
namespace {

using testing::identityOf;
using testing::pinOf;

constexpr int64_t kSentAt = 1'700'000'000;
const std::string kRequestId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const std::string kZeroEpoch = "AAAAAAAAAAAAAAAAAAAAAA";
const std::string kOneEpoch = "AQEBAQEBAQEBAQEBAQEBAQ";

// A request from (7, 8) to the host (5, 6), which pins it with `caps`.
class RemoteEnvelopeTest : public ::testing::Test {
 protected:
  const RemoteIdentity host = identityOf(5, 6);
  const RemoteIdentity controller = identityOf(7, 8);
  const RemotePin hostPin = pinOf(host, {RemoteCapability::statusRead, RemoteCapability::displayRead});
  const RemotePin controllerPin = pinOf(controller, {RemoteCapability::statusRead, RemoteCapability::displayRead});

  // What a test changes of the fixture's request.
  struct Request {
    int64_t ttl = 30;
    std::string_view id = kRequestId;
    std::string_view ref = "-";
    std::string_view kind = "request";
    const RemotePin* to = nullptr;  // the host's pin
  };

  Expected<RemoteEnvelope, RemoteError> seal(std::span<const uint8_t> payload, const Request& request) const {
    return RemoteEnvelope::seal(payload, {.kind = request.kind,
                                          .host = host.id(),
                                          .to = request.to ? *request.to : hostPin,
                                          .sourceEpoch = kZeroEpoch,
                                          .destinationEpoch = kOneEpoch,
                                          .ref = request.ref,
                                          .cap = RemoteCapability::statusRead,
                                          .identity = controller,
                                          .now = kSentAt,
                                          .ttl = request.ttl,
                                          .id = request.id});
  }
  RemoteEnvelope sealed(std::string_view payload = "{}") const { return seal(byteSpan(payload), {}).value(); }
};

std::string textOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(RemoteEnvelopeTest, HeaderIsThirteenLinesAndSignedAddsTwo) {
  RemoteEnvelope envelope = sealed();
  EXPECT_EQ(envelope.header().value(),
            "TWK-REMOTE/1\nframe\nrequest\n"
            "v240gNPwV1OjFzv1AL8Po07kYMgtMGcTHboEDPORjZw\n"
            "sz5NHCDfJ4kSJecxrFAjSyogLsREJCe_uuYspqbzk7Q\n"
            "v240gNPwV1OjFzv1AL8Po07kYMgtMGcTHboEDPORjZw\n"
            "AAAAAAAAAAAAAAAAAAAAAA\nAQEBAQEBAQEBAQEBAQEBAQ\n"
            "3f2504e0-4f89-41d3-9a0c-0305e82c3301\n-\nstatus.read\n1700000000\n30\n");
  EXPECT_EQ(envelope.signedBytes().value(), envelope.header().value() + envelope.iv + "\n" + envelope.data + "\n");
  // The seal signs exactly these bytes.
  platform::crypto::EcdsaSignature signature{};
  const auto sigBytes = RemoteBytes::decode(envelope.sig, signature.size()).value();
  std::copy(sigBytes.begin(), sigBytes.end(), signature.begin());
  EXPECT_TRUE(platform::crypto::ecdsaVerify(controller.signing().publicKey(), byteSpan(envelope.signedBytes().value()),
                                            signature)
                  .value());
  for (std::string RemoteEnvelope::*field : {&RemoteEnvelope::ref, &RemoteEnvelope::data}) {
    for (const char* breaking : {"\n", "\r"}) {
      RemoteEnvelope broken = envelope;
      broken.*field += breaking;
      EXPECT_EQ(broken.signedBytes().error(), RemoteFailure::protocolError);
    }
  }
}

TEST_F(RemoteEnvelopeTest, ValidateKeepsTheOrderOfItsFailures) {
  const RemoteEnvelope good = sealed();
  const auto withChange = [&](auto change) {
    RemoteEnvelope envelope = good;
    change(envelope);
    return envelope;
  };
  const auto withData = [&](size_t bytes) {
    return withChange([&](RemoteEnvelope& e) { e.data = RemoteBytes::encode(std::vector<uint8_t>(bytes, 7)); });
  };
  struct Case {
    std::string name;
    RemoteEnvelope envelope;
    int64_t now;
    std::optional<RemoteFailure> failure;
  };
  const Case cases[] = {
      {"five seconds early", good, kSentAt - 5, std::nullopt},
      {"six seconds early", good, kSentAt - 6, RemoteFailure::expired},
      {"last second", good, kSentAt + 29, std::nullopt},
      {"end of lifetime", good, kSentAt + 30, RemoteFailure::expired},
      {"ttl 0", withChange([](RemoteEnvelope& e) { e.ttl = 0; }), kSentAt, RemoteFailure::expired},
      {"ttl 31", withChange([](RemoteEnvelope& e) { e.ttl = 31; }), kSentAt, RemoteFailure::expired},
      {"ts -1", withChange([](RemoteEnvelope& e) { e.ts = -1; }), -1, RemoteFailure::expired},
      {"ts past the range", withChange([](RemoteEnvelope& e) { e.ts = 9'007'199'254'740'001; }),
       9'007'199'254'740'001, RemoteFailure::expired},
      {"ts at the range's end", withChange([](RemoteEnvelope& e) { e.ts = 9'007'199'254'740'000; }),
       9'007'199'254'740'000, std::nullopt},
      {"v 2", withChange([](RemoteEnvelope& e) { e.v = 2; }), kSentAt, RemoteFailure::expired},
      {"kind Request", withChange([](RemoteEnvelope& e) { e.kind = "Request"; }), kSentAt, RemoteFailure::expired},
      {"empty ref", withChange([](RemoteEnvelope& e) { e.ref = ""; }), kSentAt, RemoteFailure::expired},
      {"ref of a request", withChange([&](RemoteEnvelope& e) { e.ref = kRequestId; }), kSentAt, std::nullopt},
      {"host of 42 characters", withChange([](RemoteEnvelope& e) { e.host.pop_back(); }), kSentAt,
       RemoteFailure::protocolError},
      {"epoch of 15 bytes", withChange([](RemoteEnvelope& e) { e.srcEpoch = RemoteBytes::encode(std::string(15, 'e')); }),
       kSentAt, RemoteFailure::protocolError},
      {"padded signature", withChange([](RemoteEnvelope& e) { e.sig += "="; }), kSentAt, RemoteFailure::protocolError},
      {"data of 15 bytes", withData(15), kSentAt, RemoteFailure::limited},
      {"data of 16 bytes", withData(16), kSentAt, std::nullopt},
      {"data of 65,552 bytes", withData(65'552), kSentAt, std::nullopt},
      {"data of 65,553 bytes", withData(65'553), kSentAt, RemoteFailure::limited},
  };
  for (const auto& c : cases) {
    const auto checked = c.envelope.validate(c.now);
    if (c.failure) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    }
  }
}

TEST_F(RemoteEnvelopeTest, SealAndOpenInBothDirections) {
  const std::string payload = R"({"action":"status","arguments":{}})";
  const RemoteEnvelope request = sealed(payload);
  EXPECT_EQ(textOf(request.open(host, controllerPin, kSentAt).value()), payload);

  const auto answer = RemoteEnvelope::seal(byteSpan(std::string_view("ok")),
                                           {.kind = "result",
                                            .host = host.id(),
                                            .to = controllerPin,
                                            .sourceEpoch = kOneEpoch,
                                            .destinationEpoch = kZeroEpoch,
                                            .ref = kRequestId,
                                            .cap = RemoteCapability::statusRead,
                                            .identity = host,
                                            .now = kSentAt,
                                            .id = "6ba7b810-9dad-41d1-80b4-00c04fd430c8"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(textOf(answer->open(controller, hostPin, kSentAt + 1).value()), "ok");

  const RemoteEnvelope again = sealed(payload);
  EXPECT_NE(again.iv, request.iv);
  EXPECT_NE(again.data, request.data);
  EXPECT_NE(again.sig, request.sig);
  EXPECT_EQ(textOf(sealed("").open(host, controllerPin, kSentAt).value()), "");
}

TEST_F(RemoteEnvelopeTest, SealRefusesWhatItCouldNotValidate) {
  EXPECT_TRUE(seal(std::vector<uint8_t>(61'440, 'p'), {}));
  RemotePin brokenPin = hostPin;
  brokenPin.caps.clear();
  const auto tooLarge = seal(std::vector<uint8_t>(61'441, 'p'), {.to = &brokenPin});
  EXPECT_EQ(tooLarge.error(), RemoteFailure::limited) << "before the pin is examined";

  const auto payload = byteSpan(std::string_view("{}"));
  EXPECT_EQ(seal(payload, {.ttl = 31}).error(), RemoteFailure::expired);
  EXPECT_EQ(seal(payload, {.id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301"}).error(), RemoteFailure::expired);
  EXPECT_EQ(seal(payload, {.ref = ""}).error(), RemoteFailure::expired);
  EXPECT_EQ(seal(payload, {.kind = "query"}).error(), RemoteFailure::expired);
  EXPECT_EQ(seal(payload, {.to = &brokenPin}).error(), RemoteFailure::forbidden);
}

TEST_F(RemoteEnvelopeTest, AnyChangedFieldFailsOpen) {
  const RemoteEnvelope good = sealed(R"({"action":"status"})");
  const std::string other = identityOf(9, 10).id();
  using Change = std::function<void(RemoteEnvelope&)>;
  const std::vector<std::pair<std::string, Change>> changes{
      {"v", [](RemoteEnvelope& e) { e.v = 2; }},
      {"kind", [](RemoteEnvelope& e) { e.kind = "error"; }},
      {"host", [&](RemoteEnvelope& e) { e.host = other; }},
      {"from", [&](RemoteEnvelope& e) { e.from = other; }},
      {"to", [&](RemoteEnvelope& e) { e.to = other; }},
      {"srcEpoch", [](RemoteEnvelope& e) { e.srcEpoch = kOneEpoch; }},
      {"dstEpoch", [](RemoteEnvelope& e) { e.dstEpoch = kZeroEpoch; }},
      {"id", [](RemoteEnvelope& e) { e.id = "6ba7b810-9dad-41d1-80b4-00c04fd430c8"; }},
      {"ref", [](RemoteEnvelope& e) { e.ref = "6ba7b810-9dad-41d1-80b4-00c04fd430c8"; }},
      {"cap", [](RemoteEnvelope& e) { e.cap = RemoteCapability::displayRead; }},
      {"ts", [](RemoteEnvelope& e) { e.ts -= 1; }},
      {"ttl", [](RemoteEnvelope& e) { e.ttl -= 1; }},
      {"iv", [](RemoteEnvelope& e) { e.iv = RemoteBytes::encode(std::vector<uint8_t>(12, 1)); }},
      {"data", [](RemoteEnvelope& e) { e.data = RemoteBytes::encode(std::vector<uint8_t>(40, 1)); }},
      {"sig", [](RemoteEnvelope& e) { e.sig = RemoteBytes::encode(std::vector<uint8_t>(64, 1)); }},
  };
  for (const auto& [name, change] : changes) {
    RemoteEnvelope changed = good;
    change(changed);
    const auto opened = changed.open(host, controllerPin, kSentAt);
    ASSERT_FALSE(opened) << name;
    const auto failure = opened.error().failure();
    EXPECT_TRUE(failure == RemoteFailure::forbidden || failure == RemoteFailure::expired ||
                failure == RemoteFailure::protocolError)
        << name << ": " << opened.error();
  }
  // A flipped tag byte is the cipher's failure, after a signature made anew.
  RemoteEnvelope tampered = good;
  auto data = RemoteBytes::decode(tampered.data).value();
  data.back() ^= 0x01;
  tampered.data = RemoteBytes::encode(data);
  tampered.sig = RemoteBytes::encode(
      platform::crypto::ecdsaSign(controller.signing(), byteSpan(tampered.signedBytes().value())).value());
  const auto opened = tampered.open(host, controllerPin, kSentAt);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().cryptoError()) << opened.error();
}

TEST_F(RemoteEnvelopeTest, WrongRecipientOrCapabilityIsRefusedBeforeAnyPublicKeyWork) {
  const RemoteEnvelope request = sealed();
  const RemotePin withoutStatus = pinOf(controller, {RemoteCapability::displayRead});
  const auto before = platform::crypto::CryptoCalls::now();
  EXPECT_EQ(request.open(identityOf(9, 10), controllerPin, kSentAt).error(), RemoteFailure::forbidden);
  EXPECT_EQ(request.open(host, withoutStatus, kSentAt).error(), RemoteFailure::forbidden);
  EXPECT_EQ(request.open(host, hostPin, kSentAt).error(), RemoteFailure::forbidden) << "another sender";
  const auto after = platform::crypto::CryptoCalls::now();
  EXPECT_EQ(after.signatures, before.signatures);
  EXPECT_EQ(after.agreements, before.agreements);
}

TEST_F(RemoteEnvelopeTest, DecodeReadsExactlyTheFifteenMembers) {
  const RemoteEnvelope envelope = sealed();
  const std::string document = envelope.toJson().dump();
  EXPECT_EQ(document.substr(0, 24), R"({"v":1,"kind":"request",)");
  EXPECT_EQ(RemoteEnvelope::decode(document).value(), envelope);

  json::Json spelled = envelope.toJson();
  spelled["ts"] = 1.7e9;
  spelled["v"] = 1.0;
  EXPECT_EQ(RemoteEnvelope::decode(spelled.dump()).value(), envelope) << "an integral value however spelled";

  const auto with = [&](const char* key, json::Json value) {
    json::Json j = envelope.toJson();
    j[key] = std::move(value);
    return RemoteEnvelope::decode(j.dump());
  };
  EXPECT_EQ(with("extra", 1).error(), RemoteFailure::protocolError);
  for (const auto& [key, value] : std::vector<std::pair<const char*, json::Json>>{
           {"v", "1"}, {"ts", 1.5}, {"ttl", true}, {"cap", "status.write"}, {"kind", 1}}) {
    const auto refused = with(key, value);
    ASSERT_FALSE(refused) << key;
    EXPECT_FALSE(refused.error().failure()) << key << " is a decoding failure";
  }
  std::string padded = document;
  padded.insert(padded.size() - 1, 98'305 - padded.size(), ' ');
  EXPECT_EQ(RemoteEnvelope::decode(padded).error(), RemoteFailure::limited);
}

TEST_F(RemoteEnvelopeTest, AnEnvelopeOfAnotherImplementationOpens) {
  std::ifstream file(::tw::testing::sourceDirectory() / "remote/protocol/testdata/golden_envelope.json");
  ASSERT_TRUE(file) << "golden_envelope.json";
  std::stringstream contents;
  contents << file.rdbuf();
  const auto golden = json::parse(contents.str()).value();
  const auto envelope = RemoteEnvelope::decode(golden.at("envelope").dump()).value();
  const int64_t now = golden.at("now").get<int64_t>();
  const auto payload = envelope.open(host, controllerPin, now);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(textOf(*payload), golden.at("payload").get<std::string>());
}

TEST(RemoteEnvelopeResultID, DerivedFromTheRequestAndTheSecret) {
  const std::string request = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const std::string secret = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
  EXPECT_EQ(RemoteEnvelope::resultID(request, secret).value(), "597dfac0-bf45-47d7-9552-6000983fe0b9");
  EXPECT_EQ(RemoteEnvelope::resultID(secret, request).value(), "dd57c569-1978-4296-8690-3e3974a6fe61");
  EXPECT_TRUE(RemoteBytes::uuid(RemoteEnvelope::resultID(request, secret).value()));
  EXPECT_EQ(RemoteEnvelope::resultID("3F2504E0-4F89-41D3-9A0C-0305E82C3301", secret).error(),
            RemoteFailure::protocolError);
  EXPECT_EQ(RemoteEnvelope::resultID(request, "").error(), RemoteFailure::protocolError);
}

}  // namespace
}  // namespace tw
