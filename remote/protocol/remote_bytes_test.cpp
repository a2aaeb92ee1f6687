#include "remote/protocol/remote_bytes.hpp"

#include <gtest/gtest.h>

#include <array>

#include "base/byte_span.hpp"

#include "remote/protocol/remote_capability.hpp"

namespace tw {
namespace {

std::vector<uint8_t> countingBytes(size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
  return out;
}

TEST(RemoteBytes, DecodingAcceptsOneTextPerByteString) {
  struct Case {
    std::string text;
    std::optional<size_t> count;
    std::optional<std::vector<uint8_t>> bytes;  // nothing: protocolError
  };
  const std::string key32 = RemoteBytes::encode(countingBytes(32));
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"", 0, std::nullopt},
      {"AAAAA", std::nullopt, std::nullopt},  // length 1 modulo 4
      {"AA", std::nullopt, std::vector<uint8_t>{0x00}},
      {"AB", std::nullopt, std::nullopt},  // bits beyond the last byte
      {"AA==", std::nullopt, std::nullopt},
      {"AA\n", std::nullopt, std::nullopt},
      {"A+8", std::nullopt, std::nullopt},
      {"A/8", std::nullopt, std::nullopt},
      {"-_8", std::nullopt, std::vector<uint8_t>{0xFB, 0xFF}},
      {key32, 32, countingBytes(32)},
      {key32, 31, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = RemoteBytes::decode(c.text, c.count);
    if (c.bytes) {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), RemoteFailure::protocolError) << c.text;
    }
  }
}

TEST(RemoteBytes, EncodingHasTheProtocolsLengthsAndReadsBack) {
  for (const auto& [size, length] : std::array<std::pair<size_t, size_t>, 6>{
           {{0, 0}, {12, 16}, {16, 22}, {32, 43}, {64, 86}, {65, 87}}}) {
    const auto bytes = countingBytes(size);
    const std::string text = RemoteBytes::encode(bytes);
    EXPECT_EQ(text.size(), length) << size;
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    if (size > 0) {
      EXPECT_EQ(RemoteBytes::decode(text, size).value(), bytes) << size;
    }
  }
  EXPECT_EQ(RemoteBytes::encode(std::string_view("\xFB\xFF")), "-_8");
}

TEST(RemoteBytes, TranscriptsEndEveryFieldWithALineFeed) {
  EXPECT_EQ(RemoteBytes::transcript({"a", "", "b"}).value(), std::string("a\n\nb\n"));
  EXPECT_EQ(RemoteBytes::transcript({}).value(), "\n");
  for (const char* field : {"end\r", "a\nb", "\r"}) {
    const auto refused = RemoteBytes::transcript({"ok", field});
    ASSERT_FALSE(refused) << field;
    EXPECT_EQ(refused.error(), RemoteFailure::protocolError);
  }
}

TEST(RemoteBytes, IdsAreTheBase64UrlOfTheSha256) {
  // SHA-256 of "abc", ba7816bf..., in base64url.
  EXPECT_EQ(RemoteBytes::id(byteSpan("abc")), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(RemoteBytes, UuidIsLowerCaseVersion4Only) {
  const std::string good = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  EXPECT_TRUE(RemoteBytes::uuid(good));
  EXPECT_TRUE(RemoteBytes::uuid("6ba7b810-9dad-41d1-b0b4-00c04fd430c8"));
  auto with = [&](size_t index, char c) {
    std::string text = good;
    text[index] = c;
    return text;
  };
  for (const std::string& bad : {std::string("3F2504E0-4F89-41D3-9A0C-0305E82C3301"), with(14, '1'), with(19, 'c'),
                                 with(19, '7'), "{" + good + "}", good.substr(1), std::string()}) {
    EXPECT_FALSE(RemoteBytes::uuid(bad)) << bad;
  }
}

TEST(RemoteError, OnlyARemoteFailureReportsItsOwnCode) {
  EXPECT_EQ(RemoteError(RemoteFailure::expired).code(), "expired");
  EXPECT_EQ(RemoteError(RemoteError::Decoding{"caps: unknown"}).code(), "indeterminate");
  EXPECT_EQ(RemoteError(RemoteError::Platform{"open: denied"}).code(), "indeterminate");
  EXPECT_EQ(RemoteError(RemoteError::Cancelled{}).code(), "indeterminate");
  EXPECT_EQ(RemoteError(platform::crypto::CryptoError{"bad point"}).code(), "indeterminate");
  EXPECT_FALSE(RemoteError(RemoteError::Decoding{"x"}).failure());
  EXPECT_EQ(RemoteError(RemoteFailure::busy), RemoteFailure::busy);
}

TEST(RemoteCapability, WireNamesInTableOrder) {
  const auto& all = allRemoteCapabilities();
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(rawValue(all.front()), "control.read");
  EXPECT_EQ(rawValue(all.back()), "power.lock");
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(all[i]), i);
    EXPECT_EQ(remoteCapabilityFromRawValue(rawValue(all[i])), all[i]);
  }
  EXPECT_EQ(remoteCapabilityFromRawValue("Control.read"), std::nullopt);

  const RemoteCapabilitySet set{RemoteCapability::powerLock, RemoteCapability::statusRead};
  const auto encoded = json::encode(set);
  EXPECT_EQ(json::decode<RemoteCapabilitySet>(encoded).value(), set);
  EXPECT_EQ(json::decode<RemoteCapabilitySet>(R"(["status.read","power.lock"])").value(), set);
  const auto unknown = json::decode<RemoteCapabilitySet>(R"(["status.read","files.execute"])");
  ASSERT_FALSE(unknown) << "one unknown name fails the whole array";
  EXPECT_EQ(json::encode(RemoteCapability::screenView), "\"screen.view\"");
}

}  // namespace
}  // namespace tw
