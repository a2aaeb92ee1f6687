#include "intents/client/remote_automation_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw::RemoteAutomationIntentClient {
namespace {

std::string nestedArrays(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string numberArray(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + std::to_string(i);
  return text + "]";
}

std::string objectOf(int members) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) text += (i == 0 ? "" : ",") + ("\"m" + std::to_string(i) + "\":0");
  return text + "}";
}

TEST(RemoteAutomationJSON, ObjectLimitsAndForm) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The top-level object is depth 0, so an array at "a" is depth 1: k arrays
  // hold their innermost element at depth k + 1.
  const Case cases[] = {
      {"16 nested arrays deep", "{\"a\":" + nestedArrays(15, "1") + "}", true},
      {"17 nested arrays deep", "{\"a\":" + nestedArrays(16, "1") + "}", false},
      {"an empty array at depth 16", "{\"a\":" + nestedArrays(16, "") + "}", true},
      {"1,024 elements", "{\"a\":" + numberArray(1024) + "}", true},
      {"1,025 elements", "{\"a\":" + numberArray(1025) + "}", false},
      {"a trailing comma", "{\"a\":[1,2,]}", false},
      {"128 members", objectOf(128), true},
      {"129 members", objectOf(129), false},
      {"a name repeated through an escape", "{\"a\":1,\"\\u0061\":2}", false},
      {"names apart only by normalization", "{\"\xC3\xA9\":1,\"e\xCC\x81\":2}", true},
      {"a second value after the object", "{\"a\":1} {}", false},
      {"a stray byte after the object", "{\"a\":1}x", false},
      {"trailing line feeds", "{\"a\":1}\n\n", true},
      {"a top-level array", "[1]", false},
      {"a bad escape", "{\"a\":\"\\q\"}", false},
      {"a bad number", "{\"a\":01}", false},
  };
  for (const auto& row : cases) {
    const auto read = JSON::object(row.text, 65536);
    EXPECT_EQ(read.hasValue(), row.accepted) << row.name;
    if (!read) EXPECT_EQ(read.error().code, "protocol") << row.name;
  }
  EXPECT_FALSE(JSON::object("{\"a\":1}", 6));
  EXPECT_TRUE(JSON::object("{\"a\":1}", 7));
}

TEST(RemoteAutomationJSON, IntegerReadsOnlyTheBareLiteral) {
  struct Case {
    const char* literal;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"1", 1},
      {"9007199254740991", 9007199254740991},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"01", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\"1\"", std::nullopt},
      {"9007199254740992", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& row : cases) {
    const std::string text = std::string("{\"k\": ") + row.literal + " , \"other\":2}";
    const auto read = JSON::integer(text, "k");
    ASSERT_EQ(read.hasValue(), row.value.has_value()) << row.literal;
    if (read) EXPECT_EQ(*read, *row.value) << row.literal;
    else EXPECT_EQ(read.error().code, "protocol") << row.literal;
  }
  // Only the top level counts: a nested member of that name is not found.
  EXPECT_FALSE(JSON::integer("{\"inner\":{\"k\":5}}", "k"));
  EXPECT_FALSE(JSON::integer("[{\"k\":5}]", "k"));
  EXPECT_FALSE(JSON::integer("{\"k\":5}{", "k"));
}

}  // namespace
}  // namespace tw::RemoteAutomationIntentClient
