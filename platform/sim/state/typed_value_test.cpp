#include "platform/sim/state/typed_value.hpp"

#include <gtest/gtest.h>

namespace tw::platform::sim {
namespace {

using json::Json;

TEST(TypedValueTest, KeepsKindsApartBothWays) {
  const Json typed = Json::parse(R"({"dict":{"a":{"bool":true},"b":{"int":-3},"c":{"uint":18446744073709551615},
      "d":{"real":27.0},"e":{"string":"27"},"f":{"data":"AAEC"},"g":{"array":[{"int":1},{"dict":{}}]}}})");
  const Json plain = plainValue(typed);
  EXPECT_TRUE(plain["a"].is_boolean());
  EXPECT_EQ(plain["b"].get<int64_t>(), -3);
  EXPECT_EQ(plain["c"].get<uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(plain["d"].is_number_float());
  EXPECT_TRUE(plain["e"].is_string());
  ASSERT_TRUE(plain["f"].is_binary());
  EXPECT_EQ(std::vector<uint8_t>(plain["f"].get_binary()), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_TRUE(plain["g"][1].is_object());
  EXPECT_EQ(plainValue(typedValue(plain)), plain);
}

TEST(TypedValueTest, RefusesMalformedValues) {
  for (const char* text :
       {R"(5)", R"({})", R"({"int":1,"bool":true})", R"({"date":758000000.0})", R"({"bool":1})", R"({"int":1.5})",
        R"({"uint":-1})", R"({"string":2})", R"({"data":"not base64!"})", R"({"dict":{"a":3}})", R"({"array":{}})"}) {
    EXPECT_THROW(plainValue(Json::parse(text)), json::DecodeError) << text;
  }
}

}  // namespace
}  // namespace tw::platform::sim
