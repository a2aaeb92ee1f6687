#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "desk/display_identity_catalog.hpp"
#include "desk/testing_displays.hpp"
#include "geometry/external_layout.hpp"
#include "links/testing_helper_session.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kPairingCoordinator[] = "coordinator.local";
constexpr char kConnectionChanged[] = "디스플레이 연결이 변경되었습니다. 화면 정보를 다시 확인해 주세요.";
constexpr char kProfileChanged[] = "저장된 배치가 변경되었습니다. 다시 확인해 주세요.";
const Frame kRememberedPlace{-1920, 0, 1920, 1080};

// This Mac shows its built-in display and a monitor that now reports itself
// as kEdid. The committed profile remembers that monitor from before it was
// identified, left of the built-in display and named "왼쪽 모니터"; it also
// remembers an identified monitor that is away.
class RememberedDisplayPairing : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    answers_[""] = [this](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      if (duringRead_) duringRead_();
      co_return RPCResponse{.ok = true, .snapshot = local_};
    };
  }

  // A follower's edit settles at its first follow-up step.
  QuorvaneModel& desk(std::optional<std::string> coordinator = std::nullopt) {
    auto given = environment();
    given.services.reconcilePendingDeskEdit = [](QuorvaneModel& model, bool, std::optional<std::string>,
                                                 ControlContext) -> QCoro::Task<bool> {
      model.pendingDeskEdit.reset();
      co_return true;
    };
    auto& model = make(false, std::move(coordinator), std::move(given));
    profileBytes_ = json::encode(committed(), DateForm::referenceSeconds);
    write(std::filesystem::relative(model.profileFile(model.profileName), storage_).string(), profileBytes_);
    model.accept(MacObservation{local_, {local_}, {{"mac-a", ""}}}, true, Date{});
    return model;
  }

  Profile committed() const {
    Profile profile;
    profile.name = "내 책상";
    profile.positions = {{builtIn_.physicalID, builtIn_.frame},
                         {old_.physicalID, kRememberedPlace},
                         {away_.physicalID, Frame{0, -1080, 1920, 1080}}};
    profile.screenRecords = std::map<std::string, Screen>{{old_.physicalID, old_}, {away_.physicalID, away_}};
    profile.aliases = {{old_.physicalID, "왼쪽 모니터"}};
    return profile;
  }

  static QCoro::Task<bool> requested(QuorvaneModel& model, Screen remembered, Screen other) {
    const ControlContext context;
    co_await model.pairRememberedDisplay(std::move(remembered), std::move(other), context);
    co_return true;
  }

  std::string profileOnDisk(const QuorvaneModel& model) const {
    auto bytes = platform::readFileContents(model.profileFile(model.profileName).string());
    return bytes ? *bytes : std::string();
  }

  Profile decodedProfile(const QuorvaneModel& model) const {
    return *json::decode<Profile>(profileOnDisk(model), DateForm::referenceSeconds);
  }

  std::string stored(const std::string& name) const {
    auto bytes = platform::readFileContents((std::filesystem::path(storage_) / name).string());
    return bytes ? *bytes : std::string();
  }

  // Public: the cases of a table change them through the fixture.
 public:
  using ModelTest::storage_;
  using ModelTest::write;
  Screen builtIn_ = makePrimaryScreen("mac-a", "A1", {0, 0, 1920, 1080});
  Screen current_ = external("mac-a", "A2", kEdid, {1920, 0, 2560, 1440});
  Screen old_ = unidentified("mac-a", "old", kRememberedPlace);
  Screen away_ = external("mac-a", "A3", "edid:1552:41008:7", {0, -1080, 1920, 1080}, false);
  Snapshot local_ = makeSnapshot("mac-a", {builtIn_, current_});
  std::function<void()> duringRead_;
  std::string profileBytes_;
};

TEST_F(RememberedDisplayPairing, APairingMovesTheRememberedPlaceAndNameToTheOtherIdentity) {
  auto& model = desk();
  model.restoreMonitor.failures = 3;
  const auto revision = model.revision;

  // The monitor as it is now is offered the remembered display.
  const auto candidates = model.pairingCandidates(current_);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].physicalID, old_.physicalID);

  ASSERT_TRUE(await(requested(model, old_, current_)));
  EXPECT_EQ(model.status.get(), "기억된 화면을 연결했습니다.");
  EXPECT_FALSE(model.error.get());
  EXPECT_FALSE(model.busy.get());
  EXPECT_EQ(model.revision, revision + 1);
  EXPECT_EQ(model.restoreMonitor.failures, 0);

  const Profile profile = decodedProfile(model);
  EXPECT_EQ(profile.positions.at(kEdid), kRememberedPlace);
  EXPECT_FALSE(profile.positions.contains(old_.physicalID));
  EXPECT_EQ(profile.aliases, (std::map<std::string, std::string>{{kEdid, "왼쪽 모니터"}}));
  EXPECT_EQ(profile.appliedDeskOutcome, std::optional<std::string>("applied"));
  EXPECT_EQ(model.aliases.get(), profile.aliases);
  EXPECT_EQ(model.baselineAliases, profile.aliases);

  const auto catalog = json::decode<DisplayIdentityCatalog>(stored("display-identities.json"));
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->physicalIDForTemporaryKey(old_.physicalID), kEdid);
  std::vector<Screen> known;
  for (const auto& [physicalID, screen] : model.knownScreens) known.push_back(screen);
  const auto archived = json::decode<std::vector<Screen>>(stored("known-screens.json"));
  ASSERT_TRUE(archived);
  EXPECT_EQ(*archived, known);
  const auto preferences = json::decode<Profile>(stored("preferences.json"), DateForm::referenceSeconds);
  ASSERT_TRUE(preferences);
  EXPECT_EQ(preferences->aliases, profile.aliases);

  std::vector<std::string> baselineIDs;
  for (const auto& screen : model.baseline) baselineIDs.push_back(screen.physicalID);
  EXPECT_NE(std::find(baselineIDs.begin(), baselineIDs.end(), kEdid), baselineIDs.end());
  EXPECT_EQ(std::find(baselineIDs.begin(), baselineIDs.end(), old_.physicalID), baselineIDs.end());
}

TEST_F(RememberedDisplayPairing, TwoAwayDisplaysArePairedWithoutTheOtherBeingObserved) {
  auto& model = desk();
  auto paired = await(model.commitIdentityPair(old_.physicalID, away_.physicalID, std::nullopt, true, std::nullopt, {}));
  ASSERT_TRUE(paired && *paired) << paired->error().errorDescription();
  EXPECT_EQ(decodedProfile(model).positions.at(away_.physicalID), kRememberedPlace);
  EXPECT_EQ(model.status.get(), "기억된 화면을 연결했습니다.");
}

TEST_F(RememberedDisplayPairing, EachFailureLeavesTheProfileAndTheNamesAlone) {
  Profile elsewhere = committed();
  elsewhere.aliases[builtIn_.physicalID] = "다른 Mac이 쓴 이름";
  const std::string rewritten = json::encode(elsewhere, DateForm::referenceSeconds);
  const struct {
    const char* name;
    std::function<void(RememberedDisplayPairing&, QuorvaneModel&)> prepare;
    std::string oldID;
    std::string newID;
    std::optional<std::string> expected;  // "" stands for the current fingerprint
    bool offline;
    std::optional<std::string> expectedRevision;
    std::string message;
  } cases[] = {
      {"display left during the read",
       [](RememberedDisplayPairing& test, QuorvaneModel&) { test.local_ = makeSnapshot("mac-a", {test.builtIn_}); },
       "unregistered:mac-a:old", kEdid, "", false, std::nullopt, kConnectionChanged},
      {"unsettled observation",
       [](RememberedDisplayPairing& test, QuorvaneModel&) { test.local_.runtimeTopologyAvailable = true; },
       "unregistered:mac-a:old", kEdid, std::nullopt, false, std::nullopt,
       "디스플레이 연결이 안정되기를 기다리고 있습니다."},
      {"no committed profile",
       [](RememberedDisplayPairing& test, QuorvaneModel& model) {
         test.profileBytes_ = "not a profile";
         test.write(std::filesystem::relative(model.profileFile(model.profileName), test.storage_).string(),
                    test.profileBytes_);
       },
       "unregistered:mac-a:old", kEdid, std::nullopt, false, std::nullopt, "저장된 배치를 확인할 수 없습니다."},
      {"remembered display gone", nullptr, "unregistered:mac-a:gone", kEdid, std::nullopt, false, std::nullopt,
       "기억된 화면을 찾을 수 없습니다."},
      {"other display gone", nullptr, "unregistered:mac-a:old", "edid:gone", std::nullopt, false, std::nullopt,
       kConnectionChanged},
      {"offline pairing with a connected display", nullptr, "unregistered:mac-a:old", kEdid, std::nullopt, true,
       std::nullopt, kConnectionChanged},
      {"desk revision moved", nullptr, "unregistered:mac-a:old", kEdid, std::nullopt, false, "0123abcd",
       kProfileChanged},
      {"profile rewritten during the read",
       [rewritten](RememberedDisplayPairing& test, QuorvaneModel& model) {
         const auto file = std::filesystem::relative(model.profileFile(model.profileName), test.storage_).string();
         test.duringRead_ = [&test, file, rewritten] {
           test.write(file, rewritten);
           test.profileBytes_ = rewritten;
         };
       },
       "unregistered:mac-a:old", kEdid, std::nullopt, false, std::nullopt, kProfileChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    local_ = makeSnapshot("mac-a", {builtIn_, current_});
    duringRead_ = nullptr;
    auto& model = desk();
    const auto fingerprint = ExternalLayout::fingerprint(model.observedScreens);
    if (c.prepare) c.prepare(*this, model);
    const auto aliases = model.aliases.get();
    const auto status = model.status.get();
    const auto expected = c.expected && c.expected->empty() ? std::optional(fingerprint) : c.expected;

    auto paired = await(model.commitIdentityPair(c.oldID, c.newID, expected, c.offline, c.expectedRevision, {}));
    ASSERT_TRUE(paired);
    ASSERT_FALSE(*paired);
    EXPECT_EQ(paired->error().errorDescription(), c.message);
    EXPECT_EQ(profileOnDisk(model), profileBytes_);
    EXPECT_EQ(model.aliases.get(), aliases);
    EXPECT_EQ(model.status.get(), status);
  }
}

TEST_F(RememberedDisplayPairing, TheFreshObservationIsTakenInEvenWhenThePairingFails) {
  auto& model = desk();
  local_ = makeSnapshot("mac-a", {builtIn_});
  ASSERT_TRUE(await(requested(model, old_, current_)));
  EXPECT_EQ(model.error.get(), std::optional<std::string>(kConnectionChanged));
  EXPECT_FALSE(model.busy.get());
  ASSERT_EQ(model.observedScreens.size(), 1u);
  EXPECT_EQ(model.observedScreens[0].id(), builtIn_.id());
}

TEST_F(RememberedDisplayPairing, ARequestDuringAnEditOnlyShowsWhyNot) {
  const struct {
    const char* name;
    std::function<void(QuorvaneModel&)> prepare;
  } cases[] = {
      {"busy", [](QuorvaneModel& model) { model.busy = true; }},
      {"dirty draft", [](QuorvaneModel& model) { model.dirty = true; }},
      {"another command's transaction", [](QuorvaneModel& model) { model.remoteTransactionID = "transaction-1"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routed_.clear();
    auto& model = desk();
    c.prepare(model);
    const auto revision = model.revision;
    const auto status = model.status.get();
    ASSERT_TRUE(await(requested(model, old_, current_)));
    EXPECT_EQ(model.error.get(), std::optional<std::string>("배치 편집을 마친 뒤 화면을 연결해 주세요."));
    EXPECT_EQ(model.revision, revision);
    EXPECT_EQ(model.status.get(), status);
    EXPECT_TRUE(routed_.empty());
    EXPECT_EQ(profileOnDisk(model), profileBytes_);
  }
}

TEST_F(RememberedDisplayPairing, AFollowerSendsThePairingToTheCoordinator) {
  const struct {
    const char* name;
    Screen other;
    const char* intent;
  } cases[] = {
      {"connected", current_, "pairIdentity"},
      {"disconnected", away_, "pairOfflineIdentity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(std::filesystem::path(storage_) / "pending-desk-edit.json");
    auto& model = desk(std::string(kPairingCoordinator));
    model.sharedRevision = "rev-1";
    model.sharedCapabilities = {"identity-pairing-v1", "offline-identity-pairing-v1"};
    routed_.clear();
    const auto identities = stored("display-identities.json");
    ASSERT_TRUE(await(requested(model, old_, c.other)));
    std::vector<RPCRequest> sent;
    for (const auto& [address, request] : routed_) {
      if (address == kPairingCoordinator) sent.push_back(request);
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].operation, "submitDeskEdit");
    EXPECT_EQ(sent[0].deskEdit->intent, std::optional<std::string>(c.intent));
    EXPECT_EQ(sent[0].deskEdit->oldPhysicalID, std::optional(old_.physicalID));
    EXPECT_EQ(sent[0].deskEdit->newPhysicalID, std::optional(c.other.physicalID));
    EXPECT_EQ(profileOnDisk(model), profileBytes_);
    EXPECT_EQ(stored("display-identities.json"), identities);
  }
}

}  // namespace
}  // namespace tw::testing
