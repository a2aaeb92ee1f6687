#include "remote/automation/remote_issuer_node_request.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/byte_span.hpp"
#include "platform/runtime/crypto/aes_gcm.hpp"
#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/runtime/crypto/hkdf.hpp"
#include "platform/runtime/crypto/key_agreement.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "remote/automation/remote_issuer_node_json.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/automation/testing_remote_automation.hpp"
#include "remote/protocol/testing_remote_identities.hpp"

namespace tw::RemoteIssuerNodeChannel {
namespace {

using platform::crypto::P256PrivateKey;

constexpr int64_t kNodeNow = testing::automationNow;
constexpr std::string_view kOrigin = "https://relay.example";

std::string requestCode(const RemoteError& error) {
  if (const auto* own = error.issuerNodeFailure()) return own->code;
  if (const auto* grant = error.automationGrantFailure()) return "grant " + grant->code;
  if (error.cryptoError()) return "crypto";
  return error.description();
}

std::string textOf(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// What the client does with the reply: derive the key from its own
// private key and open the box over the transcript.
Expected<std::vector<uint8_t>, platform::crypto::CryptoError> openSealed(
    const RemoteJSON::Object& sealed, const P256PrivateKey& recipient, const platform::crypto::P256PublicKey& host,
    std::string_view transcript) {
  const auto secret = platform::crypto::p256SharedSecret(recipient, host);
  if (!secret) return Unexpected{secret.error()};
  const auto salt = platform::crypto::sha256(transcript);
  const auto key = platform::crypto::hkdfSha256(secret->bytes(), salt, byteSpan("TWK-ISSUER-NODE/1/seal"), 32);
  if (!key) return Unexpected{key.error()};
  const auto iv = decode(sealed.at("iv").get<std::string>(), 12).value();
  const auto cipher = RemoteBytes::decode(sealed.at("ciphertext").get<std::string>());
  std::vector<uint8_t> box = cipher ? *cipher : std::vector<uint8_t>{};
  const auto tag = decode(sealed.at("tag").get<std::string>(), 16).value();
  box.insert(box.end(), tag.begin(), tag.end());
  return platform::crypto::aesGcmOpen(*key, iv, box, byteSpan(transcript));
}

// The client's side: a controller that signs, a recipient key that opens.
class RemoteIssuerNodeRequestTest : public ::testing::Test {
 protected:
  RemoteIdentity host_ = testing::identityOf(5, 6);
  RemoteIdentity controller_ = testing::identityOf(7, 8);
  P256PrivateKey recipient_ = P256PrivateKey::generate().value();
  std::string clientNonce_ = encode(std::vector<uint8_t>(32, 0x11));
  std::string issuerNonce_ = encode(std::vector<uint8_t>(32, 0x22));

  // The members of a request line, before the signature.
  nlohmann::json members() const {
    return {{"v", 1},
            {"phase", "request"},
            {"origin", kOrigin},
            {"hostId", host_.id()},
            {"deviceId", controller_.id()},
            {"caps", nlohmann::json::array({"display.read", "status.read"})},
            {"expiresAt", kNodeNow + 600},
            {"clientNonce", clientNonce_},
            {"issuerNonce", issuerNonce_},
            {"recipientPublicKey", encode(recipient_.publicX963())}};
  }

  // The transcript the client signs, written here by hand.
  static std::string transcriptOf(const nlohmann::json& m, bool escapedSolidus = false) {
    std::string origin = m.at("origin").get<std::string>();
    if (escapedSolidus) {
      for (size_t at = 0; (at = origin.find('/', at)) != std::string::npos; at += 2) origin.replace(at, 1, "\\/");
    }
    const auto quoted = [](const nlohmann::json& value) { return value.dump(); };
    return "[\"TWK-ISSUER-NODE/1\",\"request\",\"" + origin + "\"," + quoted(m.at("hostId")) + "," +
           quoted(m.at("deviceId")) + "," + m.at("caps").dump() + "," + m.at("expiresAt").dump() + "," +
           quoted(m.at("clientNonce")) + "," + quoted(m.at("issuerNonce")) + "," +
           quoted(m.at("recipientPublicKey")) + "]";
  }

  static std::string sign(const P256PrivateKey& key, std::string_view transcript) {
    return encode(platform::crypto::ecdsaSign(key, byteSpan(transcript)).value());
  }

  std::string line(nlohmann::json m) const {
    if (!m.contains("sig")) m["sig"] = sign(controller_.signing(), transcriptOf(m));
    return m.dump();
  }

  Expected<Request, RemoteError> parse(const std::string& text) const {
    return Request::init(text, clientNonce_, issuerNonce_, kNodeNow);
  }

  std::string plaintext(int64_t expiresAt = kNodeNow + 600, std::string credential = "") const {
    if (credential.empty()) credential = "a1." + encode(std::vector<uint8_t>(32, 0x33));
    return nlohmann::json{{"credential", credential}, {"expiresAt", expiresAt}}.dump();
  }

};

TEST_F(RemoteIssuerNodeRequestTest, ReadsASignedRequestInAnyMemberOrderIntoItsFixedTranscript) {
  const auto request = parse(line(members()));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(textOf(request->transcript()), transcriptOf(members()));
  EXPECT_EQ(request->value().deviceID(), controller_.id());
  EXPECT_EQ(request->value().caps(), (std::vector<std::string>{"display.read", "status.read"}));
  EXPECT_EQ(request->value().expiresAt(), kNodeNow + 600);
  EXPECT_EQ(request->origin(), kOrigin);
  EXPECT_EQ(request->hostID(), host_.id());
  EXPECT_TRUE(request->authenticate(kOrigin, host_.id(), controller_.signKey()));
}

TEST_F(RemoteIssuerNodeRequestTest, RefusesMalformedLinesAsProtocolAndPassesTheGrantsOwnRefusals) {
  const auto with = [&](const char* key, nlohmann::json value) {
    auto m = members();
    m[key] = std::move(value);
    return line(m);
  };
  const auto without = [&](const char* key) {
    auto m = members();
    m["sig"] = sign(controller_.signing(), transcriptOf(m));
    m.erase(key);
    return m.dump();
  };
  const auto replaced = [&](std::string from, std::string_view what, std::string_view by) {
    from.replace(from.find(what), what.size(), by);
    return from;
  };
  std::string flipped = clientNonce_;
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  const std::string valid = line(members());
  const std::pair<const char*, std::string> protocol[] = {
      {"a twelfth member", with("note", "x")},
      {"no sig", without("sig")},
      {"v as 1.0", replaced(valid, "\"v\":1", "\"v\":1.0")},
      {"v as \"1\"", replaced(valid, "\"v\":1", "\"v\":\"1\"")},
      {"v as 01", replaced(valid, "\"v\":1", "\"v\":01")},
      {"v of 2", with("v", 2)},
      {"another phase", with("phase", "start")},
      {"caps descending", with("caps", nlohmann::json::array({"status.read", "display.read"}))},
      {"caps not texts", with("caps", nlohmann::json::array({1}))},
      {"another client nonce", with("clientNonce", flipped)},
      {"a host id of 31 bytes", with("hostId", encode(std::vector<uint8_t>(31, 1)))},
      {"a host id of 33 bytes", with("hostId", encode(std::vector<uint8_t>(33, 1)))},
      {"a host id with padding", with("hostId", host_.id() + "=")},
      {"a signature of 63 bytes", with("sig", encode(std::vector<uint8_t>(63, 1)))},
      {"an expiry in text", with("expiresAt", std::to_string(kNodeNow + 600))},
      {"an expiry written 1.7e9", with("expiresAt", 1.7e9)},
      {"a recipient key of 64 bytes", with("recipientPublicKey", encode(std::vector<uint8_t>(64, 4)))},
      {"a duplicate member", replaced(valid, "{", "{\"v\":1,")},
  };
  for (const auto& [name, text] : protocol) {
    SCOPED_TRACE(name);
    const auto request = parse(text);
    ASSERT_FALSE(request);
    EXPECT_EQ(requestCode(request.error()), "protocol");
  }
  std::vector<uint8_t> offCurve(65, 0x01);
  offCurve[0] = 0x04;
  const std::pair<const char*, std::pair<std::string, std::string>> passed[] = {
      {"files.read", {with("caps", nlohmann::json::array({"files.read"})), "grant invalidRequest"}},
      {"a cap twice", {with("caps", nlohmann::json::array({"status.read", "status.read"})), "grant invalidRequest"}},
      {"an expiry past a day", {with("expiresAt", kNodeNow + 86'401), "grant invalidRequest"}},
      {"a recipient key off the curve", {with("recipientPublicKey", encode(offCurve)), "crypto"}},
  };
  for (const auto& [name, expected] : passed) {
    SCOPED_TRACE(name);
    const auto request = parse(expected.first);
    ASSERT_FALSE(request);
    EXPECT_EQ(requestCode(request.error()), expected.second);
  }
}

TEST_F(RemoteIssuerNodeRequestTest, AuthenticatesOnlyThePinnedSignerForThisHostAndOrigin) {
  const P256PrivateKey stranger = P256PrivateKey::generate().value();
  auto slashed = members();
  slashed["sig"] = sign(controller_.signing(), transcriptOf(slashed, /*escapedSolidus=*/true));
  auto strangers = members();
  strangers["sig"] = sign(stranger, transcriptOf(strangers));
  auto flippedSignature = decode(nlohmann::json::parse(line(members())).at("sig").get<std::string>(), 64).value();
  flippedSignature[10] ^= 0x01;
  auto flipped = members();
  flipped["sig"] = encode(flippedSignature);

  const auto good = parse(line(members())).value();
  const std::string strangerKey = encode(stranger.publicX963());
  const std::pair<const char*, Expected<void, RemoteError>> refused[] = {
      {"an origin with a trailing /", good.authenticate(std::string(kOrigin) + "/", host_.id(), controller_.signKey())},
      {"another host", good.authenticate(kOrigin, controller_.id(), controller_.signKey())},
      {"a signer whose id is not the device",
       parse(line(strangers)).value().authenticate(kOrigin, host_.id(), strangerKey)},
      {"a transcript with \\/", parse(slashed.dump()).value().authenticate(kOrigin, host_.id(), controller_.signKey())},
      {"a flipped signature byte",
       parse(flipped.dump()).value().authenticate(kOrigin, host_.id(), controller_.signKey())},
      {"the right key for another signature",
       parse(line(strangers)).value().authenticate(kOrigin, host_.id(), controller_.signKey())},
  };
  for (const auto& [name, result] : refused) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result);
    EXPECT_EQ(requestCode(result.error()), "forbidden");
  }
  // Signed both ways, only the unescaped origin verifies.
  auto plain = members();
  plain["sig"] = sign(controller_.signing(), transcriptOf(plain));
  EXPECT_TRUE(parse(plain.dump()).value().authenticate(kOrigin, host_.id(), controller_.signKey()));
  EXPECT_EQ(requestCode(good.authenticate(kOrigin, host_.id(), encode(std::vector<uint8_t>(64, 4))).error()), "protocol");
}

TEST_F(RemoteIssuerNodeRequestTest, SealsTheReplySoThatOnlyTheRecipientOpensIt) {
  const auto request = parse(line(members())).value();
  const std::string credential = plaintext();
  const auto first = request.seal(byteSpan(credential), host_.agreement());
  const auto second = request.seal(byteSpan(credential), host_.agreement());
  ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
  const auto one = JSON::object(*first).value();
  const auto two = JSON::object(*second).value();
  EXPECT_EQ(one.size(), 6u);
  EXPECT_EQ(JSON::integer(*first, "v").value(), 1);
  EXPECT_EQ(one.at("phase"), "sealed");
  EXPECT_EQ(one.at("requestHash"), encode(platform::crypto::sha256(textOf(request.transcript()))));
  EXPECT_EQ(one.at("iv").get<std::string>().size(), 16u);
  EXPECT_EQ(one.at("tag").get<std::string>().size(), 22u);
  EXPECT_EQ(one.at("requestHash"), two.at("requestHash"));
  EXPECT_NE(one.at("iv"), two.at("iv"));
  EXPECT_NE(one.at("ciphertext"), two.at("ciphertext"));

  const auto opened = openSealed(one, recipient_, host_.agreement().publicKey(), textOf(request.transcript()));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(textOf(*opened), credential);
  EXPECT_FALSE(openSealed(one, recipient_, host_.agreement().publicKey(), "another transcript"));
}

TEST_F(RemoteIssuerNodeRequestTest, SealsAPlaintextThatFillsTheLongestLineExactly) {
  const auto request = parse(line(members())).value();
  std::string padded = plaintext();
  padded.insert(1, 2'955 - padded.size(), ' ');
  ASSERT_EQ(padded.size(), 2'955u);
  const auto sealed = request.seal(byteSpan(padded), host_.agreement());
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->size(), 4'095u) << "with its line feed, 4,096 bytes";
}

TEST_F(RemoteIssuerNodeRequestTest, RefusesToSealAnythingButTheRequestsCredential) {
  const auto request = parse(line(members())).value();
  const std::pair<const char*, std::string> refused[] = {
      {"one second early", plaintext(kNodeNow + 599)},
      {"one second late", plaintext(kNodeNow + 601)},
      {"no prefix", plaintext(kNodeNow + 600, encode(std::vector<uint8_t>(32, 0x33)))},
      {"a body of 31 bytes", plaintext(kNodeNow + 600, "a1." + encode(std::vector<uint8_t>(31, 0x33)))},
      {"a third key", "{\"credential\":\"a1." + encode(std::vector<uint8_t>(32, 1)) + "\",\"expiresAt\":" +
                          std::to_string(kNodeNow + 600) + ",\"x\":1}"},
      {"an expiry in text", "{\"credential\":\"a1." + encode(std::vector<uint8_t>(32, 1)) + "\",\"expiresAt\":\"" +
                                std::to_string(kNodeNow + 600) + "\"}"},
      {"no object", "[]"},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    const auto sealed = request.seal(byteSpan(text), host_.agreement());
    ASSERT_FALSE(sealed);
    EXPECT_EQ(requestCode(sealed.error()), "protocol");
  }
}

// The vectors of an independent implementation (testdata/
// make_golden_issuer_node.py): both sides must write the same transcript
// and derive the same sealing key.
TEST(RemoteIssuerNodeGolden, ReadsTheClientsRequestAndOpensItsSealedReply) {
  std::ifstream file(::tw::testing::sourceDirectory() / "remote/automation/testdata/golden_issuer_node.json");
  ASSERT_TRUE(file) << "golden_issuer_node.json";
  std::stringstream contents;
  contents << file.rdbuf();
  const auto golden = nlohmann::json::parse(contents.str());
  const auto text = [&](const char* key) { return golden.at(key).get<std::string>(); };

  const auto request =
      Request::init(text("requestLine"), text("clientNonce"), text("issuerNonce"), golden.at("now").get<int64_t>());
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(textOf(request->transcript()), text("transcript"));
  EXPECT_TRUE(request->authenticate(text("origin"), text("hostId"), text("controllerSignKey")));

  const auto hostAgreement = P256PrivateKey::fromScalar(decode(text("hostAgreementScalar"), 32).value()).value();
  const auto recipient = P256PrivateKey::fromScalar(decode(text("recipientScalar"), 32).value()).value();
  const auto sealed = JSON::object(text("sealedLine")).value();
  EXPECT_EQ(sealed.at("requestHash"), encode(platform::crypto::sha256(text("transcript"))));
  const auto opened =
      openSealed(sealed, recipient, hostAgreement.publicKey(), text("transcript"));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(textOf(*opened), text("plaintext"));

  // Our own seal of the same plaintext opens with the client's derivation.
  const auto ours = request->seal(byteSpan(text("plaintext")), hostAgreement);
  ASSERT_TRUE(ours) << ours.error();
  const auto reopened =
      openSealed(JSON::object(*ours).value(), recipient, hostAgreement.publicKey(),
                                        text("transcript"));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(textOf(*reopened), text("plaintext"));
}

}  // namespace
}  // namespace tw::RemoteIssuerNodeChannel
