#include "bundle/app_build_scope.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include <QTemporaryDir>


namespace tw {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

std::string infoPlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" +
         entries + "</dict></plist>\n";
}

TEST(AppBuildScope, RolesReadOnlyBooleanEntries) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  struct Case {
    const char* entries;
    bool background;
    bool settingsClient;
  };
  const Case cases[] = {
      {"<key>QuorvaneBackgroundController</key><true/><key>QuorvaneBackgroundControllerEnabled</key><true/>", true,
       false},
      {"<key>QuorvaneBackgroundControllerEnabled</key><true/>", false, true},
      {"<key>QuorvaneBackgroundController</key><string>true</string>", false, false},
      {"<key>QuorvaneBackgroundController</key><integer>1</integer>", false, false},
      {"", false, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    const auto bundle = root / ("B" + std::to_string(index++) + ".app");
    writeFile(bundle / "Contents/Info.plist", infoPlist(c.entries));
    bool loaded = false;
    const auto read = AppBundle::at(bundle, &loaded);
    EXPECT_TRUE(loaded) << c.entries;
    EXPECT_EQ(AppBuildScope::isBackground(read), c.background) << c.entries;
    EXPECT_EQ(AppBuildScope::isSettingsClient(read), c.settingsClient) << c.entries;
  }
}

TEST(AppBuildScope, UnreadableOrOversizedDictionaryReadsAsEmpty) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  writeFile(root / "Bad.app/Contents/Info.plist", "not a property list");
  writeFile(root / "Big.app/Contents/Info.plist",
            infoPlist("<key>CFBundleIdentifier</key><string>" + std::string(AppBundle::kMaximumInfoSize, 'x') +
                      "</string>"));
  for (const char* name : {"Bad.app", "Big.app", "Missing.app"}) {
    bool loaded = true;
    EXPECT_TRUE(AppBundle::at(root / name, &loaded).info.empty()) << name;
    EXPECT_FALSE(loaded) << name;
  }
}

// A binary dictionary can carry a key with a U+0000 in it ("\u00e9\0b" in
// UTF-16 here), whose text the property list library aborts on; such an
// entry is left out and the others still read.
TEST(AppBuildScope, KeyHoldingANulIsLeftOut) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  static const char kBinary[] =
      "bplist00\xd2\x01\x02\x03\x04_\x10\x12" "CFBundleIdentifier" "c\x00\xe9\x00\x00\x00" "b_\x10\x0f"
      "com.example.nul" "Vhidden\x08\x0d\x22\x29\x3b\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00"
      "\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x42";
  static_assert(sizeof kBinary - 1 == 103);
  writeFile(root / "Nul.app/Contents/Info.plist", std::string(kBinary, sizeof kBinary - 1));
  bool loaded = false;
  const auto read = AppBundle::at(root / "Nul.app", &loaded);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(read.identifier(), "com.example.nul");
  EXPECT_EQ(read.info.size(), 1u);
}

TEST(AppBuildScope, IntegerEntriesReadOnlyFromIntegers) {
  QTemporaryDir dir;
  const fs::path bundle = fs::path(dir.path().toStdString()) / "X.app";
  writeFile(bundle / "Contents/Info.plist",
            infoPlist("<key>one</key><integer>1</integer><key>negative</key><integer>-2</integer>"
                      "<key>text</key><string>1</string><key>flag</key><true/>"));
  const auto read = AppBundle::at(bundle);
  EXPECT_EQ(read.integer("one"), 1);
  EXPECT_EQ(read.integer("negative"), -2);
  EXPECT_EQ(read.integer("text"), std::nullopt);
  EXPECT_EQ(read.integer("flag"), std::nullopt);
  EXPECT_EQ(read.text("one"), std::nullopt);
}

TEST(AppBuildScope, AgentFindsTheEnclosingApplicationAndItsHelper) {
  QTemporaryDir dir;
  const fs::path app = fs::path(dir.path().toStdString()) / "Tarnwick.app";
  const fs::path agentURL = app / "Contents/Library/LoginItems/Tarnwick Background.app";
  const AppBundle agent{agentURL, {{"QuorvaneBackgroundController", true}}};
  const AppBundle settings{app, {}};

  EXPECT_EQ(AppBuildScope::rootURL(agent), app);
  EXPECT_EQ(AppBuildScope::rootURL(AppBundle{agentURL.string() + "/", agent.info}), app);
  EXPECT_EQ(AppBuildScope::rootURL(settings), app);

  const auto helper = app / "Contents/Helpers/Tarnwick Helper";
  const auto legacy = app / "Contents/Helpers/QuorvaneHelper";
  EXPECT_EQ(AppBuildScope::helperURL(agent), legacy);  // missing
  writeFile(helper, "#!/bin/sh\n", 0644);
  EXPECT_EQ(AppBuildScope::helperURL(agent), legacy);  // present but not executable
  ::chmod(helper.c_str(), 0755);
  EXPECT_EQ(AppBuildScope::helperURL(agent), helper);
  EXPECT_EQ(AppBuildScope::helperURL(settings), helper);
}

TEST(AppBuildScope, RemoteHelperCommandIsOneShellLine) {
  EXPECT_EQ(AppBuildScope::remoteHelperCommand(),
            "if test -x '/Applications/Tarnwick.app/Contents/Helpers/Tarnwick Helper'; "
            "then tarnwick_helper='/Applications/Tarnwick.app/Contents/Helpers/Tarnwick Helper'; "
            "else tarnwick_helper='/Applications/Quorvane.app/Contents/Helpers/QuorvaneHelper'; "
            "fi; exec \"$tarnwick_helper\"");
  EXPECT_EQ(AppBuildScope::remoteHelperCommand("/A'b"),
            "if test -x '/A'\\''b/Tarnwick.app/Contents/Helpers/Tarnwick Helper'; "
            "then tarnwick_helper='/A'\\''b/Tarnwick.app/Contents/Helpers/Tarnwick Helper'; "
            "else tarnwick_helper='/A'\\''b/Quorvane.app/Contents/Helpers/QuorvaneHelper'; "
            "fi; exec \"$tarnwick_helper\"");
}

TEST(AppBuildScope, ControllerBuildTest) {
  using O = std::optional<std::string>;
  const O none;
  struct Case {
    O id;
    O executable;
    O configuration;
    std::string variant;
    bool hasHelper;
    bool expected;
  };
  const Case cases[] = {
      {"com.vesk.Quorvane.background", "Tarnwick Background", "release", "", true, true},
      {"com.vesk.Quorvane.background", "Tarnwick Background", none, "", true, false},
      {"com.vesk.Quorvane.background", "Tarnwick Background", "debug", "", true, false},
      {"com.vesk.Quorvane", "Tarnwick", none, "", true, true},
      {"com.vesk.Quorvane", "Quorvane", "release", "", true, true},
      {"com.vesk.Quorvane", "Tarnwick", "debug", "", true, false},
      {"com.vesk.Quorvane.debug.background", "Tarnwick Background", "debug", "", true, true},
      {"com.vesk.Quorvane.debug.background", "Tarnwick Background", "debug", "blue", true, false},
      {"com.vesk.Quorvane.debug.blue.background", "Tarnwick Background", "debug", "blue", true, true},
      {"com.vesk.Quorvane.diagnostics.blue", "Tarnwick", "diagnostics", "blue", true, true},
      {"com.vesk.Quorvane.diagnostics", "Tarnwick", "debug", "", true, false},
      {"com.vesk.quorvane", "Tarnwick", none, "", true, false},
      {"com.vesk.Quorvane", "Tarnwick", "design-preview", "", true, false},
      {"com.vesk.Quorvane.design-preview", "Tarnwick", "design-preview", "", true, false},
      {"com.vesk.Quorvane", "Tarnwick", none, "", false, false},
      {"com.vesk.Quorvane", "Tarnwick Helper", none, "", true, false},
      {"com.vesk.Quorvane", none, none, "", true, false},
      {none, "Tarnwick", none, "", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppBuildScope::isController(c.id, c.executable, c.configuration, c.variant, c.hasHelper), c.expected)
        << c.id.value_or("-") << " " << c.executable.value_or("-") << " " << c.configuration.value_or("-") << " "
        << c.variant << " " << c.hasHelper;
  }
}

TEST(AppBuildScope, PolicyDomainAndDefaults) {
  using O = std::optional<std::string>;
  EXPECT_EQ(AppBuildScope::policyDomain("com.vesk.Quorvane", "release"), O("com.vesk.Quorvane"));
  EXPECT_EQ(AppBuildScope::policyDomain("com.vesk.Quorvane.debug.x.background", "debug", "x"),
            O("com.vesk.Quorvane"));
  EXPECT_EQ(AppBuildScope::policyDomain("com.vesk.Quorvane", std::nullopt), std::nullopt);
  EXPECT_EQ(AppBuildScope::policyDomain("com.vesk.Quorvane.design-preview", "design-preview"), std::nullopt);

  QTemporaryDir home;
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  std::vector<std::string> asked;
  const auto maker = [&](const std::string& domain) {
    asked.push_back(domain);
    return platform::UserDefaults::suite(domain);
  };
  const AppBundle debugAgent{"/A/X.app",
                             {{"CFBundleIdentifier", std::string("com.vesk.Quorvane.debug.background")},
                              {"QuorvaneBuildConfiguration", std::string("debug")},
                              {"QuorvaneBackgroundController", true}}};
  EXPECT_EQ(AppBuildScope::policyDefaults(debugAgent, maker).domain(), "com.vesk.Quorvane");
  EXPECT_EQ(asked, std::vector<std::string>{"com.vesk.Quorvane"});

  const AppBundle preview{"/A/Y.app",
                          {{"CFBundleIdentifier", std::string("com.vesk.Quorvane")},
                           {"QuorvaneBuildConfiguration", std::string("design-preview")}}};
  EXPECT_EQ(AppBuildScope::policyDefaults(preview, maker), AppBuildScope::standardDefaults());
  EXPECT_EQ(asked.size(), 1u);
  qputenv("HOME", savedHome);
}

}  // namespace
}  // namespace tw
