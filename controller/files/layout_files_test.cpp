#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"

namespace tw::testing {
namespace {

Screen catalogMonitor(const std::string& uuid, const std::string& physicalID, bool verified, double x = 0) {
  Screen screen;
  screen.device = "mac-a";
  screen.uuid = uuid;
  screen.physicalID = physicalID;
  screen.name = "Studio " + uuid;
  screen.macName = "Mac A";
  screen.frame = Frame{x, 0, 1920, 1080};
  screen.localFrame = screen.frame;
  screen.verifiedIdentity = verified;
  return screen;
}

class LayoutFiles : public ModelTest {
 protected:
  std::string read(const std::string& name) const {
    std::ifstream in(std::filesystem::path(storage_) / name);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(std::filesystem::path(storage_) / name); }
  mode_t modeOf(const std::string& name) const {
    struct stat status {};
    ::stat((std::filesystem::path(storage_) / name).c_str(), &status);
    return status.st_mode & 0777;
  }
  std::vector<std::string> physicalIDsIn(const std::string& name) const {
    std::vector<std::string> ids;
    for (const auto& screen : json::Json::parse(read(name))) ids.push_back(screen["physicalID"]);
    return ids;
  }
  void writeProfile(const std::string& name, const std::string& extra = "") {
    write("profiles/" + name + ".json",
          R"({"name":")" + name + R"(","positions":{},"aliases":{},"peers":[],"updatedAt":5)" + extra + "}");
  }
};

TEST_F(LayoutFiles, ProfileNamesBecomeFileNamesOfTheirLettersOnly) {
  auto& model = make();
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"Desk.2", "profiles/Desk2.json"},
      {"?!", "profiles/내 책상.json"},
      {"../../etc/x", "profiles/etcx.json"},
      {"책상 1-_x", "profiles/책상 1-_x.json"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(model.profileFile(row.name), std::filesystem::path(storage_) / row.file) << row.name;
  }
}

TEST_F(LayoutFiles, KnownScreensArePrivateAndSortedWhateverTheOrderOfRemembering) {
  auto& model = make();
  model.rememberScreens({catalogMonitor("3", "P-3", true), catalogMonitor("1", "P-1", true)});
  model.rememberScreens({catalogMonitor("2", "P-2", true)});
  model.archiveScreens();
  EXPECT_EQ(physicalIDsIn("known-screens.json"), (std::vector<std::string>{"P-1", "P-2", "P-3"}));
  EXPECT_EQ(modeOf("known-screens.json"), 0600u);
  EXPECT_EQ(modeOf("display-identities.json"), 0600u);
  EXPECT_TRUE(json::Json::parse(read("display-identities.json")).contains("physicalIDsByDisplay"));

  // A settings client reads them and never writes them.
  std::filesystem::remove(std::filesystem::path(storage_) / "known-screens.json");
  std::filesystem::remove(std::filesystem::path(storage_) / "display-identities.json");
  auto& client = make(true);
  client.rememberScreens({catalogMonitor("4", "P-4", true)});
  client.archiveScreens();
  client.persistPreferences(std::nullopt, {});
  EXPECT_FALSE(exists("known-screens.json"));
  EXPECT_FALSE(exists("display-identities.json"));
  EXPECT_FALSE(exists("preferences.json"));
}

TEST_F(LayoutFiles, RememberingKeepsVerifiedDisplaysAndFollowsNewIdentities) {
  auto& model = make();
  model.rememberScreens({catalogMonitor("1", "P-1", true)});
  // Another display claims the same identity without having verified it.
  model.rememberScreens({catalogMonitor("2", "P-1", false)});
  ASSERT_EQ(model.knownScreens.count("P-1"), 1u);
  EXPECT_EQ(model.knownScreens.at("P-1").uuid, "1");

  // Display 1 comes back carrying a new identity: its old key goes.
  model.rememberScreens({catalogMonitor("1", "P-9", true)});
  EXPECT_EQ(model.knownScreens.count("P-1"), 0u);
  EXPECT_EQ(model.knownScreens.at("P-9").uuid, "1");
}

TEST_F(LayoutFiles, ASaveReceiptCountsOnlyWithAllItsKeys) {
  const std::string screen = json::encode(catalogMonitor("1", "P-1", true));
  write("last-save.json", R"({"createdAt":1,"before":[],"after":[)" + screen + "]}");
  EXPECT_TRUE(make().knownScreens.empty());
  write("last-save.json", R"({"createdAt":1,"steps":[],"before":[],"after":[)" + screen + "]}");
  EXPECT_EQ(make().knownScreens.count("P-1"), 1u);
}

TEST_F(LayoutFiles, TheCommittedProfileIsReadAfreshAndTeachesItsBindings) {
  auto& model = make();
  EXPECT_FALSE(model.committedProfile());
  writeProfile("내 책상", R"(,"identityBindings":{"mac-a/1":"P-NEW"})");
  ASSERT_TRUE(model.committedProfile());
  EXPECT_TRUE(model.identities.physicalIDsByDisplay.at("mac-a/1").contains("P-NEW"));
  EXPECT_FALSE(exists("display-identities.json"));

  write("profiles/내 책상.json", R"({"name":"내 책상","positions":{})");
  EXPECT_FALSE(model.committedProfile());
  EXPECT_FALSE(model.error.get());
}

TEST_F(LayoutFiles, ARoutingProjectionIsSavedAsPendingAndResetsRestoreState) {
  auto& model = make();
  model.screens = std::vector<Screen>{catalogMonitor("1", "P-1", true), catalogMonitor("2", "P-2", true, 1920)};
  model.physicalRebasePending = true;
  model.physicalRebaseSignature = "old";
  model.autoRestorePending = true;
  model.restoreMonitor.signature = "seen";
  NativeProjection projection;
  ASSERT_TRUE(model.rememberProfile(std::nullopt, projection, std::nullopt, {}));

  const auto stored = json::Json::parse(read("profiles/내 책상.json"));
  EXPECT_EQ(stored["appliedDeskOutcome"], "saved");
  EXPECT_FALSE(stored.contains("attachmentReference"));
  EXPECT_TRUE(exists("preferences.json"));
  EXPECT_TRUE(model.routingPending.get());
  EXPECT_EQ(model.physicalRebaseReference, std::optional(projection));
  EXPECT_FALSE(model.physicalRebasePending);
  EXPECT_FALSE(model.physicalRebaseSignature);
  EXPECT_FALSE(model.autoRestorePending.get());
  EXPECT_EQ(model.restoreMonitor, RestoreMonitor{});
}

TEST_F(LayoutFiles, OnlyTheCommandThatOwnsTheModelCommitsForControlWork) {
  auto& model = make();
  model.screens = std::vector<Screen>{catalogMonitor("1", "P-1", true)};
  auto owner = RemoteControlTaskScope::begin({});
  auto other = RemoteControlTaskScope::begin({});
  ASSERT_TRUE(owner && other);
  model.remoteTransactionID = owner->id();
  model.remoteCommitAdmission = [] { return Expected<void, ModelError>(); };

  auto refused = model.rememberProfile(std::nullopt, std::nullopt, std::nullopt, other->context());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().remoteFailure(), RemoteFailure::forbidden);
  const auto ended = owner->context();
  owner = RemoteControlTaskScope::begin({});
  refused = model.rememberProfile(std::nullopt, std::nullopt, std::nullopt, ended);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().remoteFailure(), RemoteFailure::expired);
  EXPECT_FALSE(exists("profiles"));
  EXPECT_FALSE(exists("preferences.json"));

  model.persistPreferences(std::nullopt, other->context());
  EXPECT_EQ(model.error.get(), std::optional<std::string>("forbidden"));
  EXPECT_FALSE(exists("preferences.json"));
}

TEST_F(LayoutFiles, LoadingAndShowingRememberedDisplaysRespectTheDraft) {
  auto& model = make();
  model.loadProfile({});
  EXPECT_EQ(model.error.get(), std::optional<std::string>("저장된 배치가 없습니다."));

  model.screens = std::vector<Screen>{catalogMonitor("1", "P-1", true)};
  model.updateDirty();
  ASSERT_TRUE(model.dirty.get());
  const auto revision = model.revision;
  model.setShowsRememberedDisplays(true, {});
  EXPECT_FALSE(model.showsRememberedDisplays.get());
  EXPECT_EQ(model.revision, revision);

  model.baseline = model.screens.get();
  model.updateDirty();
  model.rememberScreens({catalogMonitor("2", "P-2", true, 1920)});
  model.setShowsRememberedDisplays(true, {});
  EXPECT_TRUE(model.showsRememberedDisplays.get());
  EXPECT_EQ(model.screens.get(), model.baseline);
  EXPECT_EQ(model.selection.get(), std::optional<std::string>("mac-a/1"));
}

}  // namespace
}  // namespace tw::testing
