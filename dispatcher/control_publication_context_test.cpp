#include "dispatcher/control_publication_context.hpp"

#include <gtest/gtest.h>

#include "base/json_coding.hpp"
#include "base/uuid_text.hpp"
#include "dispatcher/testing_publication.hpp"

namespace tw {
namespace {

using testing::PublicationTest;
using testing::makeSnapshot;

class PublicationContext : public PublicationTest {
 protected:
  static RemoteJSON::Value plain(const json::Json& value) { return RemoteJSON::Value::parse(value.dump()); }

  // The requests the helper received, as their JSON without the protocol
  // version the model's routing stamps on each.
  std::vector<std::string> helperRequests() const {
    std::vector<std::string> requests;
    for (auto [address, request] : routed_) {
      EXPECT_EQ(address, "");
      EXPECT_EQ(request.protocolVersion, RPCRequest::currentProtocolVersion);
      request.protocolVersion.reset();
      requests.push_back(request.toJson().dump());
    }
    return requests;
  }
};

TEST_F(PublicationContext, AttachesThePlanOfThisMacsDisplaysAndDropsTheAllocationToken) {
  RemoteExecutionContext given = grantedContext();
  given.publicationAllocationToken = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const auto published = publish(setDisplay(), given);
  ASSERT_TRUE(published) << published.error();

  ASSERT_TRUE(published->publicationPlan);
  const ControlPublicationPlan& plan = *published->publicationPlan;
  EXPECT_EQ(plan.action, "setDisplay");
  EXPECT_EQ(plan.ownerID, kDevice);
  ASSERT_EQ(plan.screens.size(), 2u);
  EXPECT_EQ(plan.screens[1], (ControlPublicationScreen{kDevice, screenID(1), uuidAt(1), 101, 0}));
  EXPECT_EQ(plan.targetDisplayUUIDs, std::vector<std::string>{uuidAt(0)});
  EXPECT_FALSE(published->publicationAllocationToken);
  EXPECT_FALSE(given.publicationPlan) << "the incoming context is left as it was";
  // The copy answers to the same completion and result checks.
  EXPECT_EQ(published->completion, given.completion);
  EXPECT_EQ(published->resultAuthorization, given.resultAuthorization);
  EXPECT_EQ(helperRequests(), std::vector<std::string>{R"({"operation":"inventory"})"});
  EXPECT_EQ(refreshes_, 2) << "after the inventory and before the return";
}

TEST_F(PublicationContext, TakesAtMostSixtyFourConnectedDisplays) {
  useDisplays(64);
  local_[5].connected.reset();  // no connection state: connected
  const auto plan = publish(setDisplay());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->publicationPlan->screens.size(), 64u);

  useDisplays(65);
  EXPECT_EQ(publish(setDisplay()).error(), RemoteFailure::indeterminate);
}

TEST_F(PublicationContext, RefusesAnInventoryItCannotTrustAsIndeterminate) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a reply that is not ok",
       [this] { inventory_ = RPCResponse{.ok = false, .snapshot = makeSnapshot(kDevice, local_)}; }},
      {"no snapshot", [this] { inventory_ = RPCResponse{.ok = true}; }},
      {"no local displays", [this] { local_.clear(); }},
      {"a display of another device", [this] { local_[1].device = "mac-b"; }},
      {"a disconnected display", [this] { local_[0].connected = false; }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    useDisplays(2);
    inventory_.reset();
    each.change();
    EXPECT_EQ(publish(setDisplay()).error(), RemoteFailure::indeterminate);
  }
}

TEST_F(PublicationContext, UsesAHelperReplyOnlyAfterTheRefreshThatFollowsIt) {
  // A failed read and a failed refresh: the refresh decides.
  inventory_ = Unexpected{ModelError(RemoteFailure::offline)};
  refreshFailure_ = RemoteError(RemoteFailure::authenticationRequired);
  EXPECT_EQ(publish(setDisplay()).error(), RemoteFailure::authenticationRequired);
  EXPECT_EQ(refreshes_, 1);

  // The helper's own failure passes through.
  refreshFailure_.reset();
  EXPECT_EQ(publish(setDisplay()).error(), RemoteFailure::offline);

  // The last refresh stands before the return.
  inventory_.reset();
  refreshes_ = 0;
  failingRefresh_ = 2;
  refreshFailure_ = RemoteError(RemoteFailure::expired);
  EXPECT_EQ(publish(setDisplay()).error(), RemoteFailure::expired);
}

TEST_F(PublicationContext, ReadsTheRotationAndTakesNumbersAndAnglesFromIt) {
  rotation_.displays = {{uuidAt(1), 7, 180}, {uuidAt(0), 6, 90}};  // another order
  const auto published = publish(approval(
      "setRotation", {{"change", {{"action", "rotate"}, {"displayUUID", uuidAt(0)}, {"displayID", 6}, {"degrees", 0}}},
                      {"expected", plain(rotation_.toJson())}}));
  ASSERT_TRUE(published) << published.error();
  const auto& screens = published->publicationPlan->screens;
  EXPECT_EQ(screens[0], (ControlPublicationScreen{kDevice, screenID(0), uuidAt(0), 6, 90}));
  EXPECT_EQ(screens[1], (ControlPublicationScreen{kDevice, screenID(1), uuidAt(1), 7, 180}));
  EXPECT_EQ(helperRequests(),
            (std::vector<std::string>{R"({"operation":"inventory"})", R"({"operation":"screenRotation"})"}));
  EXPECT_EQ(refreshes_, 3);
}

TEST_F(PublicationContext, RefusesARotationReadThatIsNotOfTheCurrentDisplays) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"one display more", [this] { rotation_.displays.push_back({uuidAt(7), 107, 0}); }},
      {"one display fewer", [this] { rotation_.displays.pop_back(); }},
      {"another display", [this] { rotation_.displays[1].uuid = uuidAt(7); }},
      {"a reply that is not ok",
       [this] { rotationAnswer_ = RPCResponse{.ok = false}; }},
      {"no rotation state", [this] { rotationAnswer_ = RPCResponse{.ok = true}; }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    useDisplays(2);
    rotationAnswer_.reset();
    each.change();
    EXPECT_EQ(publish(rotate()).error(), RemoteFailure::conflict);
  }
}

TEST_F(PublicationContext, ComparesAnExpectedRotationObjectWholeAndLeavesOtherFormsUncompared) {
  DisplayRotationSnapshot seen = rotation_;
  EXPECT_TRUE(publish(rotate(plain(seen.toJson())))) << "the same read";
  seen.displays[1].degrees = 90;
  EXPECT_EQ(publish(rotate(plain(seen.toJson()))).error(), RemoteFailure::conflict);
  seen = rotation_;
  seen.machineID = "machine-other";
  EXPECT_EQ(publish(rotate(plain(seen.toJson()))).error(), RemoteFailure::conflict);
  seen = rotation_;
  std::swap(seen.displays[0], seen.displays[1]);
  EXPECT_EQ(publish(rotate(plain(seen.toJson()))).error(), RemoteFailure::conflict) << "order counts";

  const auto undecodable = publish(rotate(RemoteJSON::Value{{"machineID", 5}}));
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().code(), "indeterminate");
  EXPECT_TRUE(publish(rotate(RemoteJSON::Value("a revision")))) << "a string is not compared";
  EXPECT_TRUE(publish(rotate())) << "nothing to compare";
}

TEST_F(PublicationContext, AsksThePlanForTheReadsOfTheAction) {
  const std::vector<std::pair<RemoteCommand, std::vector<std::string>>> cases = {
      {setLayout(), {"layout"}},
      {setSize("setTextSize"), {"size"}},
      {setSize("setIndividualSize"), {"size"}},
      {setDisplay(), {}},
      {rotate(), {}},
  };
  for (const auto& [command, reads] : cases) {
    SCOPED_TRACE(command.action);
    const auto published = publish(command);
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(published->publicationPlan->requiredReads, reads);
  }
}

TEST_F(PublicationContext, BindsAgentModeToTheRegisteredWorkDisplayWithAFreshToken) {
  ControlSharedGrant shared = grant();
  shared.workIdentity = registeredIdentity();
  const auto first = publish(startAgentMode(), grantedContext(shared));
  const auto second = publish(startAgentMode(), grantedContext(shared));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  const auto& work = first->publicationPlan->work;
  ASSERT_TRUE(work);
  EXPECT_EQ(work->identity, *shared.workIdentity);
  for (const auto& token : {work->expectedAllocationToken, second->publicationPlan->work->expectedAllocationToken}) {
    EXPECT_TRUE(isUuidText(token)) << token;
    EXPECT_EQ(token, lowerCaseUuid(token).value_or("")) << token;
    EXPECT_EQ(token[14], '4') << "version 4: " << token;
  }
  EXPECT_NE(work->expectedAllocationToken, second->publicationPlan->work->expectedAllocationToken);
  EXPECT_FALSE(first->publicationAllocationToken);
}

TEST_F(PublicationContext, RefusesAgentModeWithoutTheGrantsWorkDisplay) {
  EXPECT_EQ(publish(startAgentMode()).error(), RemoteFailure::forbidden) << "a grant without a work identity";
  ControlSharedGrant shared = grant();
  shared.workIdentity = registeredIdentity();
  shared.workIdentity->width = 1920;
  EXPECT_EQ(publish(startAgentMode(), grantedContext(shared)).error(), RemoteFailure::conflict);
}

TEST_F(PublicationContext, LetsTheGrantJudgeThePlan) {
  EXPECT_EQ(publish(setDisplay(), grantedContext(std::nullopt)).error(), RemoteFailure::forbidden);
  ControlSharedGrant shared = grant();
  shared.screens.erase(screenID(1));
  EXPECT_EQ(publish(setDisplay(), grantedContext(shared)).error(), RemoteFailure::forbidden);
  shared = grant();
  shared.expiresAt = platform::unixSeconds(clock_);
  EXPECT_EQ(publish(setDisplay(), grantedContext(shared)).error(), RemoteFailure::expired);
  // A command the plan refuses: a display that is not this Mac's.
  EXPECT_EQ(publish(approval("setDisplay", {{"changes", RemoteJSON::Value::array(
                                                             {{{"displayUUID", uuidAt(9)}, {"modeID", 7}}})}}))
                .error(),
            RemoteFailure::forbidden);
}

}  // namespace
}  // namespace tw
