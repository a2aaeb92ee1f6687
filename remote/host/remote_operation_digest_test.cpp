#include "remote/host/remote_operation_digest.hpp"

#include <gtest/gtest.h>

#include "base/hexadecimal.hpp"
#include "remote/protocol/testing_remote_identities.hpp"

namespace tw {
namespace {

using testing::identityOf;

const std::string kDigestPeer = "sz5NHCDfJ4kSJecxrFAjSyogLsREJCe_uuYspqbzk7Q";
const std::string kDigestOperationId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

RemoteCommand parsedCommand(std::string_view action, std::string_view arguments) {
  const std::string document = std::string(R"({"action":")") + std::string(action) + R"(","operationId":")" +
                               kDigestOperationId + R"(","arguments":)" + std::string(arguments) + "}";
  const auto cap = RemoteCommand::schema().at(action).capability;
  return RemoteCommand::parse(document, cap).value();
}

std::string digestHex(const Expected<RemoteOperationDigest, RemoteError>& digest) { return Hexadecimal::encode(digest.value()); }

TEST(RemoteOperationDigest, CanonicalDocumentIsSortedCompactWithEscapedSolidus) {
  const auto name = parsedCommand("setDisplayName", R"({"screenID":"s2","expected":"B","name":"a/b"})");
  const std::string canonical = canonicalCommandDocument(name).value();
  EXPECT_EQ(canonical, R"({"action":"setDisplayName","arguments":{"expected":"B","name":"a\/b","screenID":"s2"}})");
  EXPECT_EQ(canonicalCommandDocument(parsedCommand("setDisplayName", R"({ "name" : "a/b", "expected":"B", "screenID":"s2" })"))
                .value(),
            canonical);

  // Numbers keep one spelling for ever: integers as digits, every other
  // number as its shortest round trip without an exponent.
  struct Case {
    const char* written;
    const char* canonical;
  };
  const Case numbers[] = {
      {"12", "12"},       {"-3", "-3"},       {"0", "0"},         {"1.0", "1.0"},       {"1e3", "1000.0"},
      {"1E-2", "0.01"},   {"-0.0", "-0.0"},   {"2.50", "2.5"},    {"1e21", "1000000000000000000000.0"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& n : numbers) {
    const auto scroll = parsedCommand("scroll", std::string(R"({"deltaX":)") + n.written + R"(,"deltaY":0})");
    EXPECT_EQ(canonicalCommandDocument(scroll).value(),
              std::string(R"({"action":"scroll","arguments":{"deltaX":)") + n.canonical + R"(,"deltaY":0}})")
        << n.written;
  }
}

TEST(RemoteOperationDigest, KnownVectors) {
  const auto host = identityOf(5, 6);
  ASSERT_EQ(host.id(), "v240gNPwV1OjFzv1AL8Po07kYMgtMGcTHboEDPORjZw");
  const auto name = parsedCommand("setDisplayName", R"({"screenID":"s2","expected":"B","name":"a/b"})");
  const std::string canonical = canonicalCommandDocument(name).value();
  EXPECT_EQ(digestHex(operationDigest(host, kDigestPeer, kDigestOperationId, canonical)),
            "ba598ec59224f9297218c4ffe8f4c63dd6df54292bd8ccdbbf794a7c5e478ed3");
  EXPECT_EQ(digestHex(inputDigest(host, kDigestPeer, kDigestOperationId, canonical)),
            "338b33894951a63b683c232c10bb15b46d8b5957cc47b445c0594decb1c233b6");
  EXPECT_EQ(digestHex(legacyOperationDigest(host, name.action, kDigestPeer, kDigestOperationId, canonical)),
            "85fda661ac0f042e4624a44bd27db9359725ba7fe364c0b3e42f3db2346202bc");

  const auto text = parsedCommand("text", R"({"text":"hi/there"})");
  const std::string textCanonical = canonicalCommandDocument(text).value();
  const std::string expected = "b491eb059ef5b2c9ed9f748573a9b71cfd8d81daac97443e7fcb678236fc0d94";
  EXPECT_EQ(digestHex(legacyOperationDigest(host, text.action, kDigestPeer, kDigestOperationId, textCanonical)), expected);
  EXPECT_EQ(digestHex(inputDigest(host, kDigestPeer, kDigestOperationId, textCanonical)), expected);
}

TEST(RemoteOperationDigest, BoundToHostPeerAndKind) {
  const auto host = identityOf(5, 6);
  const auto otherHost = identityOf(7, 8);
  const std::string canonical = R"({"action":"lock","arguments":{}})";
  const std::string otherPeer = host.id();
  const auto operation = digestHex(operationDigest(host, kDigestPeer, kDigestOperationId, canonical));
  const auto input = digestHex(inputDigest(host, kDigestPeer, kDigestOperationId, canonical));
  EXPECT_NE(operation, input);
  EXPECT_NE(digestHex(operationDigest(otherHost, kDigestPeer, kDigestOperationId, canonical)), operation);
  EXPECT_NE(digestHex(inputDigest(otherHost, kDigestPeer, kDigestOperationId, canonical)), input);
  EXPECT_NE(digestHex(operationDigest(host, otherPeer, kDigestOperationId, canonical)), operation);
  EXPECT_NE(digestHex(inputDigest(host, otherPeer, kDigestOperationId, canonical)), input);
  EXPECT_EQ(digestHex(operationDigest(host, kDigestPeer, kDigestOperationId, canonical)), operation) << "the same on every call";
}

}  // namespace
}  // namespace tw
