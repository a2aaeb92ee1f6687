#include "helper/core/remote_operation_mode.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "desk/desk_reconciliation.hpp"
#include "helper/core/display_settings_requests.hpp"
#include "helper/core/helper_context.hpp"
#include "helper/core/machine_identity.hpp"
#include "helper/core/remote_native_authority.hpp"
#include "remote/permits/remote_helper_operation.hpp"
#include "rpc/rpc_response.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_display_configuration.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_registry.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw {
namespace {

// Stands in for the host authority: trusts the parent and admits, unless told
// otherwise, and counts what it was asked.
class ScriptedAuthority final : public RemoteNativeAuthority {
 public:
  class Lease final : public ProfileLease {
   public:
    explicit Lease(int* released) : released_(released) {}
    ~Lease() override { ++*released_; }

   private:
    int* released_;
  };

  bool trusted = true;
  std::optional<RemoteFailure> refusal;
  std::optional<int> refusedFrom;  // admits the first ones, then refuses as "forbidden"
  std::optional<RemoteFailure> guardFailure;
  mutable int admissions = 0;
  mutable int leases = 0;
  mutable int released = 0;

  bool parentTrusted() const override { return trusted; }

  Expected<void, RemoteFailure> require(const RemoteHelperOperation&, const std::filesystem::path&,
                                        bool) const override {
    ++admissions;
    if (refusal) return Unexpected{*refusal};
    if (refusedFrom && admissions >= *refusedFrom) return Unexpected{RemoteFailure::forbidden};
    return {};
  }

  Expected<std::unique_ptr<ProfileLease>, HelperFailure> acquireProfileGuard(
      const RemoteHelperOperation&, const std::filesystem::path&) const override {
    if (guardFailure) return Unexpected{HelperFailure(*guardFailure)};
    ++leases;
    return std::unique_ptr<ProfileLease>(std::make_unique<Lease>(&released));
  }
};

class RemoteOperationModeTest : public ::testing::Test {
 protected:
  void SetUp() override { qputenv("HOME", home_.path().toUtf8()); }
  void TearDown() override { qputenv("HOME", savedHome_); }

  RPCResponse serve(const std::string& input, const RemoteNativeAuthority& authority) const {
    return RemoteOperationMode::serve(input, context_, authority);
  }

  QTemporaryDir home_;
  QByteArray savedHome_ = qgetenv("HOME");
  HelperContext context_{"/nowhere/Tarnwick Helper", "com.vesk.Quorvane"};
};

// A permit with its required fields; `extra` adds members such as a profile guard.
std::string permitJson(const std::string& extra = "") {
  return R"({"id":"00000000-0000-4000-8000-000000000000","parentPID":2,"deadline":0,"userID":0,)"
         R"("sessionID":"S","authority":"A","requestDigest":"D")" +
         extra + "}";
}

const std::string kGuard = R"("profileGuard":{"name":"Desk","storageDevice":1,"storageInode":2})";

std::string operation(const std::string& request, const std::string& permit = permitJson()) {
  return R"({"request":)" + request + R"(,"permit":)" + permit + "}";
}

TEST_F(RemoteOperationModeTest, EachOperationNeedsItsFieldsAndOnlyTheRemoteOperationsRun) {
  const struct {
    std::string request;
    const char* error;
  } cases[] = {
      {R"({"operation":"applyLocal","protocolVersion":2,"token":"T"})", "protocolError"},
      {R"({"operation":"changeScreenRotation","protocolVersion":2})", "protocolError"},
      {R"({"operation":"previewDisplaySettings","protocolVersion":2,"token":"T","settingsChanges":[],)"
       R"("expectedSettings":{},"settingsCommitImmediately":false})",
       "protocolError"},
      {R"({"operation":"previewDisplaySettings","protocolVersion":2,"token":"T","settingsChanges":[],)"
       R"("expectedSettings":{}})",
       "protocolError"},
      {R"({"operation":"setMacPowerSetting","protocolVersion":2,"macPowerChange":{"machineID":"M",)"
       R"("field":"lockDelay","expected":{"seconds":300},"desired":{"seconds":60}}})",
       "forbidden"},
      {R"({"operation":"snapshot","protocolVersion":2})", "forbidden"},
      {R"({"operation":"discardTransaction","protocolVersion":2})", "forbidden"},
      // Past the checks, a failure with a message is unknown in outcome to the caller.
      {R"({"operation":"reserveLocal","protocolVersion":2})", "indeterminate"},
      {R"({"operation":"setMacPowerSetting","protocolVersion":2,"macPowerChange":{"machineID":"M",)"
       R"("field":"screenSaver","expected":{"seconds":300},"desired":{"seconds":60}}})",
       "indeterminate"},
  };
  for (const auto& c : cases) {
    ScriptedAuthority authority;
    const RPCResponse reply = serve(operation(c.request), authority);
    EXPECT_FALSE(reply.ok) << c.request;
    EXPECT_EQ(reply.error, c.error) << c.request;
    EXPECT_EQ(authority.admissions, 1) << c.request;  // admitted before the operation's own checks
  }
}

TEST_F(RemoteOperationModeTest, RefusalsBeforeTheOperationRunsCarryTheirCode) {
  const std::string applyLocal = operation(R"({"operation":"applyLocal","protocolVersion":2,"expectedOrigins":[]})");
  {
    ScriptedAuthority untrusted;
    untrusted.trusted = false;
    EXPECT_EQ(serve(applyLocal, untrusted).error, "forbidden");
    EXPECT_EQ(untrusted.admissions, 0);
  }
  {
    ScriptedAuthority admitting;
    const HelperContext outsideAnyBundle{"/nowhere/Tarnwick Helper", std::nullopt};
    EXPECT_EQ(RemoteOperationMode::serve(applyLocal, outsideAnyBundle, admitting).error, "forbidden");
  }
  {
    ScriptedAuthority draining;
    draining.refusal = RemoteFailure::busy;
    EXPECT_EQ(serve(applyLocal, draining).error, "busy");
  }
  {
    ScriptedAuthority guarded;
    guarded.guardFailure = RemoteFailure::conflict;
    EXPECT_EQ(serve(operation(R"({"operation":"applyLocal"})", permitJson("," + kGuard)), guarded).error, "conflict");
    EXPECT_EQ(guarded.admissions, 0);
  }
  // The refusing authority refuses even a well-formed operation of a bundled helper.
  EXPECT_EQ(serve(applyLocal, RemoteNativeAuthority::refusing()).error, "forbidden");
}

TEST_F(RemoteOperationModeTest, InputThatIsNoOperationIsIndeterminate) {
  ScriptedAuthority authority;
  for (const std::string input : {"{}", "", "not json", R"({"request":{"operation":"applyLocal"}})",
                                  R"({"request":{"operation":"applyLocal"},"permit":[]})",
                                  R"({"request":{},"permit":{}})",
                                  R"({"request":{"operation":"applyLocal"},"permit":{}})"}) {
    EXPECT_EQ(serve(input, authority).error, "indeterminate") << input;
  }
  EXPECT_EQ(authority.admissions, 0);
}

TEST_F(RemoteOperationModeTest, AProfileGuardIsTakenAndReleasedWhenThePermitAsksForOne) {
  ScriptedAuthority authority;
  const RPCResponse reply = serve(operation(R"({"operation":"checkpoint","protocolVersion":2})",
                                            permitJson("," + kGuard)),
                                  authority);
  EXPECT_EQ(reply.error, "indeterminate");
  EXPECT_EQ(authority.leases, 1);
  EXPECT_EQ(authority.released, 1);

  ScriptedAuthority unguarded;
  serve(operation(R"({"operation":"checkpoint","protocolVersion":2})", permitJson()), unguarded);
  EXPECT_EQ(unguarded.leases, 0);
}

// The rotation a remote caller asks for must still match the rotations it
// saw, and the admission is asked again right before the display turns.
TEST_F(RemoteOperationModeTest, ARemoteRotationChecksTheRotationsTheCallerSaw) {
  const platform::sim::SimHome mac(home_.path().toStdString());
  ASSERT_TRUE(platform::sim::initMac(mac, {}));
  ASSERT_EQ(platform::sim::runCommand({"program", "install", "displayplacer", "/opt/homebrew/bin", "--home", mac.home()})
                .exit,
            0);
  const auto displays = platform::sim::readStateFile(mac.path("displays.json")).value()["displays"];
  const auto monitorRotation = [&] {
    return platform::sim::readStateFile(mac.path("displays.json")).value()["displays"][1]["rotation"];
  };
  const std::string first = displays[0]["uuid"];
  const std::string monitor = displays[1]["uuid"];
  const auto request = [&](int64_t monitorDegreesSeen) {
    return R"({"operation":"changeScreenRotation","protocolVersion":2,"rotationChange":{"action":"rotate",)"
           R"("displayUUID":")" + monitor + R"(","displayID":2,"degrees":90},"expectedRotation":{"machineID":")" +
           machineIdentity() + R"(","displays":[{"uuid":")" + first + R"(","number":1,"degrees":0},{"uuid":")" +
           monitor + R"(","number":2,"degrees":)" + std::to_string(monitorDegreesSeen) + "}]}}";
  };

  ScriptedAuthority stale;
  EXPECT_EQ(serve(operation(request(180)), stale).error, "indeterminate");
  EXPECT_EQ(monitorRotation(), 0);

  ScriptedAuthority current;
  const RPCResponse reply = serve(operation(request(0)), current);
  ASSERT_TRUE(reply.ok) << reply.error.value_or("");
  EXPECT_EQ(reply.rotation->displays[1].degrees, 90);
  EXPECT_EQ(monitorRotation(), 90);
  EXPECT_EQ(current.admissions, 3);  // at the door, before planning, and inside the native change
}

// A remote preview is committed at once and admitted three times: at the
// door, before the change and right before the commit.
TEST_F(RemoteOperationModeTest, ARemotePreviewIsCommittedAtOnceAndAdmittedBeforeItsCommit) {
  const platform::sim::SimHome mac(home_.path().toStdString());
  ASSERT_TRUE(platform::sim::initMac(mac, {}));
  const platform::sim::SimDisplays displays(mac);
  const platform::sim::SimRegistry registry(mac);
  const platform::sim::SimCoreDisplay coreDisplay(mac);
  platform::ManualClock clock(std::chrono::seconds(1'738'315'820));
  platform::sim::SimDisplayConfiguration configuration(mac, clock);
  std::vector<std::string> watchdogs;
  const DisplaySettingsPreviewFacilities facilities{
      {displays, {displays, registry, &coreDisplay}, [] { return std::string("MID"); },
       [] { return std::optional<std::string>(); }},
      configuration,
      DisplaySettingsPreviewStore{dataDirectory()},
      clock,
      [&](const std::string& token) -> Expected<void, QuorvaneError> {
        watchdogs.push_back(token);
        return {};
      },
      [](std::chrono::nanoseconds) {}};
  const auto monitor = [&] { return platform::sim::readStateFile(mac.path("displays.json")).value()["displays"][1]; };
  const std::string token = "3C1D7E55-0000-4000-8000-000000000001";
  const std::string request = R"({"operation":"previewDisplaySettings","protocolVersion":2,"token":")" + token +
                              R"(","settingsCommitImmediately":true,"expectedSettings":)" +
                              json::encode(DeskReconciliation::observations(
                                  *DisplaySettingsControl::inventory(facilities.reading))) +
                              R"(,"settingsChanges":[{"displayUUID":")" + monitor()["uuid"].get<std::string>() +
                              R"(","modeID":2}]})";

  ScriptedAuthority refusedAtCommit;
  refusedAtCommit.refusedFrom = 3;
  EXPECT_EQ(RemoteOperationMode::serve(operation(request), context_, refusedAtCommit, facilities).error, "forbidden");
  EXPECT_EQ(monitor()["currentMode"], 1);

  ScriptedAuthority admitting;
  const RPCResponse reply = RemoteOperationMode::serve(operation(request), context_, admitting, facilities);
  ASSERT_TRUE(reply.ok) << reply.error.value_or("");
  EXPECT_EQ(reply.settingsCommitted, true);
  EXPECT_EQ(admitting.admissions, 3);
  EXPECT_EQ(monitor()["currentMode"], 2);
  EXPECT_EQ(monitor()["permanent"]["mode"], 2);
  EXPECT_EQ(watchdogs, (std::vector<std::string>{token, token}));
}

}  // namespace
}  // namespace tw
