#include "base/uuid_text.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(UuidText, OneFormInEachCase) {
  struct Case {
    std::string_view text;
    bool either, upper, lower;
  };
  const Case cases[] = {
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", true, false, true},
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", true, true, false},
      {"3F2504e0-4f89-41d3-9a0c-0305e82c3301", true, false, false},
      {"00000000-0000-0000-0000-000000000000", true, true, true},
      {"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", false, false, false},
      {"3f2504e04f8941d39a0c0305e82c3301", false, false, false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330", false, false, false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c33011", false, false, false},
      {"3f2504e0_4f89-41d3-9a0c-0305e82c3301", false, false, false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330g", false, false, false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c33 1", false, false, false},
      {"urn:uuid:3f2504e0-4f89-41d3-9a0c-03", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUuidText(c.text), c.either) << c.text;
    EXPECT_EQ(isUuidText(c.text, UuidCase::upper), c.upper) << c.text;
    EXPECT_EQ(isUuidText(c.text, UuidCase::lower), c.lower) << c.text;
  }
  EXPECT_EQ(upperCaseUuid("3f2504E0-4f89-41d3-9a0c-0305e82c3301"), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  EXPECT_EQ(lowerCaseUuid("3F2504E0-4F89-41D3-9A0C-0305e82c3301"), "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  EXPECT_EQ(upperCaseUuid("{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"), std::nullopt);
  EXPECT_EQ(lowerCaseUuid("not a uuid"), std::nullopt);
}

TEST(UuidText, Version4TextOfSixteenBytes) {
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF0 | i);
  EXPECT_EQ(version4UuidText(bytes, UuidCase::lower), "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
  EXPECT_EQ(version4UuidText(bytes, UuidCase::upper), "F0F1F2F3-F4F5-46F7-B8F9-FAFBFCFDFEFF");
  EXPECT_EQ(version4UuidText({}, UuidCase::lower), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace tw
