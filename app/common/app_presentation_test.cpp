#include "app/common/app_presentation.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(AppPresentation, AgentAndRootApplicationNameTheSameRootAndAgent) {
  const AppBundle root{"/Applications/Tarnwick.app", {{"CFBundleIdentifier", std::string("org.example.tw")}}};
  const AppBundle agent{"/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app",
                        {{"CFBundleIdentifier", std::string("org.example.tw.background")},
                         {"QuorvaneBackgroundController", true}}};
  for (const auto* bundle : {&root, &agent}) {
    EXPECT_EQ(AppPresentation::rootID(*bundle), "org.example.tw");
    EXPECT_EQ(AppPresentation::backgroundID(*bundle), "org.example.tw.background");
    EXPECT_EQ(AppPresentation::backgroundStatus(*bundle), "org.example.tw.background.runtimeStatus");
    EXPECT_EQ(AppPresentation::backgroundURL(*bundle),
              "/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app");
  }
  // Each process's quit name is its own identifier's.
  EXPECT_EQ(AppPresentation::quitNotification(root), "org.example.tw.quit");
  EXPECT_EQ(AppPresentation::quitNotification(agent), "org.example.tw.background.quit");
  // Without an identifier, the production identifier stands in.
  const AppBundle bare{"/usr/local/bin", {}};
  EXPECT_EQ(AppPresentation::rootID(bare), "com.vesk.Quorvane");
  EXPECT_EQ(AppPresentation::quitNotification(bare), "com.vesk.Quorvane.quit");
  EXPECT_EQ(AppPresentation::powerPolicyChanged(), "com.vesk.Quorvane.powerPolicyChanged");
}

TEST(AppPresentation, NameSkipsUnusableDisplayNames) {
  struct Case {
    std::map<std::string, AppBundle::InfoValue> info;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{{"CFBundleDisplayName", std::string("Tarnwick Pro")}, {"CFBundleName", std::string("TW")}}, "Tarnwick Pro"},
      {{{"CFBundleDisplayName", std::string("")}, {"CFBundleName", std::string("TW")}}, "TW"},
      {{{"CFBundleDisplayName", std::string("Quorvane Debug")}, {"CFBundleName", std::string("TW")}}, "TW"},
      {{{"CFBundleDisplayName", std::string("Quorvane")}}, "Tarnwick"},
      {{{"CFBundleDisplayName", true}, {"CFBundleName", int64_t{3}}}, "Tarnwick"},
      {{}, "Tarnwick"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppPresentation::name(AppBundle{"/x.app", c.info}), c.name);
}

}  // namespace
}  // namespace tw
