#include "bundle/app_bundle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tw {
namespace {

TEST(AppBundleInfo, ReadsIntegerEntriesOnlyFromIntegers) {
  char pattern[] = "/tmp/tw-app-bundle-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path bundle = std::filesystem::path(pattern) / "X.app";
  std::filesystem::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>one</key><integer>1</integer><key>negative</key><integer>-2</integer>"
         "<key>text</key><string>1</string><key>flag</key><true/></dict></plist>";
  const auto info = AppBundle::at(bundle);
  EXPECT_EQ(info.integer("one"), 1);
  EXPECT_EQ(info.integer("negative"), -2);
  EXPECT_EQ(info.integer("text"), std::nullopt);
  EXPECT_EQ(info.integer("flag"), std::nullopt);
  EXPECT_EQ(info.text("one"), std::nullopt);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace tw
