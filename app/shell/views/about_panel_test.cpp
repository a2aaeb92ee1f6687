#include "app/shell/views/about_panel.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

AppBundle bundleWith(std::map<std::string, AppBundle::InfoValue> info) {
  return AppBundle{"/Applications/T.app", std::move(info)};
}

// The version line as the platform's panel writes it, from what the
// information dictionary holds, in the tables' language; the copyright
// line only when the dictionary has one.
TEST(AboutPanel, TellsTheVersionWithItsBuildAndTheCopyrightTheBundleCarries) {
  TextTables korean;
  korean.interface = {{"Version %@ (%@)", "버전 %@ (%@)"}, {"Version %@", "버전 %@"}};
  const struct {
    const char* name;
    std::map<std::string, AppBundle::InfoValue> info;
    const char* version;
    const char* copyright;
  } cases[] = {
      {"version and build",
       {{"CFBundleShortVersionString", std::string("0.1.0")}, {"CFBundleVersion", std::string("17")}},
       "버전 0.1.0 (17)", ""},
      {"a build that reads as the version",
       {{"CFBundleShortVersionString", std::string("2")}, {"CFBundleVersion", std::string("2")}}, "버전 2", ""},
      {"no build", {{"CFBundleShortVersionString", std::string("0.1.0")}}, "버전 0.1.0", ""},
      {"an empty build", {{"CFBundleShortVersionString", std::string("0.1.0")}, {"CFBundleVersion", std::string()}},
       "버전 0.1.0", ""},
      {"no version", {{"CFBundleVersion", std::string("17")}}, "버전 17", ""},
      {"neither", {}, "", ""},
      // An entry that is no text is none.
      {"a number for a version", {{"CFBundleShortVersionString", int64_t{3}}, {"CFBundleVersion", std::string("4")}},
       "버전 4", ""},
      {"a copyright line",
       {{"CFBundleShortVersionString", std::string("0.1.0")}, {"NSHumanReadableCopyright", std::string("© 2026 Vesk")}},
       "버전 0.1.0", "© 2026 Vesk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AboutPanel panel = AboutPanel::of("Tarnwick", bundleWith(c.info), korean);
    EXPECT_EQ(panel, (AboutPanel{"Tarnwick", c.version, c.copyright}));
  }
  // Tables without the entries show their keys' English.
  EXPECT_EQ(AboutPanel::of("Tarnwick", bundleWith({{"CFBundleShortVersionString", std::string("0.1.0")},
                                                    {"CFBundleVersion", std::string("1")}}),
                           TextTables{})
                .version,
            "Version 0.1.0 (1)");
}

}  // namespace
}  // namespace tw
