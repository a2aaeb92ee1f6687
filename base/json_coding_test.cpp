#include "base/json_coding.hpp"

#include <gtest/gtest.h>

#include "base/json_scanner.hpp"

namespace tw::json {
namespace {

std::string nestedArrays(size_t depth, std::string_view inner = "[]") {
  // `inner` stands at `depth`: `depth` arrays around it.
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonParse, RefusesDuplicateMembersAtEveryLevel) {
  const char* documents[] = {
      R"({"a":1,"a":2})",
      R"({"ok":true,"ok":false})",
      R"({"a":1,"\u0061":2})",  // one name, two spellings
      R"({"outer":{"b":1,"c":2,"b":3}})",
      R"([{"x":1},{"y":1,"y":1}])",
      R"({"list":[[{"k":"v","k":"v"}]]})",
  };
  for (const char* text : documents) {
    const auto parsed = parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error().find("duplicate member name"), std::string::npos) << parsed.error();
  }
  // Equal names in different objects, and names that differ only after
  // decoding, are no duplicates.
  EXPECT_TRUE(parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));
  EXPECT_TRUE(parse(R"({"a":1,"\u0062":2})"));
}

TEST(JsonParse, BoundsNestingBeforeBuildingTheTree) {
  EXPECT_TRUE(parse(nestedArrays(readerDepthLimit)));  // the innermost value stands at the bound
  const auto deep = parse(nestedArrays(readerDepthLimit, "[0]"));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("nested too deeply"), std::string::npos);

  const auto objects = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
  };
  EXPECT_TRUE(parse(objects(readerDepthLimit)));
  EXPECT_FALSE(parse(objects(readerDepthLimit + 1)));

  // Megabytes of open brackets fail at the bound, long before the end.
  const auto hostile = parse(std::string(4 << 20, '['));
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error(), "invalid JSON at byte " + std::to_string(readerDepthLimit + 1) + ": nested too deeply");
}

TEST(JsonParse, ErrorsNameThePlaceAndKindButNoByteOfTheInput) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string secret = "hunter2-secret";
  const Case cases[] = {
      {R"({"password": tru )" + secret, "invalid JSON at byte 17: unexpected character"},
      {R"({} ")" + secret + "\"", "invalid JSON at byte 3: text after the value"},
      {R"({"password": ")" + secret, "invalid JSON at byte 13: unterminated string"},
      {R"({"password": ")" + secret + "\\x\"}", "invalid JSON at byte 13: invalid string"},
      {R"({"password" ")" + secret + "\"}", "invalid JSON at byte 12: unexpected character"},
      {R"({"password": )" + secret + "}", "invalid JSON at byte 14: malformed number or literal"},
      {R"({"password": 1e999, "x": ")" + secret + "\"}", "invalid JSON: number out of range"},
      {R"({"password": [1,], "x": ")" + secret + "\"}", "invalid JSON at byte 16: missing value"},
      {R"({"password": 1)", "invalid JSON at byte 14: unexpected end of text"},
      {"", "invalid JSON at byte 0: unexpected end of text"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
    EXPECT_EQ(parsed.error().find("password"), std::string::npos);
    EXPECT_EQ(parsed.error().find("hunter"), std::string::npos);
  }
}

TEST(JsonParse, WellFormedDocumentsReadAsBefore) {
  const std::string text = " {\"b\":[1,-2.5,1e3,true,null,\"\\u00e9\\n\"],\"a\":{\"\":\"x\"},\"\xC3\xA9\":\"\"} \r\n\t";
  const auto parsed = parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->dump(), "{\"b\":[1,-2.5,1000.0,true,null,\"\xC3\xA9\\n\"],\"a\":{\"\":\"x\"},\"\xC3\xA9\":\"\"}");
  for (const char* scalar : {"1", "\"x\"", "null", " false "}) EXPECT_TRUE(parse(scalar)) << scalar;
  EXPECT_FALSE(parse("{} {}"));
  EXPECT_FALSE(parse("\xEF\xBB\xBF{}")) << "a byte-order mark is no JSON";
}

// The full parser stops at a NUL byte as if the text ended there, so a NUL
// inside a number or literal must not let the bytes after it go unread.
TEST(JsonParse, RefusesANulByteInsideANumberOrLiteral) {
  using namespace std::string_literals;
  for (const std::string& text : {"-621355\0\0\0" "96800000"s, "true\0x"s, "[1\0, 2]"s, "{\"a\":null\0}"s}) {
    const auto parsed = parse(text);
    EXPECT_FALSE(parsed) << parsed->dump();
  }
}

TEST(JsonScanner, LimitsOfAProtocolAreItsOwn) {
  const ScanLimits limits{.maximumDepth = 2, .maximumElements = 3, .maximumMembers = 2, .canonicalNames = true};
  struct Case {
    std::string text;
    std::optional<ScanFault> fault;
  };
  const Case cases[] = {
      {"[[[]]]", std::nullopt},
      {"[[[1]]]", ScanFault::tooDeep},
      {"[1,2,3]", std::nullopt},
      {"[1,2,3,4]", ScanFault::tooManyElements},
      {R"({"a":1,"b":2})", std::nullopt},
      {R"({"a":1,"b":2,"c":3})", ScanFault::tooManyMembers},
      // Precomposed and decomposed "é" are one name under canonical comparison.
      {"{\"\xC3\xA9\":1,\"e\xCC\x81\":2}", ScanFault::duplicateName},
      {"[1 2]", ScanFault::unexpectedByte},
  };
  for (const auto& c : cases) {
    JsonScanner scanner(c.text, limits);
    const auto scanned = scanner.document();
    EXPECT_EQ(scanned ? std::nullopt : std::optional(scanned.error().fault), c.fault) << c.text;
  }
  // Without canonical comparison the two spellings are two names.
  JsonScanner bytewise("{\"\xC3\xA9\":1,\"e\xCC\x81\":2}", ScanLimits{.maximumDepth = 2});
  EXPECT_TRUE(bytewise.document());
}

}  // namespace
}  // namespace tw::json
