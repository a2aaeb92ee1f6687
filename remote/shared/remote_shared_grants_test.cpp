#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/shared/remote_shared_authority.hpp"
#include "remote/shared/remote_shared_authority_store.hpp"
#include "remote/shared/testing_shared_approval.hpp"

namespace tw::testing {
namespace shared_grants_test {
namespace {

namespace fs = std::filesystem;
using Caps = RemoteCapabilitySet;
using Prepared = RemoteSharedAuthority::Prepared;

constexpr const char* kIssuance = "CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg";
const std::vector<std::string> kEveryDeskBox = {
    "화면 이름 공유값 조회",
    "화면 이름 변경을 다른 Mac에도 게시",
    "화면 배치 공유값 조회",
    "화면 배치 변경을 다른 Mac에도 게시",
    "글자 및 화면 크기 공유값 조회",
    "글자 및 화면 크기 변경을 다른 Mac에도 게시",
    "공유 단축키 공유값 조회",
    "공유 단축키 변경을 다른 Mac에도 게시",
    "설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)",
};
const Caps kDeskCaps = {RemoteCapability::settingsRead, RemoteCapability::settingsWrite,
                        RemoteCapability::displayRead, RemoteCapability::displayWrite};

class SharedGrants : public SharedApprovalMac {
 public:
  // An approval of every desk group, read and published, for `caps`.
  Prepared approved(Caps caps = kDeskCaps, std::optional<int64_t> expiresAt = std::nullopt) {
    answerWith("선택한 범위 허용", kEveryDeskBox);
    auto prepared = prepare(caps, std::nullopt, expiresAt);
    EXPECT_TRUE(prepared && *prepared) << (prepared ? "absent" : prepared.error().description());
    return prepared && *prepared ? **prepared : Prepared{};
  }

  RemoteActorProof proof(RemoteActorProof::Kind kind = RemoteActorProof::Kind::native, Caps caps = kDeskCaps) {
    RemoteActorProof proof;
    proof.kind = kind;
    proof.deviceID = device();
    if (kind == RemoteActorProof::Kind::a1) proof.issuanceID = kIssuance;
    proof.caps = std::move(caps);
    proof.expiresAt = kApprovalNow + 60;
    return proof;
  }
  RemoteExecutionContext context() {
    RemoteExecutionContext context;
    context.peer = device();
    context.scope = console_;
    context.authorizationID = "actor-1";
    context.consentGeneration = RemoteLocalConsent::generation(control());
    return context;
  }
  RemoteSharedAuthority::Owner owner() { return {data(), "P", std::nullopt}; }
  static RemoteCommand command(const std::string& action) {
    const bool mutation = RemoteCommand::schema().at(action).mutation;
    return {action, {}, mutation ? std::optional<std::string>("op-1") : std::nullopt, mutation};
  }

  Expected<std::optional<ControlSharedGrant>, RemoteError> resolve(const std::string& action,
                                                                  RemoteActorProof withProof,
                                                                  RemoteExecutionContext inContext) {
    return RemoteSharedAuthority::resolve(environment(), withProof, inContext, command(action), configuration_,
                                          owner_);
  }
  std::optional<ControlSharedGrant> grantFor(const std::string& action) {
    auto resolved = resolve(action, proof(), context());
    EXPECT_TRUE(resolved) << resolved.error();
    return resolved ? *resolved : std::nullopt;
  }
  bool current(const ControlSharedGrant& grant) {
    return RemoteSharedAuthority::current(environment(), grant, configuration_, owner_, context());
  }

  // Counts the checks of the prepared approval: each reads the console.
  int consoleReads() const { return consoleReads_; }
  RemoteSharedAuthority::Environment environment() {
    auto environment = SharedApprovalMac::environment();
    environment.currentConsole = [this] {
      ++consoleReads_;
      return console_;
    };
    return environment;
  }

  RemoteSharedAuthority::Owner owner_{data(), "P", std::nullopt};
  int consoleReads_ = 0;
};

TEST_F(SharedGrants, PublicationsRefuseApprovalsThatDoNotFitThem) {
  const auto ending = approved(kDeskCaps, kApprovalNow + 600);
  EXPECT_EQ(RemoteSharedAuthority::publishNative(environment(), ending, configuration_).error(),
            RemoteFailure::forbidden);
  const auto delegate = [&](const std::string& issuance, int64_t expiresAt) {
    return RemoteSharedAuthority::publishDelegation(environment(), ending, configuration_, issuance, expiresAt,
                                                    nullptr);
  };
  EXPECT_EQ(delegate(kIssuance, kApprovalNow + 601).error(), RemoteFailure::forbidden);

  consoleReads_ = 0;
  const std::string shortIssuance = "CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICA";  // 31 bytes
  EXPECT_EQ(delegate(shortIssuance, kApprovalNow + 600).error(), RemoteFailure::protocolError);
  EXPECT_EQ(consoleReads(), 0);
  EXPECT_FALSE(fs::exists(fs::path(control()) / "shared-authority"));
}

TEST_F(SharedGrants, EachPublicationStoresItsMarkerUnderTheApprovalsCheck) {
  const auto native = approved();
  consoleReads_ = 0;
  ASSERT_TRUE(RemoteSharedAuthority::publishNative(environment(), native, configuration_));
  EXPECT_GT(consoleReads(), 2);  // before, and under the lock before each file is put in place
  const RemoteSharedAuthorityStore store(control());
  const auto stored = store.evidence(native.scope.sid).value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->marker, (RemoteSharedAuthorityMarker{1, native.scope, std::nullopt}));

  const auto delegated = approved(kDeskCaps, kApprovalNow + 600);
  int finalAdmissions = 0;
  const auto finalAdmission = [&]() -> Expected<void, RemoteError> {
    ++finalAdmissions;
    return {};
  };
  ASSERT_TRUE(RemoteSharedAuthority::publishDelegation(environment(), delegated, configuration_, kIssuance,
                                                       kApprovalNow + 600, finalAdmission));
  EXPECT_GT(finalAdmissions, 2);
  auto sid = delegated.scope.sid;
  sid.kind = "a1";
  sid.issuanceId = kIssuance;
  const auto found = store.evidence(sid).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->marker.scope.sid, sid);
  EXPECT_EQ(found->marker.issuance,
            (RemoteSharedIssuanceRecord{1, sid, delegated.scope.caps, kApprovalNow + 600, delegated.scope.approvalId}));

  // A delegation marker answers only its own issuance's proof.
  EXPECT_TRUE(resolve("layout", proof(RemoteActorProof::Kind::a1), context()).value());
  ASSERT_TRUE(RemoteSharedAuthority::retireAll(environment()));
  EXPECT_FALSE(resolve("layout", proof(RemoteActorProof::Kind::a1), context()).value());
  EXPECT_FALSE(store.evidence(native.scope.sid).value());
}

TEST_F(SharedGrants, ADelegationIsNotFoundByTheControllersOwnProof) {
  const auto delegated = approved(kDeskCaps, kApprovalNow + 600);
  ASSERT_TRUE(RemoteSharedAuthority::publishDelegation(environment(), delegated, configuration_, kIssuance,
                                                       kApprovalNow + 600, nullptr));
  EXPECT_TRUE(resolve("layout", proof(RemoteActorProof::Kind::a1), context()).value());
  EXPECT_FALSE(resolve("layout", proof(RemoteActorProof::Kind::native), context()).value());
}

TEST_F(SharedGrants, AnActionOutsideTheDeskResolvesWithoutTheStore) {
  ASSERT_TRUE(RemoteSharedAuthority::publishNative(environment(), approved(), configuration_));
  fs::permissions(fs::path(control()) / "shared-authority", fs::perms::owner_all | fs::perms::group_read |
                                                                 fs::perms::group_exec | fs::perms::others_read |
                                                                 fs::perms::others_exec,
                  fs::perm_options::replace);
  const auto status = resolve("status", proof(), context());
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(*status);
  EXPECT_EQ(resolve("layout", proof(), context()).error(), RemoteFailure::storage);
}

TEST_F(SharedGrants, TheGrantGivesOneRequestWhatItsActionNeeds) {
  ASSERT_TRUE(RemoteSharedAuthority::publishNative(environment(), approved(), configuration_));
  const auto all = grantFor("capabilities");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->actions, (std::set<std::string>{"displayNames", "layout", "setDisplayName", "setIndividualSize",
                                                 "setLayout", "setShortcuts", "setTextSize", "shortcuts",
                                                 "textSize"}));
  const auto none = resolve("capabilities", proof(RemoteActorProof::Kind::native, {RemoteCapability::powerRead}),
                            context());
  ASSERT_TRUE(none && *none);
  EXPECT_TRUE((*none)->actions.empty());

  const auto rename = grantFor("setDisplayName");
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->actions, (std::set<std::string>{"displayNames", "setDisplayName"}));
  EXPECT_EQ(rename->reads, (std::set<std::string>{"names"}));
  EXPECT_EQ(rename->publications, (std::set<std::string>{"names"}));
  EXPECT_EQ(rename->screens, (std::set<std::string>{"d1/U1", "d1/U2"}));
  EXPECT_TRUE(rename->shortcutReadFields.empty());
  EXPECT_EQ(rename->actorID, "actor-1");
  const auto evidence = RemoteSharedAuthorityStore(control()).evidence(
      RemoteSharedSelector{"native", configuration_.identity().value().id(), device(), configuration_.revision,
                           std::nullopt});
  ASSERT_TRUE(evidence && *evidence);
  EXPECT_EQ(rename->authorityRecordID, (*evidence)->marker.scope.approvalId);
  EXPECT_EQ(rename->authorityRecordDigest, (*evidence)->digest);
  const auto withoutRead = resolve(
      "setDisplayName", proof(RemoteActorProof::Kind::native, {RemoteCapability::settingsWrite}), context());
  ASSERT_TRUE(withoutRead);
  EXPECT_FALSE(*withoutRead);

  const auto shortcuts = grantFor("shortcuts");
  ASSERT_TRUE(shortcuts);
  EXPECT_TRUE(shortcuts->screens.empty());
  EXPECT_EQ(shortcuts->shortcutReadFields.size(), 7u);
  EXPECT_EQ(shortcuts->shortcutFields.size(), 7u);

  const auto layout = grantFor("setLayout");
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->publications, (std::set<std::string>{"inventory", "layout", "names", "shortcuts", "size"}));
  EXPECT_TRUE(current(*layout));
}

TEST_F(SharedGrants, NoGrantWhenTheRequestOrThisMacDiffersFromTheApproval) {
  const auto ending = approved(kDeskCaps, kApprovalNow + 600);
  auto scopeWithoutEnd = approved();
  ASSERT_TRUE(RemoteSharedAuthority::publishNative(environment(), scopeWithoutEnd, configuration_));
  using Change = std::function<void(SharedGrants&, RemoteActorProof&, RemoteExecutionContext&)>;
  const std::pair<const char*, Change> cases[] = {
      {"proof of another device", [](auto&, auto& p, auto&) { p.deviceID = identityOf(9, 10).id(); }},
      {"proof expired", [](auto&, auto& p, auto&) { p.expiresAt = kApprovalNow; }},
      {"older consent generation",
       [](auto&, auto&, auto& c) { c.consentGeneration = "3F2504E0-4F89-41D3-9A0C-0305E82C3301"; }},
      {"control version 2", [](auto& t, auto&, auto&) { t.configuration_.pins.front().controlVersion = 2; }},
      {"another console", [](auto& t, auto&, auto&) { t.console_.sessionID = "session-2"; }},
      {"another storage", [](auto& t, auto&, auto&) { t.owner_.storage = t.root(); }},
      {"another profile", [](auto& t, auto&, auto&) { t.owner_.profileName = "Other"; }},
      {"a coordinator elsewhere", [](auto& t, auto&, auto&) { t.owner_.coordinatorAddress = "laptop.local"; }},
  };
  for (const auto& [name, change] : cases) {
    const auto savedConfiguration = configuration_;
    const auto savedConsole = console_;
    const auto savedOwner = owner_;
    auto withProof = proof();
    auto inContext = context();
    change(*this, withProof, inContext);
    const auto resolved = resolve("setLayout", withProof, inContext);
    ASSERT_TRUE(resolved) << name << " " << resolved.error();
    EXPECT_FALSE(*resolved) << name;
    configuration_ = savedConfiguration;
    console_ = savedConsole;
    owner_ = savedOwner;
  }
  ASSERT_TRUE(grantFor("setLayout"));

  // A marker whose end has come.
  ASSERT_TRUE(RemoteSharedAuthority::publishDelegation(environment(), ending, configuration_, kIssuance,
                                                       kApprovalNow + 600, nullptr));
  EXPECT_TRUE(resolve("layout", proof(RemoteActorProof::Kind::a1), context()).value());
  clock_.advance(std::chrono::seconds(600));
  auto late = proof(RemoteActorProof::Kind::a1);
  late.expiresAt = kApprovalNow + 3600;
  EXPECT_FALSE(resolve("layout", late, context()).value());
}

TEST_F(SharedGrants, AGrantStaysCurrentOnlyWhileItsMarkerAndDeskStay) {
  ASSERT_TRUE(RemoteSharedAuthority::publishNative(environment(), approved(), configuration_));
  const auto layout = grantFor("setLayout").value();
  const auto shortcuts = grantFor("setShortcuts").value();
  EXPECT_TRUE(current(layout));
  EXPECT_TRUE(current(shortcuts));

  owner_.profileName = "Other";
  EXPECT_FALSE(current(layout));
  EXPECT_TRUE(current(shortcuts));
  owner_.profileName = "P";

  owner_.coordinatorAddress = "laptop.local";
  EXPECT_FALSE(current(shortcuts));
  owner_.coordinatorAddress.reset();

  auto local = shortcuts;
  local.authorityRecordID.reset();
  local.authorityRecordDigest.reset();
  EXPECT_FALSE(current(local));

  const fs::path marker = fs::path(control()) / "shared-authority" / (*layout.authorityRecordID + ".json");
  ::chmod(marker.c_str(), 0644);
  EXPECT_FALSE(current(layout));
  ::chmod(marker.c_str(), 0600);
  EXPECT_TRUE(current(layout));

  // A context bound to a generation whose file is gone.
  const auto bound = context();
  fs::remove(fs::path(control()) / RemoteLocalConsent::generationName);
  EXPECT_FALSE(RemoteSharedAuthority::current(environment(), layout, configuration_, owner_, bound));
  startConsent();

  // Superseded by a later approval for the same controller.
  const auto fresh = context();
  EXPECT_TRUE(RemoteSharedAuthority::current(environment(), layout, configuration_, owner_, fresh));
  ASSERT_TRUE(RemoteSharedAuthority::publishNative(environment(), approved(), configuration_));
  EXPECT_FALSE(RemoteSharedAuthority::current(environment(), layout, configuration_, owner_, fresh));
}

TEST_F(SharedGrants, AgentModeIsGrantedOnlyForTheWorkDisplayItWasApprovedFor) {
  registerWorkDisplay();
  const Caps caps = {RemoteCapability::displayWrite, RemoteCapability::agentMode};
  answerWith("선택한 범위 허용", {"화면 배치 변경을 다른 Mac에도 게시", "글자 및 화면 크기 변경을 다른 Mac에도 게시",
                                 "설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)",
                                 "등록한 작업 화면 생성 (setAgentMode)"});
  const auto prepared = prepare(caps);
  ASSERT_TRUE(prepared && *prepared) << (prepared ? "absent" : prepared.error().description());
  EXPECT_EQ((*prepared)->scope.actions, (std::vector<std::string>{"setAgentMode"}));
  ASSERT_TRUE((*prepared)->scope.workIdentity);
  ASSERT_TRUE(RemoteSharedAuthority::publishNative(environment(), **prepared, configuration_));

  auto turnOn = command("setAgentMode");
  turnOn.arguments["enabled"] = true;
  const auto resolveOn = [&] {
    return RemoteSharedAuthority::resolve(environment(), proof(RemoteActorProof::Kind::native, caps), context(),
                                          turnOn, configuration_, owner_);
  };
  const auto grant = resolveOn();
  ASSERT_TRUE(grant && *grant) << (grant ? "absent" : grant.error().description());
  EXPECT_EQ((*grant)->actions, (std::set<std::string>{"setAgentMode"}));
  EXPECT_EQ((*grant)->workIdentity, (*prepared)->scope.workIdentity);
  EXPECT_TRUE(current(**grant));

  // The registration read again describes another work display.
  workProfile_.width = 2560;
  workProfile_.height = 1440;
  const auto changed = resolveOn();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_FALSE(*changed);
  EXPECT_FALSE(current(**grant));
}

}  // namespace
}  // namespace shared_grants_test
}  // namespace tw::testing
