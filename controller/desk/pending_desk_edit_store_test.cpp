#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "model/testing_screens.hpp"

namespace tw::testing {
namespace {

class PendingDeskEditStore : public ModelTest {
 protected:
  // A follower whose draft moved its one screen.
  QuorvaneModel& follower() {
    auto& model = make(false, std::string("coordinator.local"));
    model.sharedRevision = "rev-7";
    model.baseline = {makePrimaryScreen("A", "U1", {0, 0, 100, 100})};
    model.screens = std::vector<Screen>{makePrimaryScreen("A", "U1", {0, 50, 100, 100})};
    model.aliases = std::map<std::string, std::string>{{"edid:A:U1", "Desk"}};
    return model;
  }

  json::Json storedRecord(const QuorvaneModel& model) const {
    std::ifstream file(model.pendingDeskEditFile());
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str().find('\n'), std::string::npos);  // compact
    return json::Json::parse(bytes.str());
  }

  static Screen deferredScreen(const std::string& physicalID, double x) {
    Screen screen = makeScreen("A", physicalID, {x, 0, 100, 100});
    screen.physicalID = physicalID;
    screen.connected = false;
    return screen;
  }
};

TEST_F(PendingDeskEditStore, TheRecordAsWrittenWithoutDeferredEditsOrObservation) {
  auto& model = follower();
  const PendingDeskEdit pending = model.pendingDeskEditOfDraft(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(model.storePendingDeskEdit(pending));
  EXPECT_EQ(model.pendingDeskEdit, pending);

  const json::Json record = storedRecord(model);
  EXPECT_EQ(record["address"], "coordinator.local");
  EXPECT_EQ(record["cancelRequested"], false);
  EXPECT_TRUE(record["createdAt"].is_number_float());
  EXPECT_EQ(record["baseline"].size(), 1u);
  EXPECT_EQ(record["baselineAliases"], json::Json::object());
  EXPECT_FALSE(record.contains("deferredBaseline"));
  const json::Json& edit = record["edit"];
  EXPECT_EQ(edit["baseRevision"], "rev-7");
  EXPECT_EQ(edit["screens"][0]["frame"]["y"], 50);
  EXPECT_EQ(edit["aliases"]["edid:A:U1"], "Desk");
  EXPECT_FALSE(edit.contains("deferredEdits"));
  EXPECT_FALSE(edit.contains("observationFingerprint"));
  EXPECT_FALSE(edit.contains("intent"));
  const std::string id = edit["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());
}

TEST_F(PendingDeskEditStore, DeferredEditsTravelSortedAndTheObservationIsFingerprinted) {
  auto& model = follower();
  for (const auto& physicalID : {"phys-b", "phys-a"}) {
    model.deferredDisplayEdits[physicalID] = {deferredScreen(physicalID, 500), deferredScreen(physicalID, 300)};
  }
  model.observedScreens = model.baseline;
  const PendingDeskEdit pending = model.pendingDeskEditOfDraft(std::string("pairIdentity"), std::string("old"),
                                                               std::string("new"));
  ASSERT_TRUE(pending.edit.deferredEdits);
  ASSERT_TRUE(pending.deferredBaseline);
  const auto physicalIDs = [](const std::vector<Screen>& list) {
    std::vector<std::string> ids;
    for (const auto& screen : list) ids.push_back(screen.physicalID);
    return ids;
  };
  EXPECT_EQ(physicalIDs(*pending.edit.deferredEdits), (std::vector<std::string>{"phys-a", "phys-b"}));
  EXPECT_EQ(physicalIDs(*pending.deferredBaseline), (std::vector<std::string>{"phys-a", "phys-b"}));
  EXPECT_EQ(pending.edit.deferredEdits->front().frame.x, 500);
  EXPECT_EQ(pending.deferredBaseline->front().frame.x, 300);
  EXPECT_TRUE(pending.edit.observationFingerprint);
  EXPECT_EQ(pending.edit.intent, std::optional<std::string>("pairIdentity"));
  EXPECT_EQ(pending.edit.oldPhysicalID, std::optional<std::string>("old"));
  EXPECT_EQ(pending.edit.newPhysicalID, std::optional<std::string>("new"));
}

TEST_F(PendingDeskEditStore, AFailedStoreHoldsNothing) {
  auto& model = follower();
  // A folder where the file belongs: the rename over it fails.
  std::filesystem::create_directories(model.pendingDeskEditFile() / "held");
  EXPECT_FALSE(model.storePendingDeskEdit(model.pendingDeskEditOfDraft(std::nullopt, std::nullopt, std::nullopt)));
  EXPECT_FALSE(model.pendingDeskEdit);
  std::filesystem::remove_all(model.pendingDeskEditFile());

  // A number JSON cannot hold fails the encoding, and nothing is written.
  model.screens.modify([](std::vector<Screen>& draft) { draft[0].frame.x = std::numeric_limits<double>::infinity(); });
  const auto failed = model.storePendingDeskEdit(model.pendingDeskEditOfDraft(std::nullopt, std::nullopt, std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().errorDescription().empty());
  EXPECT_FALSE(model.pendingDeskEdit);
  EXPECT_FALSE(std::filesystem::exists(model.pendingDeskEditFile()));
}

TEST_F(PendingDeskEditStore, TheFirstCapabilityTheCoordinatorLacks) {
  const std::set<std::string> all{"identity-pairing-v1", "offline-identity-pairing-v1",
                                  "helperless-identity-pairing-v1", "deferred-display-edits-v1",
                                  "physical-layout-v1"};
  const auto without = [&](const std::string& capability) {
    auto left = all;
    left.erase(capability);
    return left;
  };
  const struct {
    const char* name;
    std::optional<std::string> intent;
    std::optional<std::string> newPhysicalID;
    bool deferred;
    std::set<std::string> capabilities;
    std::optional<std::string> missing;
  } cases[] = {
      {"plain edit, nothing announced", std::nullopt, std::nullopt, false, {}, std::nullopt},
      {"pairing", "pairIdentity", "edid:1", false, without("identity-pairing-v1"), "identity-pairing-v1"},
      {"helperless pairing", "pairIdentity", "unregistered:1", false, without("helperless-identity-pairing-v1"),
       "helperless-identity-pairing-v1"},
      {"helperless pairing, both missing", "pairIdentity", "unregistered:1", false, {}, "identity-pairing-v1"},
      {"offline pairing needs only its own", "pairOfflineIdentity", "unregistered:1", false,
       {"offline-identity-pairing-v1"}, std::nullopt},
      {"offline pairing", "pairOfflineIdentity", std::nullopt, false, without("offline-identity-pairing-v1"),
       "offline-identity-pairing-v1"},
      {"deferred edits", std::nullopt, std::nullopt, true, without("deferred-display-edits-v1"),
       "deferred-display-edits-v1"},
  };
  for (const auto& c : cases) {
    auto& model = follower();
    model.sharedCapabilities = c.capabilities;
    if (c.deferred) model.deferredDisplayEdits["phys-a"] = {deferredScreen("phys-a", 500), deferredScreen("phys-a", 300)};
    EXPECT_EQ(model.missingDeskCapability(c.intent, c.newPhysicalID), c.missing) << c.name;
  }
}

}  // namespace
}  // namespace tw::testing
