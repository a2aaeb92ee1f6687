#include "helper/native/display_rotation_service.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw {
namespace {

constexpr const char* kLeft = "AAAA-1";
constexpr const char* kRight = "BBBB-2";

struct ListedDisplay {
  const char* id;
  uint32_t number;
  int64_t degrees;
  std::string argument;
};

// Two displays side by side at the given rotations; a portrait display's
// resolution is given turned, as the tool lists it.
std::string rotationArgument(const char* id, int64_t x, int64_t degrees, const char* res = "1920x1080") {
  return std::string("id:") + id + " res:" + res + " hz:60 enabled:true origin:(" + std::to_string(x) + ",0) degree:" +
         std::to_string(degrees);
}

DisplayLayout rotationLayout(const std::vector<ListedDisplay>& displays) {
  std::string listing;
  for (const auto& d : displays) {
    listing += std::string("Persistent screen id: ") + d.id + "\nContextual screen id: " + std::to_string(d.number) +
               "\nRotation: " + std::to_string(d.degrees) + "\n\n";
  }
  listing += "displayplacer";
  for (const auto& d : displays) listing += " \"" + d.argument + "\"";
  auto layout = DisplayLayout::parse(listing);
  EXPECT_TRUE(layout) << layout.error().message;
  return layout ? *layout : DisplayLayout{};
}

DisplayLayout sideBySideLayout(int64_t left, int64_t right, const char* rightRes = nullptr) {
  const char* res = rightRes ? rightRes : (right == 90 || right == 270 ? "1080x1920" : "1920x1080");
  return rotationLayout({{kLeft, 1, left, rotationArgument(kLeft, 0, left, left % 180 ? "1080x1920" : "1920x1080")},
                         {kRight, 2, right, rotationArgument(kRight, 1920, right, res)}});
}

RPCRequest rotationRequest(DisplayRotationChange change) {
  RPCRequest request;
  request.operation = "changeScreenRotation";
  request.protocolVersion = 2;
  request.rotationChange = std::move(change);
  return request;
}

DisplayRotationChange turnChange(const char* uuid, std::optional<uint32_t> id, int64_t degrees) {
  DisplayRotationChange change;
  change.displayUUID = uuid;
  change.displayID = id;
  change.degrees = degrees;
  return change;
}

DisplayRotationChange rotationActionChange(DisplayRotationAction action) {
  DisplayRotationChange change;
  change.action = action;
  return change;
}

std::string rotationFailureText(const RotationFailure& failure) {
  if (const auto* error = std::get_if<QuorvaneError>(&failure)) return error->message;
  return "code " + std::to_string(static_cast<int>(std::get<RemoteFailure>(failure)));
}

class DisplayRotationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    ASSERT_TRUE(platform::sim::initMac(mac(), {}));
  }
  void TearDown() override { qputenv("HOME", savedHome_); }

  platform::sim::SimHome mac() const { return platform::sim::SimHome(home_.path().toStdString()); }
  platform::UserDefaults suite() const { return *platform::UserDefaults::suite("Quorvane.ScreenRotation"); }

  // A service whose listings are `layouts` in turn (the last one repeats) and
  // whose rotations are only counted.
  DisplayRotationService scripted(std::vector<DisplayLayout> layouts) {
    layouts_ = std::move(layouts);
    reads_ = 0;
    return DisplayRotationService(
        suite(), "MAC-1",
        [this]() -> Expected<DisplayLayout, RotationFailure> {
          return layouts_[std::min(reads_++, layouts_.size() - 1)];
        },
        [this](uint32_t id, const std::string& uuid, int64_t degrees) -> Expected<void, RotationFailure> {
          rotations_.push_back(uuid + "@" + std::to_string(id) + "→" + std::to_string(degrees));
          return {};
        });
  }

  RotationAdmissionCheck countingAdmission() {
    return [this]() -> Expected<void, RemoteFailure> {
      ++admissions_;
      return {};
    };
  }

  // The sim Mac's display `number` as displays.json holds it.
  json::Json simDisplay(uint32_t number) const {
    const auto document = platform::sim::readStateFile(mac().path("displays.json")).value();
    for (const auto& entry : document["displays"]) {
      if (entry["number"] == number) return entry;
    }
    return nullptr;
  }

  void sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", mac().home()});
    const auto run = platform::sim::runCommand(words);
    ASSERT_EQ(run.exit, 0) << run.err;
  }

  QTemporaryDir home_;
  QByteArray savedHome_;
  std::vector<DisplayLayout> layouts_;
  size_t reads_ = 0;
  std::vector<std::string> rotations_;
  int admissions_ = 0;
};

TEST_F(DisplayRotationServiceTest, RequestsThatCannotRunChangeNothing) {
  const DisplayLayout current = sideBySideLayout(0, 0);
  RPCRequest unversioned = rotationRequest(turnChange(kRight, 2, 90));
  unversioned.protocolVersion.reset();
  RPCRequest noChange = rotationRequest({});
  noChange.rotationChange.reset();
  DisplayRotationChange elsewhere = turnChange(kRight, 2, 90);
  elsewhere.machineID = "MAC-2";
  DisplayRotationSnapshot stale;
  stale.machineID = "MAC-1";
  stale.displays = {{kLeft, 1, 0}, {kRight, 2, 90}};

  const struct {
    RPCRequest request;
    std::optional<DisplayRotationSnapshot> expected;
    const char* error;
    int admissions;  // the admission runs once the layout is known to be as expected
  } cases[] = {
      {unversioned, std::nullopt, "화면 회전 요청을 확인할 수 없습니다.", 0},
      {noChange, std::nullopt, "화면 회전 요청을 확인할 수 없습니다.", 0},
      {rotationRequest(elsewhere), std::nullopt, "디스플레이의 Mac이 변경되었습니다. 다시 선택해 주세요.", 0},
      {rotationRequest(turnChange(kRight, 2, 90)), stale, "화면 회전 상태가 변경되었습니다.", 0},
      {rotationRequest(turnChange(kRight, 2, 45)), std::nullopt, "회전할 디스플레이와 각도를 확인해 주세요.", 1},
      {rotationRequest(turnChange(kRight, std::nullopt, 90)), std::nullopt, "회전할 디스플레이와 각도를 확인해 주세요.", 1},
      {rotationRequest(turnChange("CCCC-3", 3, 90)), std::nullopt, "마우스가 있는 디스플레이를 찾을 수 없습니다.", 1},
  };
  for (const auto& c : cases) {
    admissions_ = 0;
    const auto service = scripted({current});
    const auto reply = service.execute(c.request, c.expected, countingAdmission());
    ASSERT_FALSE(reply) << c.error;
    EXPECT_EQ(rotationFailureText(reply.error()), c.error);
    EXPECT_EQ(admissions_, c.admissions) << c.error;
  }
  EXPECT_TRUE(rotations_.empty());
}

TEST_F(DisplayRotationServiceTest, ARotationIsAppliedOnceAndProvedByTheNextListing) {
  {
    // Already there: nothing turns and the reply is the current snapshot.
    const auto service = scripted({sideBySideLayout(0, 90)});
    const auto reply = service.execute(rotationRequest(turnChange(kRight, 2, 90)), std::nullopt, {});
    ASSERT_TRUE(reply) << rotationFailureText(reply.error());
    EXPECT_EQ(reply->rotation->displays[1].degrees, 90);
    EXPECT_TRUE(rotations_.empty());
  }
  {
    // The listing after the change moved the display: origins are no setting.
    DisplayLayout after = sideBySideLayout(0, 90);
    after.configurationArguments[1] = rotationArgument(kRight, 1920, 90, "1080x1920");
    after.configurationArguments[1].replace(after.configurationArguments[1].find("(1920,0)"), 8, "(1920,-400)");
    const auto service = scripted({sideBySideLayout(0, 0), sideBySideLayout(0, 0), after});
    const auto reply = service.execute(rotationRequest(turnChange("bbbb-2", 2, 90)), std::nullopt, countingAdmission());
    ASSERT_TRUE(reply) << rotationFailureText(reply.error());
    EXPECT_EQ(rotations_, std::vector<std::string>{"BBBB-2@2→90"});
    EXPECT_EQ(admissions_, 2);  // before planning, and right before the change
    EXPECT_EQ(reply->rotation->machineID, "MAC-1");
    EXPECT_EQ(reply->rotation->displays[1], (DisplayRotationSnapshot::Display{kRight, 2, 90}));
  }
  const struct {
    std::vector<DisplayLayout> listings;
    const char* error;
  } failures[] = {
      // Someone rearranged the displays between planning and applying.
      {{sideBySideLayout(0, 0), sideBySideLayout(0, 180)}, "화면 구성이 변경되었습니다. 다시 시도해 주세요."},
      // The system turned the display but also changed the other one's resolution.
      {{sideBySideLayout(0, 0), sideBySideLayout(0, 0),
        rotationLayout({{kLeft, 1, 0, rotationArgument(kLeft, 0, 0, "1680x1050")},
                        {kRight, 2, 90, rotationArgument(kRight, 1920, 90, "1080x1920")}})},
       "macOS가 요청한 회전을 적용하지 않았습니다. 현재 화면을 확인해 주세요."},
      // The rotation never showed.
      {{sideBySideLayout(0, 0)}, "macOS가 요청한 회전을 적용하지 않았습니다. 현재 화면을 확인해 주세요."},
  };
  for (const auto& c : failures) {
    const auto service = scripted(c.listings);
    const auto reply = service.execute(rotationRequest(turnChange(kRight, 2, 90)), std::nullopt, {});
    ASSERT_FALSE(reply);
    EXPECT_EQ(rotationFailureText(reply.error()), c.error);
  }
}

TEST_F(DisplayRotationServiceTest, ResetAllReturnsEachRotatedDisplayAndStopsWhenTheDisplaysChange) {
  {
    const auto service = scripted({sideBySideLayout(0, 0)});
    const auto reply = service.execute(rotationRequest(rotationActionChange(DisplayRotationAction::resetAll)), std::nullopt, {});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reads_, 1u);
    EXPECT_TRUE(rotations_.empty());
  }
  {
    const DisplayLayout both = sideBySideLayout(90, 180);
    const DisplayLayout leftDone = sideBySideLayout(0, 180);
    const auto service = scripted({both, both, both, leftDone, leftDone, leftDone, sideBySideLayout(0, 0)});
    const auto reply = service.execute(rotationRequest(rotationActionChange(DisplayRotationAction::resetAll)), std::nullopt, {});
    ASSERT_TRUE(reply) << rotationFailureText(reply.error());
    EXPECT_EQ(rotations_, (std::vector<std::string>{"AAAA-1@1→0", "BBBB-2@2→0"}));
    EXPECT_EQ(reply->rotation->uniformDegrees(), 0);
  }
  rotations_.clear();
  {
    // After the first reset someone turned the second display: the first stays reset.
    const DisplayLayout both = sideBySideLayout(90, 180);
    const DisplayLayout leftDone = sideBySideLayout(0, 180);
    const auto service = scripted({both, both, both, leftDone, sideBySideLayout(0, 270)});
    const auto reply = service.execute(rotationRequest(rotationActionChange(DisplayRotationAction::resetAll)), std::nullopt, {});
    ASSERT_FALSE(reply);
    EXPECT_EQ(rotationFailureText(reply.error()), "화면 구성이 변경되어 전체 회전을 중단했습니다.");
    EXPECT_EQ(rotations_, std::vector<std::string>{"AAAA-1@1→0"});
  }
}

TEST_F(DisplayRotationServiceTest, ABaselineNeedsOneAngleAndKeepsEveryOtherSlot) {
  const auto save = [&](const DisplayLayout& layout) {
    return scripted({layout}).execute(rotationRequest(rotationActionChange(DisplayRotationAction::saveBaseline)), std::nullopt,
                                      countingAdmission());
  };
  const auto mixed = save(sideBySideLayout(0, 90));
  ASSERT_FALSE(mixed);
  EXPECT_EQ(rotationFailureText(mixed.error()), "모든 화면의 회전 각도를 같게 만든 뒤 기준 배치를 저장해 주세요.");

  ASSERT_TRUE(save(sideBySideLayout(0, 0)));
  // Another display set's baseline stays.
  ASSERT_TRUE(save(rotationLayout({{kLeft, 1, 0, rotationArgument(kLeft, 0, 0)}})));
  admissions_ = 0;
  const DisplayLayout turned = sideBySideLayout(90, 90);
  ASSERT_TRUE(save(turned));
  EXPECT_EQ(admissions_, 2);  // before reading on, and again before writing

  const auto stored = suite().copyAll().value()["Quorvane.rotationLayouts.v1"];
  const auto& slots = stored["AAAA-1|BBBB-2"];
  const json::Json arguments = turned.configurationArguments;
  EXPECT_EQ(slots["90"], arguments);
  EXPECT_EQ(slots["latest"], arguments);
  EXPECT_EQ(slots["0"], json::Json(sideBySideLayout(0, 0).configurationArguments));
  EXPECT_TRUE(stored.contains("AAAA-1"));
  // One origin record per display at the saved angle.
  const auto records = RotationOriginStore(suite()).loadRecords();
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.degrees == 90; }), 2);

  // A stored value of another shape is replaced by the next save.
  ASSERT_TRUE(suite().set("Quorvane.rotationLayouts.v1", platform::UserDefaults::Value{{"string", "x"}}));
  ASSERT_TRUE(save(turned));
  EXPECT_EQ(suite().copyAll().value()["Quorvane.rotationLayouts.v1"].size(), 1u);
}

TEST_F(DisplayRotationServiceTest, TheAdmittedNativeChangeRaisesTheChecksOwnRefusal) {
  const auto right = simDisplay(2);
  const std::string uuid = right["uuid"].get<std::string>();
  const auto refused = RotationAdmission::rotate(2, uuid, 90, []() -> Expected<void, RemoteFailure> {
    return Unexpected{RemoteFailure::forbidden};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RotationFailure(RemoteFailure::forbidden));
  EXPECT_EQ(simDisplay(2)["rotation"], 0);

  const auto mismatch = RotationAdmission::rotate(2, simDisplay(1)["uuid"].get<std::string>(), 90, {});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(rotationFailureText(mismatch.error()), "macOS 화면 회전을 확인하지 못했습니다 (19).");

  ASSERT_TRUE(RotationAdmission::rotate(2, uuid, 90, {}));
  EXPECT_EQ(simDisplay(2)["rotation"], 90);
}

TEST_F(DisplayRotationServiceTest, TheLiveServiceReadsAndTurnsTheMacThroughDisplayplacer) {
  const auto missing = DisplayRotationService::live("MAC-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "화면 회전에 필요한 displayplacer가 설치되어 있지 않습니다.");

  sim({"program", "install", "displayplacer", "/usr/local/bin"});
  auto service = DisplayRotationService::live("MAC-1");
  ASSERT_TRUE(service) << service.error().message;
  const auto before = service->read();
  ASSERT_TRUE(before) << rotationFailureText(before.error());
  const std::string uuid = simDisplay(2)["uuid"].get<std::string>();
  const auto reply = service->execute(rotationRequest(turnChange(uuid.c_str(), 2, 90)), service->snapshot(*before), {});
  ASSERT_TRUE(reply) << rotationFailureText(reply.error());
  EXPECT_EQ(simDisplay(2)["rotation"], 90);
  EXPECT_EQ(reply->rotation->displays[1].degrees, 90);

  // Only the degree and the turned resolution differ in the listing.
  const auto after = service->read().value();
  const auto plan = before->makeRotationPlan(2, uuid, 90).value();
  EXPECT_TRUE(DisplayRotationService::sameSettings(after.configurationArguments, plan.arguments));
  EXPECT_NE(before->configurationArguments[1], after.configurationArguments[1]);

  // The system also changes the neighbour's resolution: the change is not accepted.
  sim({"fault", "add", "api:orientation.set", "--value", R"({"shift": 1})"});
  const auto shifted = service->execute(rotationRequest(turnChange(uuid.c_str(), 2, 180)), std::nullopt, {});
  ASSERT_FALSE(shifted);
  EXPECT_EQ(rotationFailureText(shifted.error()), "macOS가 요청한 회전을 적용하지 않았습니다. 현재 화면을 확인해 주세요.");
}

}  // namespace
}  // namespace tw
