#include "remote/protocol/remote_canonical_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace tw {
namespace {

using Solidus = RemoteCanonicalJSON::Solidus;

std::string canonicalOf(std::string_view text, Solidus solidus = Solidus::plain) {
  return RemoteCanonicalJSON::encode(nlohmann::json::parse(text), solidus).value();
}

TEST(RemoteCanonicalJSON, SortedCompactAndStable) {
  const char* document = R"({"b":1,"a":{"d":"x/y","c":[true,null,1.5]}})";
  EXPECT_EQ(canonicalOf(document), R"({"a":{"c":[true,null,1.5],"d":"x/y"},"b":1})");
  EXPECT_EQ(canonicalOf(document, Solidus::escaped), R"({"a":{"c":[true,null,1.5],"d":"x\/y"},"b":1})");

  // Code-point order: "Z" before "a", "é" after "z".
  EXPECT_EQ(canonicalOf("{\"z\":1,\"\xC3\xA9\":2,\"a\":3,\"Z\":4}"), "{\"Z\":4,\"a\":3,\"z\":1,\"\xC3\xA9\":2}");

  const std::string mixed =
      "{ \"s\" : \"q\\\"b\\\\ \\u0001\\n\\t/\xE2\x82\xAC\" , \"n\" : [ -0, 1e3, 1.0, 0.1, -2.5e-3, 18446744073709551615 ] }";
  for (const Solidus solidus : {Solidus::plain, Solidus::escaped}) {
    const std::string once = canonicalOf(mixed, solidus);
    EXPECT_EQ(canonicalOf(once, solidus), once) << "writing, decoding and writing again";
  }
  EXPECT_EQ(canonicalOf(mixed),
            "{\"n\":[0,1000.0,1.0,0.1,-0.0025,18446744073709551615],\"s\":\"q\\\"b\\\\ \\u0001\\n\\t/\xE2\x82\xAC\"}");
}

TEST(RemoteCanonicalJSON, NumbersWithoutExponentsAndNothingNonFinite) {
  EXPECT_EQ(canonicalOf("[1e21,1.5e-7,-0.0,100000]"), "[1000000000000000000000.0,0.00000015,-0.0,100000]");
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    const auto refused = RemoteCanonicalJSON::encode(nlohmann::json{{"x", bad}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "indeterminate");
  }
}

}  // namespace
}  // namespace tw
