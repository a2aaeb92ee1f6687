#include "app/app_presentation.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(AppPresentation, AgentAndRootApplicationNameTheSameRootAndAgent) {
  const AppBundle root{"/Applications/Tarnwick.app", {{"CFBundleIdentifier", std::string("com.vesk.Quorvane.debug")}}};
  const AppBundle agent{"/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app",
                        {{"CFBundleIdentifier", std::string("com.vesk.Quorvane.debug.background")},
                         {"QuorvaneBackgroundController", true}}};
  for (const auto* bundle : {&root, &agent}) {
    EXPECT_EQ(AppPresentation::rootID(*bundle), "com.vesk.Quorvane.debug");
    EXPECT_EQ(AppPresentation::backgroundID(*bundle), "com.vesk.Quorvane.debug.background");
    EXPECT_EQ(AppPresentation::backgroundURL(*bundle),
              "/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app");
  }
  EXPECT_EQ(AppPresentation::rootID(AppBundle{"/usr/local/bin", {}}), "com.vesk.Quorvane");
}

}  // namespace
}  // namespace tw
