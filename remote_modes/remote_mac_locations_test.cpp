#include "remote_modes/remote_mac_locations.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/store/testing_remote_keychain.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// An installed application in the test's home, whose background agent is
// the main bundle, with the root dictionary's own extra entries; the home is
// the process's while the test runs, as the data directory goes by it.
class RemoteMacLocationsTest : public KeychainStoreTest {
 protected:
  void SetUp() override {
    KeychainStoreTest::SetUp();
    if (const char* old = std::getenv("HOME")) oldHome_ = old;
    ::setenv("HOME", home().c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_) {
      ::setenv("HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  fs::path root() const { return fs::path(home()) / "Applications/Tarnwick.app"; }

  // The agent inside a root whose dictionary holds `entries` (raw plist XML).
  AppBundle agentOfRoot(const std::string& entries) const {
    fs::create_directories(root() / "Contents");
    std::ofstream(root() / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
        << "</dict></plist>\n";
    AppBundle agent;
    agent.url = root() / "Contents/Library/LoginItems/Tarnwick Background.app";
    agent.info = {{"CFBundleIdentifier", std::string("com.vesk.Quorvane.background")},
                  {"QuorvaneBackgroundController", true}};
    return agent;
  }

  std::optional<std::string> oldHome_;
};

constexpr char kRelease[] =
    "<key>CFBundleExecutable</key><string>Tarnwick</string>"
    "<key>QuorvaneBuildConfiguration</key><string>release</string>";

TEST_F(RemoteMacLocationsTest, TheRootBundleNamesTheServiceTheGroupAndTheFolder) {
  const std::string product = std::string("<key>CFBundleIdentifier</key><string>com.vesk.Quorvane</string>") + kRelease;
  const std::string group = "<key>RemoteKeychainAccessGroup</key><string>K7W2P9X4QZ.com.vesk.Quorvane</string>";
  const struct {
    const char* name;
    std::string entries;
    std::string rootID;
    std::string accessGroup;
  } cases[] = {
      {"the group as text", product + group, "com.vesk.Quorvane", "K7W2P9X4QZ.com.vesk.Quorvane"},
      {"no group", product, "com.vesk.Quorvane", ""},
      {"a group that is a number", product + "<key>RemoteKeychainAccessGroup</key><integer>7</integer>",
       "com.vesk.Quorvane", ""},
      {"a debug build of its own",
       "<key>CFBundleIdentifier</key><string>com.vesk.Quorvane.debug.x</string>"
       "<key>CFBundleExecutable</key><string>Tarnwick</string>"
       "<key>QuorvaneBuildConfiguration</key><string>debug</string>"
       "<key>QuorvaneBuildVariant</key><string>x</string>" +
           group,
       "com.vesk.Quorvane.debug.x", "K7W2P9X4QZ.com.vesk.Quorvane"},
      // Without an identifier of this product, the group of the dictionary
      // is not taken either.
      {"no identifier", std::string(kRelease) + group, "com.vesk.Quorvane", ""},
      {"another product", std::string("<key>CFBundleIdentifier</key><string>org.example.Other</string>") + kRelease +
                              group,
       "com.vesk.Quorvane", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto agent = agentOfRoot(c.entries);
    const auto directory = RemoteMacLocations::directory(agent);
    EXPECT_EQ(directory, fs::path(home()) / "Library/Application Support/Quorvane/remote-host" / c.rootID);
    const auto store = RemoteMacLocations::store(agent, keychain_);
    EXPECT_EQ(store.service(), c.rootID + ".remote-host");
    EXPECT_EQ(store.accessGroup(), c.accessGroup);
    EXPECT_EQ(store.directory(), directory.string());
  }

  // No root bundle on disk at all.
  fs::remove_all(root());
  const auto store = RemoteMacLocations::store(agentOfRoot(""), keychain_);
  EXPECT_EQ(store.service(), "com.vesk.Quorvane.remote-host");
  EXPECT_EQ(store.accessGroup(), "");
}

TEST_F(RemoteMacLocationsTest, TwoStoresReadAndWriteTheOneItem) {
  const auto agent = agentOfRoot(std::string("<key>CFBundleIdentifier</key><string>com.vesk.Quorvane</string>") +
                                 kRelease +
                                 "<key>RemoteKeychainAccessGroup</key><string>K7W2P9X4QZ.com.vesk.Quorvane</string>");
  auto writer = RemoteMacLocations::store(agent, keychain_);
  auto reader = RemoteMacLocations::store(agent, keychain_);
  EXPECT_EQ(finish(reader.load()).value(), std::nullopt);

  const auto record = configurationOf(5, 6);
  const auto first = finish(writer.save(record));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(finish(reader.load()).value(), record);

  auto changed = record;
  changed.revision = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const auto saved = finish(reader.save(changed));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(finish(writer.load()).value(), changed);
}

}  // namespace
}  // namespace tw::testing
