#include "remote/protocol/remote_json.hpp"

#include <gtest/gtest.h>

#include <array>

namespace tw {
namespace {

using Failure = std::optional<RemoteFailure>;

Failure objectFailure(const Expected<RemoteJSON::Object, RemoteError>& result) {
  if (result) return std::nullopt;
  return result.error().failure().value_or(RemoteFailure::indeterminate);
}

// `{"v":` + `depth` arrays around `inner` + `}`: `inner` stands at depth `depth` + 1.
std::string nestedIn(size_t arrays, std::string_view inner) {
  return R"({"v":)" + std::string(arrays, '[') + std::string(inner) + std::string(arrays, ']') + "}";
}

std::string documentWithElements(size_t elements) {
  std::string text = R"({"a":[)";
  for (size_t i = 0; i < elements; ++i) text += i ? ",1" : "1";
  return text + "]}";
}

std::string documentWithMembers(size_t count) {
  std::string text = "{";
  for (size_t i = 0; i < count; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":0";
  return text + "}";
}

std::string paddedTo(std::string text, size_t size) {
  text.insert(text.size() - 1, size - text.size(), ' ');
  return text;
}

TEST(RemoteJSONObject, RefusesWhatTheProtocolRefuses) {
  struct Case {
    std::string name;
    std::string document;
    Failure failure;
  };
  const std::string base = R"({"a":1})";
  const Case cases[] = {
      {"exactly the limit", paddedTo(base, 98'304), std::nullopt},
      {"one byte over", paddedTo(base, 98'305), RemoteFailure::limited},
      // The object is depth 0, its member 1: 15 arrays put the empty one at 16.
      {"empty array at depth 16", nestedIn(15, "[]"), std::nullopt},
      {"value at depth 17", nestedIn(15, "[1]"), RemoteFailure::limited},
      {"1,024 elements", documentWithElements(1'024), std::nullopt},
      {"1,025 elements", documentWithElements(1'025), RemoteFailure::limited},
      {"trailing comma", R"({"a":[1,]})", RemoteFailure::protocolError},
      {"128 members", documentWithMembers(128), std::nullopt},
      {"129 members", documentWithMembers(129), RemoteFailure::protocolError},
      {"escaped duplicate", R"({"a":1,"\u0061":2})", RemoteFailure::protocolError},
      {"canonical duplicate", "{\"\xC3\xA9\":1,\"e\xCC\x81\":2}", RemoteFailure::protocolError},
      {"nested duplicate", R"({"a":{"b":1,"b":1}})", RemoteFailure::protocolError},
      {"top-level array", "[]", RemoteFailure::protocolError},
      {"top-level string", R"("a")", RemoteFailure::protocolError},
      {"second value", base + " {}", RemoteFailure::protocolError},
      {"trailing white space", base + "  \n\n\t\r", std::nullopt},
      {"scalar runs to its delimiter", R"({"a":[1 2]})", RemoteFailure::protocolError},
      {"bad literal", R"({"a":tru})", RemoteFailure::protocolError},
      // The parser takes a NUL for the end of the text and would drop the rest.
      {"NUL inside a literal", std::string("{\"a\":true\0x}", 12), RemoteFailure::protocolError},
      {"bad escape", R"({"a":"\q"})", RemoteFailure::protocolError},
      {"bad UTF-8", "{\"a\":\"\xC3\"}", RemoteFailure::protocolError},
      {"raw line feed in a string", "{\"a\":\"x\ny\"}", RemoteFailure::protocolError},
      {"unterminated", R"({"a":"1})", RemoteFailure::protocolError},
      {"empty", "", RemoteFailure::protocolError},
  };
  for (const auto& c : cases) EXPECT_EQ(objectFailure(RemoteJSON::object(c.document)), c.failure) << c.name;

  // A smaller limit is the caller's.
  EXPECT_EQ(objectFailure(RemoteJSON::object(paddedTo(base, 1'025), 1'024)), RemoteFailure::limited);
  // The size check comes first: a malformed document past the limit is `limited`.
  EXPECT_EQ(objectFailure(RemoteJSON::object(std::string(98'305, '{'))), RemoteFailure::limited);
}

TEST(RemoteJSONObject, RequiredKeysMustMatchExactly) {
  constexpr std::array<std::string_view, 2> keys{"a", "b"};
  EXPECT_TRUE(RemoteJSON::object(R"({"b":1,"a":2})", keys));
  for (const char* document : {R"({"a":1})", R"({"a":1,"b":2,"c":3})", R"({"a":1,"c":2})"}) {
    EXPECT_EQ(objectFailure(RemoteJSON::object(document, keys)), RemoteFailure::protocolError) << document;
  }
}

TEST(RemoteJSONObject, ValuesKeepTheirJsonKinds) {
  const auto object = RemoteJSON::object(R"({"i":-1,"u":1,"f":1.0,"b":true,"s":"1","n":null,"o":{"x":[1]}})");
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->at("i").is_number_integer());
  EXPECT_TRUE(object->at("u").is_number_unsigned());
  EXPECT_TRUE(object->at("f").is_number_float());
  EXPECT_TRUE(object->at("b").is_boolean());
  EXPECT_TRUE(object->at("s").is_string());
  EXPECT_TRUE(object->at("n").is_null());
  EXPECT_EQ(object->at("o").dump(), R"({"x":[1]})");

  EXPECT_EQ(RemoteJSON::boolean(*object, "b"), true);
  EXPECT_EQ(RemoteJSON::boolean(*object, "u"), std::nullopt);
  EXPECT_EQ(RemoteJSON::boolean(*object, "s"), std::nullopt);
  EXPECT_EQ(RemoteJSON::boolean(*object, "n"), std::nullopt);
  EXPECT_EQ(RemoteJSON::boolean(*object, "absent"), std::nullopt);
  const RemoteJSON::Value stringTrue = "true";
  EXPECT_EQ(RemoteJSON::boolean(&stringTrue), std::nullopt);
}

TEST(RemoteJSONMember, GivesTheValueExactlyAsItArrived) {
  EXPECT_EQ(RemoteJSON::member(R"({"k": { "a" : 1 } })", "k").value(), R"({ "a" : 1 })");
  const std::string document = R"( { "s" : "x\"y" , "n":-1.50e2,"k":[ 1 ,2 ] } )";
  EXPECT_EQ(RemoteJSON::member(document, "s").value(), R"("x\"y")");
  EXPECT_EQ(RemoteJSON::member(document, "n").value(), "-1.50e2");
  EXPECT_EQ(RemoteJSON::member(document, "k").value(), "[ 1 ,2 ]");

  EXPECT_EQ(RemoteJSON::member(document, "absent").error(), RemoteFailure::protocolError);
  EXPECT_EQ(RemoteJSON::member(R"({"k":1,"k":2})", "k").error(), RemoteFailure::protocolError);
  EXPECT_EQ(RemoteJSON::member(paddedTo(R"({"k":1})", 16'385), "k").error(), RemoteFailure::limited);
  EXPECT_TRUE(RemoteJSON::member(paddedTo(R"({"k":1})", 16'384), "k"));
}

TEST(RemoteJSONInteger, ReadsOnlyPlainDigitsWithinTwoToThe53) {
  struct Case {
    const char* value;
    std::optional<int64_t> integer;
  };
  const Case cases[] = {
      {"0", 0},
      {"1700000000", 1'700'000'000},
      {"9007199254740991", 9'007'199'254'740'991},
      {"9007199254740992", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1.0", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"\"1\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string document = std::string(R"({"other":"x","ts":)") + c.value + "}";
    EXPECT_EQ(RemoteJSON::integer(document, "ts"), c.integer) << c.value;
  }
  EXPECT_EQ(RemoteJSON::integer(R"({"ts":1})", "absent"), std::nullopt);
  EXPECT_EQ(RemoteJSON::integer(R"({"a" 1,"ts":1})", "ts"), std::nullopt);
}

}  // namespace
}  // namespace tw
