#include "model/display_metadata_catalog.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(DisplayMetadataCatalogTest, TellsPlaceholderNamesApart) {
  const struct {
    const char* name;
    bool placeholder;
  } cases[] = {
      {"", true},
      {" \t\n", true},
      {"\u3000\u00a0\u2028", true},  // ideographic space, no-break space, line separator
      {"연결된 화면", true},
      {"디스플레이", true},
      {"\u1103\u1175\u1109\u1173\u1111\u1173\u11af\u1105\u1166\u110b\u1175", true},  // "디스플레이" decomposed
      {" 디스플레이", false},
      {"디스플레이 2", false},
      {"DELL U2720Q", false},
      {"\u200b", false},  // a zero-width space is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayMetadataCatalog::isDisplayPlaceholder(c.name), c.placeholder) << c.name;
  }
}

}  // namespace
}  // namespace tw
