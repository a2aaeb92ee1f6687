#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "desk/desk_storage.hpp"
#include "desk/shared_desk.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kReadingCoordinator[] = "hub.local";

class SharedDeskReading : public ModelTest {
 protected:
  // The coordinator's desk at revision `revision`: one monitor named "Left"
  // in a profile named `profileName`.
  SharedDesk deskAt(const std::string& revision, std::optional<std::string> profileName = "Desk") const {
    SharedDesk desk;
    desk.deviceID = "HUB";
    desk.revision = revision;
    desk.records = {monitor_};
    desk.identities.physicalIDsByDisplay[monitor_.id()].insert(monitor_.physicalID);
    desk.metadata.displays["AWAY/M9"] = DisplayMetadata{.name = "Studio", .macName = "Hub"};
    desk.capabilities = std::vector<std::string>{"shared-names-v1"};
    if (profileName) {
      Profile profile;
      profile.name = *profileName;
      profile.positions[monitor_.physicalID] = monitor_.frame;
      profile.aliases[monitor_.physicalID] = "Left";
      desk.profile = profile;
    }
    return desk;
  }

  void coordinatorServes(const SharedDesk& desk) {
    answers_[kReadingCoordinator] = [desk](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return RPCResponse{.ok = true, .desk = desk};
    };
  }

  Expected<void, ModelError> read(QuorvaneModel& model) {
    auto result = start(model.readSharedDesk({}));
    EXPECT_TRUE(finish(result, 10ms));
    return result->value_or(Unexpected{ModelError(QuorvaneError("never ended"))});
  }

  std::optional<std::string> stored(const std::string& name) const {
    auto bytes = platform::readFileContents(storage_ + "/" + name);
    return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
  }

  const Screen monitor_ = makeScreen("HUB", "M1", {0, 0, 1920, 1080});
};

TEST_F(SharedDeskReading, ACoordinatorsDeskIsTakenInWithItsProfileNamesAndLink) {
  auto& model = make(false, std::string(kReadingCoordinator));
  coordinatorServes(deskAt("r1"));
  ASSERT_TRUE(read(model));
  ASSERT_EQ(routed_.size(), 1u);
  EXPECT_EQ(routed_[0].first, kReadingCoordinator);
  EXPECT_EQ(routed_[0].second.operation, "desk");
  EXPECT_EQ(model.sharedRevision, "r1");
  EXPECT_EQ(model.sharedCapabilities, (std::set<std::string>{"shared-names-v1"}));
  EXPECT_EQ(model.profileName.get(), "Desk");
  EXPECT_EQ(model.aliases.get(), (std::map<std::string, std::string>{{monitor_.physicalID, "Left"}}));
  EXPECT_EQ(model.baselineAliases, model.aliases.get());
  EXPECT_TRUE(model.knownScreens.contains(monitor_.physicalID));
  EXPECT_EQ(model.metadata.displays.at("AWAY/M9").name, "Studio");
  EXPECT_EQ(model.profileNames.get(), (std::vector<std::string>{"Desk"}));
  EXPECT_TRUE(stored("profiles/Desk.json"));
  EXPECT_TRUE(stored("display-metadata.json"));
  EXPECT_EQ(stored("desk-link.json"), "{\"address\":\"hub.local\"}");
}

TEST_F(SharedDeskReading, AFailedReadLeavesTheModelAsItWas) {
  const struct {
    const char* name;
    Expected<RPCResponse, ModelError> reply;
    std::string message;
  } cases[] = {
      {"no desk", RPCResponse{.ok = true}, "공유 배치를 읽지 못했습니다."},
      {"refused", Unexpected{ModelError(QuorvaneError("도우미 요청 실패"))}, "도우미 요청 실패"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& model = make(false, std::string(kReadingCoordinator));
    const auto reply = c.reply;
    answers_[kReadingCoordinator] = [reply](std::string, RPCRequest)
        -> QCoro::Task<Expected<RPCResponse, ModelError>> { co_return reply; };
    const auto read = this->read(model);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().errorDescription(), c.message);
    EXPECT_FALSE(model.sharedRevision);
    EXPECT_TRUE(model.sharedCapabilities.empty());
    EXPECT_TRUE(model.knownScreens.empty());
    EXPECT_FALSE(stored("desk-link.json"));
  }
}

TEST_F(SharedDeskReading, TheSameRevisionTwiceChangesNothingTheSecondTime) {
  auto& model = make(false, std::string(kReadingCoordinator));
  coordinatorServes(deskAt("r1"));
  ASSERT_TRUE(read(model));
  // Edited here meanwhile; the desk still holds the same revision.
  model.aliases = std::map<std::string, std::string>{{monitor_.physicalID, "Mine"}};
  model.autoRestorePending = true;
  model.restoreMonitor.failures = 3;
  std::filesystem::remove(storage_ + "/desk-link.json");
  std::filesystem::remove(storage_ + "/profiles/Desk.json");
  ASSERT_TRUE(read(model));
  EXPECT_EQ(model.aliases.get().at(monitor_.physicalID), "Mine");
  EXPECT_TRUE(model.autoRestorePending.get());
  EXPECT_EQ(model.restoreMonitor.failures, 3);
  EXPECT_FALSE(stored("desk-link.json"));
  EXPECT_FALSE(stored("profiles/Desk.json"));
}

TEST_F(SharedDeskReading, OnlyANewRevisionAfterTheFirstEndsAWaitingRestore) {
  auto& model = make(false, std::string(kReadingCoordinator));
  model.autoRestorePending = true;
  model.restoreMonitor.failures = 2;
  coordinatorServes(deskAt("r1"));
  ASSERT_TRUE(read(model));
  EXPECT_TRUE(model.autoRestorePending.get());
  EXPECT_EQ(model.restoreMonitor.failures, 2);
  coordinatorServes(deskAt("r2"));
  ASSERT_TRUE(read(model));
  EXPECT_FALSE(model.autoRestorePending.get());
  EXPECT_EQ(model.restoreMonitor, RestoreMonitor());
}

TEST_F(SharedDeskReading, ANameChangedDifferentlyOnBothSidesKeepsTheLocalOneAndSaysSo) {
  auto& model = make(false, std::string(kReadingCoordinator));
  coordinatorServes(deskAt("r1"));
  ASSERT_TRUE(read(model));
  model.aliases = std::map<std::string, std::string>{{monitor_.physicalID, "Mine"}};
  auto renamed = deskAt("r2");
  renamed.profile->aliases[monitor_.physicalID] = "Theirs";
  coordinatorServes(renamed);
  ASSERT_TRUE(read(model));
  EXPECT_EQ(model.aliases.get().at(monitor_.physicalID), "Mine");
  EXPECT_EQ(model.baselineAliases.at(monitor_.physicalID), "Theirs");
  EXPECT_TRUE(model.sharedEditConflict);
  EXPECT_EQ(model.error.get(), std::optional<std::string>("다른 Mac에서 이름이 변경되었습니다. 편집을 확인해 주세요."));
}

TEST_F(SharedDeskReading, ADeskWithoutProfileOnlyBringsItsCatalogsCapabilitiesAndRevision) {
  auto& model = make(false, std::string(kReadingCoordinator));
  model.profileName = "Mine";
  model.aliases = std::map<std::string, std::string>{{"X", "Kept"}};
  model.routingPending = true;
  coordinatorServes(deskAt("r1", std::nullopt));
  ASSERT_TRUE(read(model));
  EXPECT_EQ(model.sharedRevision, "r1");
  EXPECT_FALSE(model.sharedCapabilities.empty());
  EXPECT_TRUE(model.identities.physicalIDsByDisplay.contains(monitor_.id()));
  EXPECT_TRUE(model.metadata.displays.contains("AWAY/M9"));
  EXPECT_EQ(model.profileName.get(), "Mine");
  EXPECT_EQ(model.aliases.get(), (std::map<std::string, std::string>{{"X", "Kept"}}));
  EXPECT_TRUE(model.routingPending.get());
  EXPECT_FALSE(std::filesystem::exists(storage_ + "/profiles"));
}

TEST_F(SharedDeskReading, AProfileNameFromTheCoordinatorNeverLeavesTheProfilesFolder) {
  auto& model = make(false, std::string(kReadingCoordinator));
  coordinatorServes(deskAt("r1", "../../x"));
  ASSERT_TRUE(read(model));
  EXPECT_TRUE(stored("profiles/x.json"));
  // Followed as a path, the name would land beside the storage folder, inside
  // this test's own: the one file of that name is the profile's.
  std::vector<std::filesystem::path> named;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path().toStdString())) {
    if (entry.path().filename() == "x.json") named.push_back(entry.path());
  }
  EXPECT_EQ(named, std::vector<std::filesystem::path>{std::filesystem::path(storage_) / "profiles/x.json"});
}

TEST_F(SharedDeskReading, ASettingsClientReadsButWritesOnlyTheProfilesFolder) {
  auto& model = make(true, std::string(kReadingCoordinator));
  coordinatorServes(deskAt("r1"));
  ASSERT_TRUE(read(model));
  EXPECT_EQ(model.sharedRevision, "r1");
  EXPECT_EQ(model.profileName.get(), "Desk");
  EXPECT_TRUE(std::filesystem::is_directory(storage_ + "/profiles"));
  EXPECT_FALSE(stored("profiles/Desk.json"));
  EXPECT_FALSE(stored("display-metadata.json"));
  EXPECT_FALSE(stored("desk-link.json"));
}

TEST_F(SharedDeskReading, ACoordinatorReadsItsOwnStoreAndWritesNothingBack) {
  write("profiles/Desk.json", "{\"name\":\"Desk\",\"positions\":{},\"aliases\":{\"M\":\"Own\"},\"peers\":[],"
                              "\"updatedAt\":0}");
  write("preferences.json", "{\"name\":\"Desk\",\"positions\":{},\"aliases\":{\"M\":\"Own\"},\"peers\":[],"
                            "\"updatedAt\":0}");
  const auto before = stored("profiles/Desk.json");
  auto& model = make();
  ASSERT_TRUE(read(model));
  EXPECT_TRUE(routed_.empty());
  ASSERT_TRUE(model.sharedRevision);
  EXPECT_NE(*model.sharedRevision, "empty");
  EXPECT_EQ(model.aliases.get(), (std::map<std::string, std::string>{{"M", "Own"}}));
  EXPECT_EQ(stored("profiles/Desk.json"), before);
  EXPECT_FALSE(stored("desk-link.json"));
}

// A commit here announces itself and this Mac reads its own desk again. The
// preferences record that read builds differs from the stored one only in its
// stamp, and rewriting it would invalidate every profile target captured
// since the commit (a remote write's result among them).
TEST_F(SharedDeskReading, ReadingItsOwnDeskRewritesThePreferencesOnlyWhenTheirRecordChanged) {
  const auto profileWith = [](const std::string& x, const std::string& name) {
    return "{\"name\":\"Desk\",\"positions\":{\"M\":{\"x\":" + x +
           ",\"y\":0,\"width\":1920,\"height\":1080}},\"aliases\":{\"M\":\"" + name +
           "\"},\"peers\":[],\"updatedAt\":0}";
  };
  write("profiles/Desk.json", profileWith("0", "Own"));
  write("preferences.json", "{\"name\":\"Desk\",\"positions\":{},\"aliases\":{\"M\":\"Own\"},\"peers\":[],"
                            "\"updatedAt\":0}");
  auto& model = make();
  ASSERT_TRUE(read(model));

  write("profiles/Desk.json", profileWith("1920", "Own"));
  const DeskStorage store(storage_);
  const auto target = store.observeProfileTarget("Desk");
  ASSERT_TRUE(target) << target.error().message;
  const auto before = stored("preferences.json");
  clock_.advance(3s);
  ASSERT_TRUE(read(model));
  EXPECT_EQ(stored("preferences.json"), before);
  EXPECT_TRUE(store.requireObservedProfileTarget(*target));

  write("profiles/Desk.json", profileWith("1920", "Renamed"));
  clock_.advance(3s);
  ASSERT_TRUE(read(model));
  const auto after = stored("preferences.json");
  ASSERT_TRUE(after);
  const auto written = json::decode<Profile>(*after, DateForm::referenceSeconds);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->aliases, (std::map<std::string, std::string>{{"M", "Renamed"}}));
  EXPECT_NE(written->updatedAt, json::decode<Profile>(*before, DateForm::referenceSeconds)->updatedAt);
}

}  // namespace
}  // namespace tw::testing
