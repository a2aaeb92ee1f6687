#include "remote/automation/remote_issuer_node_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/automation/testing_remote_automation.hpp"

namespace tw::RemoteIssuerNodeChannel {
namespace {


std::string repeated(std::string_view piece, size_t times, std::string_view separator = ",") {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    if (i) out += separator;
    out += piece;
  }
  return out;
}

std::string members(size_t count) {
  std::string out = "{";
  for (size_t i = 0; i < count; ++i) out += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":1";
  return out + "}";
}

std::string nested(size_t arrays, std::string_view inner = "1") {
  return "{\"a\":" + std::string(arrays, '[') + std::string(inner) + std::string(arrays, ']') + "}";
}

TEST(RemoteIssuerNodeJSON, ReadsOnlyOneBoundedObject) {
  const std::pair<std::string, bool> cases[] = {
      {"{\"a\":1} ", true},
      {"{\"a\":1}\t", true},
      {"{\"a\":1}\r", true},
      {"{\"a\":1}\n", true},
      {"{\"a\":1}x", false},
      {"{\"a\":1}{}", false},
      {"{\"a\":1}\f", false},
      {members(32), true},
      {members(33), false},
      {"{\"a\":[" + repeated("1", 32) + "]}", true},
      {"{\"a\":[" + repeated("1", 33) + "]}", false},
      {nested(7), true},
      {nested(8), false},
      {nested(8, "[]"), false},
      {"{\"a\":1,\"a\":2}", false},
      {"{\"o\":{\"a\":1,\"a\":2}}", false},
      {"{\"a\":[1,]}", false},
      {"{\"a\":1,}", false},
      {"[1]", false},
      {"\"a\"", false},
      {"{\"a\":tru}", false},
      {"", false},
      {"{\"a\":\"" + std::string(4'088, 'x') + "\"}", true},
      {"{\"a\":\"" + std::string(4'089, 'x') + "\"}", false},
  };
  for (const auto& [document, accepted] : cases) {
    SCOPED_TRACE(document.substr(0, 80));
    const auto object = JSON::object(document);
    EXPECT_EQ(object.hasValue(), accepted);
    if (!object) EXPECT_EQ(testing::automationCode(object.error()), "protocol");
  }
}

TEST(RemoteIssuerNodeJSON, ReadsAnIntegerOnlyFromItsBareDigits) {
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"1", 1},
      {"9007199254740991", 9'007'199'254'740'991},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"01", std::nullopt},
      {"\"1\"", std::nullopt},
      {"9007199254740992", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    const auto read = JSON::integer("{\"n\" : " + value + " , \"m\":2}", "n");
    if (expected) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(testing::automationCode(read.error()), "protocol");
    }
  }
  for (const char* document : {"{\"o\":{\"n\":1}}", "{\"m\":1}", "{\"n\":1,\"n\":1}", "{\"n\":1} x"}) {
    SCOPED_TRACE(document);
    EXPECT_FALSE(JSON::integer(document, "n"));
  }
}

TEST(RemoteIssuerNodeJSON, DecodesOnlyCanonicalBase64urlOfTheExactSize) {
  const std::string id(43, 'A');
  EXPECT_TRUE(decode(id, 32));
  const std::pair<std::string, size_t> refused[] = {
      {id + "=", 32},
      {std::string(42, 'A') + "+", 32},
      {std::string(42, 'A') + "/", 32},
      {std::string(42, 'A') + ".", 32},
      {std::string(42, 'A') + " ", 32},
      {"", 0},
      {id, 31},
      {id, 33},
      {std::string(42, 'A') + "B", 32},  // spare bits
  };
  for (const auto& [text, count] : refused) {
    SCOPED_TRACE(text);
    const auto decoded = decode(text, count);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(testing::automationCode(decoded.error()), "protocol");
  }
  for (const auto& [size, length] : {std::pair<size_t, size_t>{12, 16}, {16, 22}, {32, 43}, {65, 87}}) {
    const std::vector<uint8_t> bytes(size, 0xFB);
    const std::string text = encode(bytes);
    EXPECT_EQ(text.size(), length);
    EXPECT_EQ(decode(text, size).value(), bytes);
  }
}

TEST(RemoteIssuerNodeJSON, MakesFreshNoncesAndWritesTheSolidusAsItself) {
  const auto first = randomNonce();
  const auto second = randomNonce();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 43u);
  EXPECT_TRUE(decode(*first, 32));
  EXPECT_NE(*first, *second);
  EXPECT_EQ(compact(nlohmann::json::array({"https://a/b", 1, nlohmann::json::array()})).value(),
            "[\"https://a/b\",1,[]]");
}

}  // namespace
}  // namespace tw::RemoteIssuerNodeChannel
