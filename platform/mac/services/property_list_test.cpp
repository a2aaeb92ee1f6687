#include "platform/mac/services/property_list.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json_coding.hpp"

namespace tw::platform {
namespace {

TEST(PropertyListTest, KindsSurviveBothFormsAndRealsStayReals) {
  PropertyListValue value = {
      {"flag", true},
      {"count", -3},
      {"large", int64_t{1} << 40},
      {"edge", 3.0},
      {"name", "디스플레이"},
      {"blob", PropertyListValue::binary({0, 1, 2, 255})},
      {"list", {1, 2.5, "x"}},
  };
  for (const bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "XML");
    const auto bytes = binary ? encodeBinaryPropertyList(value) : encodeXmlPropertyList(value);
    ASSERT_TRUE(bytes) << bytes.error();
    const auto back = decodePropertyList(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, value);
    EXPECT_TRUE((*back)["edge"].is_number_float()) << "a real read back as an integer";
    EXPECT_TRUE((*back)["count"].is_number_integer());
  }
}

TEST(PropertyListTest, RefusesWhatIsNoPropertyList) {
  EXPECT_FALSE(decodePropertyList(""));
  EXPECT_FALSE(decodePropertyList("not a property list"));
  const std::string withDate =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>d</key><date>2025-01-31T09:30:00Z</date></dict>"
      "</plist>";
  EXPECT_FALSE(decodePropertyList(withDate));
  EXPECT_FALSE(encodeBinaryPropertyList(PropertyListValue{{"x", nullptr}}));
  EXPECT_FALSE(encodeBinaryPropertyList(PropertyListValue{{"x", std::nan("")}}));
}

}  // namespace
}  // namespace tw::platform
