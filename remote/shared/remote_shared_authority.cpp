#include "remote/shared/remote_shared_authority.hpp"

#include <unistd.h>

#include <QString>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_text.hpp"
#include "bundle/app_bundle.hpp"
#include "contracts/shortcut_setting.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "desk/desk_storage.hpp"
#include "links/process_runner.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "remote/checks/control_publication_planning.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/shared/remote_shared_authority_store.hpp"
#include "remote/checks/control_shared_grant_check.hpp"
#include "remote/control/control_environment.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/shared/remote_shared_groups.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

namespace {

using Actions = std::set<std::string>;
using Grant = std::optional<ControlSharedGrant>;

constexpr const char* kMessage = "공유 책상 접근을 별도로 허용하시겠습니까?";
// The explanation, line by line; each line is looked up on its own, so that
// the alert reads in the Mac's language and, in Korean, exactly as written.
constexpr const char* kIntroduction =
    "이 기기에 공유값 조회와 다른 Mac에도 변경 게시를 각각 맡깁니다. 기본값은 허용 안 함입니다.";
constexpr const char* kProfileLine = "프로필: %@";
constexpr const char* kNoProfile = "공유 프로필 승인 불가";
constexpr const char* kScreensLine = "화면: %@";
constexpr const char* kShortcutFields = "단축키 필드: local, all, focus, arrows, reset, dismiss, dismissControlEscape";
constexpr const char* kPublication =
    "게시하면 이 책상을 가져가는 다른 Mac이 다음 동기화에서 변경을 받을 수 있습니다. 현재 목록에 없는 Mac과 나중에 "
    "연결하는 Mac도 포함됩니다.";
constexpr const char* kNativeEffects =
    "해상도·역할·회전·작업 화면 변경은 현재 프로필과 설치 공통 화면 기록에도 영향을 줄 수 있습니다. 이 Mac에서 "
    "바뀐 해상도·배치·화면 연결 기록을 앱이 나중에 저장하면 이 책상을 따르는 Mac도 받을 수 있습니다. 이후 관측·앱 "
    "재시작·프로필 선택 변경 뒤의 기록도 포함됩니다.";
constexpr const char* kWorkLine = "등록된 작업 화면: %@ (%@)";
constexpr const char* kQualificationLine = "자격 기록: %@";
constexpr const char* kWorkOnly = "이 작업 화면 하나와 위 물리 화면 집합만 승인합니다.";
constexpr const char* kReadBox = "%@ 공유값 조회";
constexpr const char* kPublicationBox = "%@ 변경을 다른 Mac에도 게시";
constexpr const char* kNote =
    "공유 편집의 조회와 게시를 각각 선택해 주세요. 직접 배치·크기 편집과 네이티브 화면 변경은 배치·크기·화면 기록 게시 "
    "세 가지를 각각 선택해야 합니다. 네이티브 동작도 별도로 선택해 주세요.";
constexpr const char* kInventoryBox = "설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)";
constexpr const char* kShortcutProfileName = "(단축키)";
constexpr const char* kRefuse = "허용 안 함";
constexpr const char* kAllow = "선택한 범위 허용";
constexpr size_t kMaximumLocalScreens = 64;

struct NativeChoice {
  const char* action;
  const char* label;
};
constexpr NativeChoice kNativeChoices[] = {
    {"setDisplay", "모드·주 화면·미러 변경"},
    {"setRotation", "회전·전체 회전 초기화"},
    {"setAgentMode", "등록한 작업 화면 생성"},
};

Unexpected<RemoteError> refused(RemoteFailure failure = RemoteFailure::forbidden) {
  return Unexpected{RemoteError(failure)};
}

RemoteError passedOn(const std::string& message) { return RemoteError(RemoteError::Platform{message}); }

int64_t nowSeconds(const platform::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow()).count();
}

std::optional<RemoteCapability> schemaCapability(std::string_view action) {
  const auto& schema = RemoteCommand::schema();
  const auto found = schema.find(action);
  if (found == schema.end()) return std::nullopt;
  return found->second.capability;
}

bool capabilityAllows(const RemoteCapabilitySet& caps, std::string_view action) {
  const auto capability = schemaCapability(action);
  return capability && caps.count(*capability) != 0;
}

bool wanted(const std::optional<Actions>& requested, std::string_view action) {
  return !requested || requested->count(std::string(action)) != 0;
}

template <class Set>
bool containsAll(const Set& set, const std::set<std::string_view>& wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](std::string_view item) { return set.count(std::string(item)); });
}

template <class Set>
std::vector<std::string> sorted(const Set& set) {
  std::vector<std::string> list(set.begin(), set.end());
  std::sort(list.begin(), list.end());
  return list;
}

// A consent is running in the control directory and its generation is a
// UUID: the text of that generation.
std::optional<std::string> activeConsentGeneration(const std::string& directory) {
  if (!RemoteLocalConsent::active(directory)) return std::nullopt;
  auto generation = RemoteLocalConsent::generation(directory);
  if (!generation || generation->size() != 36 || QUuid::fromString(QString::fromStdString(*generation)).isNull()) {
    return std::nullopt;
  }
  return generation;
}

const RemotePin* pinWithID(const RemoteConfiguration& configuration, const std::string& id) {
  for (const auto& pin : configuration.pins)
    if (pin.id() == id) return &pin;
  return nullptr;
}

Expected<std::string, RemoteError> ownHostID(const RemoteConfiguration& configuration) {
  const auto identity = configuration.identity();
  if (!identity) return Unexpected{identity.error()};
  return identity->id();
}

std::set<std::string> screenUUIDs(const Snapshot& snapshot) {
  std::set<std::string> uuids;
  for (const auto& screen : snapshot.localScreens) uuids.insert(screen.uuid);
  return uuids;
}

std::set<std::string> screenIDs(const Snapshot& snapshot) {
  std::set<std::string> ids;
  for (const auto& screen : snapshot.localScreens) ids.insert(screen.id());
  return ids;
}

// One check box of the alert and what a check of it approves.
struct ConsentBox {
  enum class Kind { read, publication, native };
  Kind kind;
  std::string key;
  std::string title;
};

std::string informativeText(const std::optional<DeskProfileTarget>& profile, const Snapshot& snapshot,
                            const std::optional<ControlWorkPublicationIdentity>& work) {
  std::string text = AppText::message(kIntroduction) + "\n\n" +
                     AppText::messageFormat(kProfileLine, {profile ? profile->name : AppText::message(kNoProfile)});
  std::string screens;
  for (size_t i = 0; i < snapshot.localScreens.size(); ++i) {
    const auto& screen = snapshot.localScreens[i];
    if (i > 0) screens += ", ";
    screens += screen.name + " (" + screen.id() + ")";
  }
  text += "\n" + AppText::messageFormat(kScreensLine, {screens});
  text += "\n" + AppText::message(kShortcutFields) + "\n\n" + AppText::message(kPublication);
  text += "\n\n" + AppText::message(kNativeEffects);
  if (work) {
    const std::string size = std::to_string(work->width) + "\u00D7" + std::to_string(work->height);
    text += "\n\n" + AppText::messageFormat(kWorkLine, {work->expectedWorkUUID, size}) + "\n" +
            AppText::messageFormat(kQualificationLine, {work->qualificationRevision}) + "\n" +
            AppText::message(kWorkOnly);
  }
  return text;
}

std::vector<ConsentBox> consentBoxes(const RemoteCapabilitySet& caps, const std::optional<Actions>& requested,
                                     bool hasProfile, bool hasShortcuts, bool hasWork) {
  const bool geometry =
      (caps.count(RemoteCapability::displayWrite) != 0 || caps.count(RemoteCapability::agentMode) != 0) &&
      (!requested || std::any_of(requested->begin(), requested->end(), [](const std::string& action) {
        return ControlPublicationPlan::geometryActions().count(action) != 0;
      }));
  std::vector<ConsentBox> boxes;
  for (const auto& group : RemoteSharedGroups::all()) {
    if (!(group.key == "shortcuts" ? hasShortcuts : hasProfile)) continue;
    const std::string label = AppText::message(std::string(group.label));
    if (capabilityAllows(caps, group.readAction) && wanted(requested, group.readAction)) {
      boxes.push_back({ConsentBox::Kind::read, std::string(group.key), AppText::messageFormat(kReadBox, {label})});
    }
    const bool writes = std::any_of(group.writeActions.begin(), group.writeActions.end(), [&](std::string_view action) {
      return capabilityAllows(caps, action) && wanted(requested, action);
    });
    if (writes || (geometry && (group.key == "layout" || group.key == "size"))) {
      boxes.push_back(
          {ConsentBox::Kind::publication, std::string(group.key), AppText::messageFormat(kPublicationBox, {label})});
    }
  }
  if (geometry && hasProfile) {
    boxes.push_back({ConsentBox::Kind::publication, "inventory", AppText::message(kInventoryBox)});
    for (const auto& choice : kNativeChoices) {
      if (!capabilityAllows(caps, choice.action) || !wanted(requested, choice.action)) continue;
      if (std::string_view(choice.action) == "setAgentMode" && !hasWork) continue;
      boxes.push_back({ConsentBox::Kind::native, choice.action,
                       AppText::message(choice.label) + " (" + choice.action + ")"});
    }
  }
  return boxes;
}

platform::Alert consentAlert(const std::vector<ConsentBox>& boxes, std::string informative) {
  platform::Alert alert;
  alert.message = AppText::message(kMessage);
  alert.informativeText = std::move(informative);
  alert.buttons = {AppText::message(kRefuse), AppText::message(kAllow)};
  for (const auto& box : boxes) alert.switches.push_back(box.title);
  alert.note = AppText::message(kNote);
  alert.returnButton = 0;
  alert.escapeButton = 0;
  // The boxes and the note, one row each, in a stack 500 points wide.
  const double views = static_cast<double>(boxes.size() + 1);
  alert.accessorySize = platform::AlertAccessorySize{500, 28 * views + 36};
  return alert;
}

// The actions the checked boxes approve: the natives, then each read group's
// actions that the capabilities reach, without writers of groups that are
// not published and without direct geometry unless all of it is published.
Actions approvedActions(const std::set<std::string>& reads, const std::set<std::string>& publications,
                        const std::set<std::string>& natives, const RemoteCapabilitySet& caps,
                        const std::optional<Actions>& requested) {
  Actions actions(natives.begin(), natives.end());
  const bool allGeometry = containsAll(publications, ControlPublicationPlan::geometryEffects());
  for (const auto& group : RemoteSharedGroups::all()) {
    if (reads.count(std::string(group.key)) == 0) continue;
    std::vector<std::string_view> groupActions = {group.readAction};
    groupActions.insert(groupActions.end(), group.writeActions.begin(), group.writeActions.end());
    for (const auto action : groupActions) {
      if (!capabilityAllows(caps, action)) continue;
      if (ControlSharedGrant::writers().count(action) != 0 && publications.count(std::string(group.key)) == 0) continue;
      if (ControlPublicationPlan::directGeometryActions().count(action) != 0 && !allGeometry) continue;
      actions.insert(std::string(action));
    }
  }
  if (requested) std::erase_if(actions, [&](const std::string& action) { return requested->count(action) == 0; });
  return actions;
}

RemoteSharedAuthorityStore storeOf(const RemoteSharedAuthority::Environment& environment) {
  return RemoteSharedAuthorityStore(environment.controlDirectory, RemoteKeychain::LockWait{environment.clock, {}});
}

template <class List>
bool listed(const List& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// An action whose group is not "shortcuts", or that has none, is bound to
// the scope's desk profile.
bool profileBound(std::string_view action) { return ControlSharedGrant::group(action) != "shortcuts"; }

// Whether `action` of the scope `scope` may be granted with the effective
// capabilities `caps` for the owner's profile.
bool admitted(std::string_view action, const RemoteSharedApprovalScope& scope, const RemoteCapabilitySet& caps,
              const RemoteSharedAuthority::Owner& owner) {
  if (!capabilityAllows(caps, action)) return false;
  if (profileBound(action) && owner.profileName != scope.profileName) return false;
  if (ControlPublicationPlan::nativeActions().count(action) != 0) {
    const bool geometry = std::all_of(ControlPublicationPlan::geometryEffects().begin(),
                                      ControlPublicationPlan::geometryEffects().end(),
                                      [&](std::string_view group) { return listed(scope.publications, group); });
    return geometry && (action != "setAgentMode" || scope.workIdentity.has_value());
  }
  if (ControlSharedGrant::writers().count(action) != 0) {
    const auto group = ControlSharedGrant::group(action);
    if (!group) return false;
    const auto readAction = RemoteSharedGroups::readAction(*group);
    return readAction && capabilityAllows(caps, *readAction);
  }
  return true;
}

std::optional<ControlWorkPublicationIdentity> registeredWork(const RemoteSharedAuthority::Environment& environment,
                                                              const std::string& hostID,
                                                              const RemoteConsoleScope& console,
                                                              const ControlWorkPublicationIdentity& identity,
                                                              std::optional<RemoteError>& failure) {
  const std::set<std::string> physical(identity.physicalDisplayUUIDs.begin(), identity.physicalDisplayUUIDs.end());
  auto registered = ControlWorkPublicationRegistration::read(hostID, console, physical, environment.registration);
  if (!registered) {
    failure = registered.error();
    return std::nullopt;
  }
  return std::move(*registered);
}

}  // namespace

RemoteSharedAuthority::Environment::Environment(ControlWorkPublicationRegistration::Environment registration)
    : currentConsole([] { return RemoteNativeConsole::current(); }),
      controlDirectory(ControlEnvironment::directory().string()),
      dataDirectory(tw::dataDirectory()),
      snapshot([] { return RemoteSharedAuthority::localSnapshot(AppBuildScope::helperURL(AppBundle::main())); }),
      showAlert([](const platform::Alert& alert, const platform::CancellationToken& cancel) {
        auto* application = platform::Application::current();
        if (application == nullptr) return platform::AlertResponse{};
        return application->runModalAlert(alert, cancel);
      }),
      effectiveUserID(::geteuid()),
      installationID([] { return RemoteSharedAuthority::installation(); }),
      registration(std::move(registration)) {}

Expected<void, RemoteError> RemoteSharedAuthority::Prepared::requireActions(const std::set<std::string>& actions) const {
  for (const auto& action : actions)
    if (std::find(scope.actions.begin(), scope.actions.end(), action) == scope.actions.end()) return refused();
  return {};
}

Expected<std::optional<RemoteSharedAuthority::Prepared>, RemoteError> RemoteSharedAuthority::prepare(
    const Environment& environment, const RemoteConfiguration& configuration, const std::string& deviceID,
    const RemoteCapabilitySet& caps, std::optional<int64_t> expiresAt,
    const std::optional<std::set<std::string>>& requestedActions, const platform::CancellationToken& cancel) {
  using Result = std::optional<Prepared>;
  const RemoteConsoleScope console = environment.currentConsole();
  if (!console.permitsGUI()) return refused();
  const auto generation = activeConsentGeneration(environment.controlDirectory);
  if (!generation) return refused();
  if (!configuration.enabled || !RemoteBytes::uuid(configuration.revision)) return refused();
  const RemotePin* pin = pinWithID(configuration, deviceID);
  if (pin == nullptr || pin->controlVersion != 1 || caps.empty() ||
      !std::includes(pin->caps.begin(), pin->caps.end(), caps.begin(), caps.end())) {
    return refused();
  }
  if (expiresAt && *expiresAt <= nowSeconds(*environment.clock)) return refused();
  constexpr RemoteCapability shared[] = {RemoteCapability::settingsRead, RemoteCapability::settingsWrite,
                                         RemoteCapability::displayRead, RemoteCapability::displayWrite,
                                         RemoteCapability::agentMode};
  if (std::none_of(std::begin(shared), std::end(shared), [&](auto capability) { return caps.count(capability); })) {
    return Result();
  }

  std::optional<DeskProfileTarget> profileTarget;
  if (auto captured = DeskStorage(environment.dataDirectory).captureSelectedProfileTarget()) {
    profileTarget = std::move(*captured);
  }
  std::optional<ShortcutSettingsSnapshot> shortcuts;
  if (auto read = ShortcutSettingsStore(environment.dataDirectory.string()).snapshot()) shortcuts = std::move(*read);
  const auto snapshot = environment.snapshot();
  if (!snapshot) return Unexpected{snapshot.error()};
  const std::string storage = ControlSharedGrantCheck::resolvedStorage(environment.dataDirectory).value_or("");

  const auto hostID = ownHostID(configuration);
  std::optional<ControlWorkPublicationIdentity> work;
  if (caps.count(RemoteCapability::agentMode) != 0 && hostID) {
    if (auto registered = ControlWorkPublicationRegistration::read(*hostID, console, screenUUIDs(*snapshot),
                                                                   environment.registration)) {
      work = std::move(*registered);
    }
  }

  const auto boxes = consentBoxes(caps, requestedActions, profileTarget.has_value(), shortcuts.has_value(),
                                  work.has_value());
  const bool asks = std::any_of(boxes.begin(), boxes.end(), [](const ConsentBox& box) {
    return box.kind != ConsentBox::Kind::publication;
  });
  if (!asks) return Result();
  const auto alert = consentAlert(boxes, informativeText(profileTarget, *snapshot, work));
  const auto response = environment.showAlert(alert, cancel);
  // Only a click on the second button approves; Return and Escape refuse.
  if (!response.answered(1)) return Result();

  std::set<std::string> reads;
  std::set<std::string> publications;
  std::set<std::string> natives;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (i >= response.switchStates.size() || !response.switchStates[i]) continue;
    auto& into = boxes[i].kind == ConsentBox::Kind::read          ? reads
                 : boxes[i].kind == ConsentBox::Kind::publication ? publications
                                                                  : natives;
    into.insert(boxes[i].key);
  }
  for (const auto& group : publications) {
    if (ControlPublicationPlan::geometryEffects().count(group) == 0 && reads.count(group) == 0) return refused();
  }
  if (!natives.empty() && !containsAll(publications, ControlPublicationPlan::geometryEffects())) return refused();
  if (reads.empty() && natives.empty()) return Result();

  if (!hostID) return Unexpected{hostID.error()};
  RemoteSharedApprovalScope scope;
  scope.approvalId = platform::crypto::newUuid(platform::crypto::LetterCase::lower);
  scope.sid = {"native", *hostID, deviceID, configuration.revision, std::nullopt};
  for (const auto capability : caps) scope.caps.emplace_back(rawValue(capability));
  std::sort(scope.caps.begin(), scope.caps.end());
  scope.installation = environment.installationID();
  scope.userID = environment.effectiveUserID;
  scope.consoleSessionID = console.sessionID;
  scope.consoleAuditID = console.auditID;
  scope.storage = storage;
  scope.profileName = profileTarget ? profileTarget->name : kShortcutProfileName;
  scope.actions = sorted(approvedActions(reads, publications, natives, caps, requestedActions));
  scope.reads = sorted(reads);
  scope.publications = sorted(publications);
  const bool touchesScreens =
      !natives.empty() || std::any_of(reads.begin(), reads.end(), [](const auto& g) { return g != "shortcuts"; });
  if (touchesScreens) scope.screens = sorted(screenIDs(*snapshot));
  if (reads.count("shortcuts") != 0) {
    for (const auto setting : ShortcutSettingInfo::allCases) scope.shortcutFields.emplace_back(ShortcutSettingInfo::rawValue(setting));
    std::sort(scope.shortcutFields.begin(), scope.shortcutFields.end());
  }
  scope.expiresAt = expiresAt;
  if (natives.count("setAgentMode") != 0) scope.workIdentity = work;
  if (auto valid = scope.validate(); !valid) return Unexpected{valid.error()};

  Prepared prepared{std::move(scope), console, *generation, std::move(profileTarget), std::nullopt};
  if (shortcuts) prepared.shortcutTarget = shortcuts->target;
  if (auto checked = requirePrepared(environment, prepared, configuration); !checked) {
    return Unexpected{checked.error()};
  }
  return Result(std::move(prepared));
}

Expected<void, RemoteError> RemoteSharedAuthority::requireDelegationPrepared(const Environment& environment,
                                                                             const Prepared& prepared,
                                                                             const RemoteConfiguration& configuration) {
  return requirePrepared(environment, prepared, configuration);
}

Expected<void, RemoteError> RemoteSharedAuthority::requirePreparedCheap(const Environment& environment,
                                                                        const Prepared& prepared,
                                                                        const RemoteConfiguration& configuration) {
  const auto& scope = prepared.scope;
  const int64_t now = nowSeconds(*environment.clock);
  if (configuration.hostCredential) {
    if (auto live = configuration.hostCredential->requireLive(now); !live) return live;
  }
  const RemoteConsoleScope console = environment.currentConsole();
  if (console != prepared.console || !console.permitsGUI()) return refused();
  if (scope.userID != environment.effectiveUserID || scope.installation != environment.installationID()) {
    return refused();
  }
  if (activeConsentGeneration(environment.controlDirectory) != prepared.consentGeneration) return refused();
  if (!configuration.enabled || configuration.revision != scope.sid.pairGeneration) return refused();
  const auto hostID = ownHostID(configuration);
  if (!hostID) return Unexpected{hostID.error()};
  if (*hostID != scope.sid.hostId) return refused();
  const RemotePin* pin = pinWithID(configuration, scope.sid.deviceId);
  if (pin == nullptr || pin->controlVersion != 1) return refused();
  for (const auto& name : scope.caps) {
    const auto capability = remoteCapabilityFromRawValue(name);
    if (!capability || pin->caps.count(*capability) == 0) return refused();
  }
  if (scope.expiresAt && now >= *scope.expiresAt) return refused();
  const auto tag = RemoteAuthority::tag(configuration);
  if (!tag) return Unexpected{tag.error()};
  if (!RemoteAuthority::matches(*tag, environment.controlDirectory)) return refused();
  return {};
}

Expected<void, RemoteError> RemoteSharedAuthority::requirePrepared(const Environment& environment,
                                                                   const Prepared& prepared,
                                                                   const RemoteConfiguration& configuration) {
  if (auto cheap = requirePreparedCheap(environment, prepared, configuration); !cheap) return cheap;
  const auto& scope = prepared.scope;
  const bool readsDesk =
      std::any_of(scope.reads.begin(), scope.reads.end(), [](const auto& group) { return group != "shortcuts"; });
  const bool native = std::any_of(scope.actions.begin(), scope.actions.end(), [](const auto& action) {
    return ControlPublicationPlan::nativeActions().count(action) != 0;
  });
  if (readsDesk || native) {
    if (!prepared.profileTarget) return refused();
    if (auto held = DeskStorage(scope.storage).requireProfileTarget(*prepared.profileTarget); !held) {
      return Unexpected{passedOn(held.error().message)};
    }
    const auto snapshot = environment.snapshot();
    if (!snapshot) return Unexpected{snapshot.error()};
    const std::set<std::string> screens(scope.screens.begin(), scope.screens.end());
    if (screenIDs(*snapshot) != screens) return refused(RemoteFailure::conflict);
  }
  if (std::find(scope.reads.begin(), scope.reads.end(), "shortcuts") != scope.reads.end()) {
    if (!prepared.shortcutTarget) return refused();
    if (auto held = ShortcutSettingsStore(scope.storage).requireTarget(*prepared.shortcutTarget); !held) {
      return Unexpected{passedOn(held.error().message)};
    }
  }
  if (scope.workIdentity) {
    const auto hostID = ownHostID(configuration);
    if (!hostID) return Unexpected{hostID.error()};
    const std::set<std::string> physical(scope.workIdentity->physicalDisplayUUIDs.begin(),
                                         scope.workIdentity->physicalDisplayUUIDs.end());
    const auto registered =
        ControlWorkPublicationRegistration::read(*hostID, prepared.console, physical, environment.registration);
    if (!registered) return Unexpected{registered.error()};
    if (*registered != *scope.workIdentity) return refused(RemoteFailure::conflict);
  }
  return requirePreparedCheap(environment, prepared, configuration);
}

Expected<Snapshot, RemoteError> RemoteSharedAuthority::localSnapshot(const std::filesystem::path& helper) {
  RPCRequest request;
  request.operation = "snapshot";
  std::string input;
  try {
    input = json::encode(request) + "\n";
  } catch (const json::EncodeError& e) {
    return Unexpected{RemoteError(RemoteError::Decoding{e.what()})};
  }
  const auto output = checkedProcess(helper.string(), {}, input, 15);
  if (!output) return Unexpected{passedOn(output.error().message)};
  auto response = json::decode<RPCResponse>(*output, DateForm::iso8601);
  if (!response) return Unexpected{RemoteError(RemoteError::Decoding{response.error()})};
  if (!response->ok || !response->snapshot) return refused(RemoteFailure::indeterminate);
  const Snapshot& snapshot = *response->snapshot;
  const auto& screens = snapshot.localScreens;
  const bool usable = !screens.empty() && screens.size() <= kMaximumLocalScreens &&
                      std::all_of(screens.begin(), screens.end(), [&](const Screen& screen) {
                        return screen.device == snapshot.deviceID && screen.isConnected();
                      }) &&
                      screenIDs(snapshot).size() == screens.size();
  if (!usable) return refused(RemoteFailure::indeterminate);
  return std::move(*response->snapshot);
}

std::string RemoteSharedAuthority::installation() {
  return AppBundle::at(AppBuildScope::rootURL()).identifier().value_or(std::string(AppBuildScope::productionID));
}

Expected<void, RemoteError> RemoteSharedAuthority::publishNative(const Environment& environment,
                                                                 const Prepared& prepared,
                                                                 const RemoteConfiguration& configuration) {
  if (auto checked = requirePrepared(environment, prepared, configuration); !checked) return checked;
  if (prepared.scope.sid.kind != "native" || prepared.scope.expiresAt) return refused();
  const RemoteSharedAuthorityMarker marker{1, prepared.scope, std::nullopt};
  return storeOf(environment).publish(marker, [&] { return requirePrepared(environment, prepared, configuration); });
}

Expected<void, RemoteError> RemoteSharedAuthority::publishDelegation(const Environment& environment,
                                                                     const Prepared& prepared,
                                                                     const RemoteConfiguration& configuration,
                                                                     const std::string& issuanceID, int64_t expiresAt,
                                                                     const RemoteAdmission& finalAdmission) {
  if (auto decoded = RemoteBytes::decode(issuanceID, 32); !decoded) return Unexpected{decoded.error()};
  const auto admission = [&]() -> Expected<void, RemoteError> {
    if (auto checked = requirePrepared(environment, prepared, configuration); !checked) return checked;
    return admit(finalAdmission);
  };
  if (auto admitted = admission(); !admitted) return admitted;
  if (prepared.scope.expiresAt != expiresAt || expiresAt <= nowSeconds(*environment.clock)) return refused();

  RemoteSharedAuthorityMarker marker{1, prepared.scope, std::nullopt};
  marker.scope.sid.kind = "a1";
  marker.scope.sid.issuanceId = issuanceID;
  marker.issuance =
      RemoteSharedIssuanceRecord{1, marker.scope.sid, marker.scope.caps, expiresAt, marker.scope.approvalId};
  return storeOf(environment).publish(marker, admission);
}

Expected<void, RemoteError> RemoteSharedAuthority::retireAll(const Environment& environment) {
  return storeOf(environment).retireAll();
}

Expected<std::optional<ControlSharedGrant>, RemoteError> RemoteSharedAuthority::resolve(
    const Environment& environment, const RemoteActorProof& proof, const RemoteExecutionContext& context,
    const RemoteCommand& command, const RemoteConfiguration& configuration, const Owner& owner) {
  const std::string& action = command.action;
  const bool capabilities = action == "capabilities";
  if (!capabilities && !ControlSharedGrant::group(action) && !ControlPublicationPlanning::requiresApproval(command)) {
    return Grant();
  }
  const int64_t now = nowSeconds(*environment.clock);
  if (proof.deviceID != context.peer || now >= proof.expiresAt) return Grant();
  const auto generation = RemoteLocalConsent::generation(environment.controlDirectory);
  if (!context.consentGeneration || !generation || *generation != *context.consentGeneration) return Grant();
  if (!configuration.enabled) return Grant();
  const RemotePin* pin = pinWithID(configuration, proof.deviceID);
  if (pin == nullptr || pin->controlVersion != 1) return Grant();

  const auto identity = configuration.identity();
  if (!identity) return Unexpected{identity.error()};
  const RemoteSharedSelector selector{std::string(rawValue(proof.kind)), identity->id(), proof.deviceID,
                                      configuration.revision, proof.issuanceID};
  const auto evidence = storeOf(environment).evidence(selector);
  if (!evidence) return Unexpected{evidence.error()};
  if (!*evidence) return Grant();
  const RemoteSharedApprovalScope& scope = (*evidence)->marker.scope;

  RemoteCapabilitySet caps;
  for (const auto capability : pin->caps) {
    if (proof.caps.count(capability) != 0 && listed(scope.caps, rawValue(capability))) caps.insert(capability);
  }
  if (scope.installation != environment.installationID() || scope.userID != environment.effectiveUserID) {
    return Grant();
  }
  if (environment.currentConsole() != context.scope || !context.scope.permitsGUI()) return Grant();
  if (scope.consoleSessionID != context.scope.sessionID || scope.consoleAuditID != context.scope.auditID) {
    return Grant();
  }
  if (ControlSharedGrantCheck::resolvedStorage(owner.storage) != scope.storage) return Grant();
  if (owner.coordinatorAddress) return Grant();
  if (scope.expiresAt && now >= *scope.expiresAt) return Grant();

  std::set<std::string> admittedActions;
  for (const auto& candidate : scope.actions)
    if (admitted(candidate, scope, caps, owner)) admittedActions.insert(candidate);
  std::set<std::string> actions;
  if (capabilities) {
    actions = admittedActions;
  } else {
    if (admittedActions.count(action) == 0) return Grant();
    actions = {action};
    if (ControlSharedGrant::writers().count(action) != 0) {
      if (const auto group = ControlSharedGrant::group(action)) {
        if (const auto readAction = RemoteSharedGroups::readAction(*group)) actions.insert(std::string(*readAction));
      }
    }
  }

  std::set<std::string> groups;
  for (const auto& granted : actions)
    if (const auto group = ControlSharedGrant::group(granted)) groups.insert(std::string(*group));
  const bool geometry = std::any_of(actions.begin(), actions.end(), [](const std::string& granted) {
    return ControlPublicationPlan::geometryActions().count(granted) != 0;
  });
  std::set<std::string> eligibleReads;
  for (const auto& group : scope.reads) {
    const auto readAction = RemoteSharedGroups::readAction(group);
    if (readAction && capabilityAllows(caps, *readAction)) eligibleReads.insert(group);
  }
  std::set<std::string> reads;
  std::set<std::string> publications;
  if (geometry) {
    reads = eligibleReads;
    publications.insert(scope.publications.begin(), scope.publications.end());
  } else {
    for (const auto& group : groups) {
      if (eligibleReads.count(group) != 0) reads.insert(group);
      if (listed(scope.publications, group)) publications.insert(group);
    }
  }

  const bool agentMode = actions.count("setAgentMode") != 0;
  if (agentMode && scope.workIdentity) {
    std::optional<RemoteError> failure;
    const auto registered = registeredWork(environment, selector.hostId, context.scope, *scope.workIdentity, failure);
    if (failure) return Unexpected{*failure};
    if (registered != scope.workIdentity) return Grant();
  }

  const bool beyondShortcuts =
      std::any_of(groups.begin(), groups.end(), [](const std::string& group) { return group != "shortcuts"; });
  ControlSharedGrant grant;
  grant.actorID = context.authorizationID;
  grant.consentGeneration = *context.consentGeneration;
  grant.storage = scope.storage;
  grant.profileName = scope.profileName;
  grant.actions = actions;
  grant.reads = reads;
  grant.publications = publications;
  if (geometry || beyondShortcuts) grant.screens.insert(scope.screens.begin(), scope.screens.end());
  if (groups.count("shortcuts") != 0) grant.shortcutFields.insert(scope.shortcutFields.begin(), scope.shortcutFields.end());
  if (reads.count("shortcuts") != 0) {
    grant.shortcutReadFields.insert(scope.shortcutFields.begin(), scope.shortcutFields.end());
  }
  grant.expiresAt = scope.expiresAt;
  grant.authorityRecordID = scope.approvalId;
  grant.authorityRecordDigest = (*evidence)->digest;
  if (agentMode) grant.workIdentity = scope.workIdentity;
  return Grant(std::move(grant));
}

bool RemoteSharedAuthority::current(const Environment& environment, const ControlSharedGrant& grant,
                                    const RemoteConfiguration& configuration, const Owner& owner,
                                    const RemoteExecutionContext& context) {
  if (!grant.authorityRecordID || !grant.authorityRecordDigest) return false;
  if (environment.currentConsole() != context.scope || !context.scope.permitsGUI()) return false;
  // Both absent counts as equal; a resolved grant always carries one.
  if (RemoteLocalConsent::generation(environment.controlDirectory) != context.consentGeneration) return false;
  const auto tag = RemoteAuthority::tag(configuration);
  if (!tag || !RemoteAuthority::matches(*tag, environment.controlDirectory) || !configuration.enabled) return false;

  const std::string& approvalId = *grant.authorityRecordID;
  if (!RemoteBytes::uuid(approvalId)) return false;
  const std::string path = environment.controlDirectory + "/" + std::string(RemoteSharedAuthorityStore::folderName) +
                           "/" + approvalId + ".json";
  const auto bytes = RemotePrivateFile::read(path, {1, RemoteSharedAuthorityStore::maximumFileBytes});
  if (!bytes) return false;
  const auto digest = RemoteBytes::id({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
  if (digest != *grant.authorityRecordDigest) return false;
  const auto marker = json::decode<RemoteSharedAuthorityMarker>(*bytes);
  if (!marker || !marker->validate()) return false;
  const RemoteSharedApprovalScope& scope = marker->scope;

  const auto identity = configuration.identity();
  if (!identity || scope.sid.pairGeneration != configuration.revision || scope.sid.hostId != identity->id() ||
      scope.sid.deviceId != context.peer) {
    return false;
  }
  for (const auto& action : grant.actions)
    if (!listed(scope.actions, action)) return false;
  if (scope.expiresAt && nowSeconds(*environment.clock) >= *scope.expiresAt) return false;
  if (ControlSharedGrantCheck::resolvedStorage(owner.storage) != scope.storage) return false;
  const bool bound = std::any_of(grant.actions.begin(), grant.actions.end(),
                                 [](const std::string& action) { return profileBound(action); });
  if (bound && owner.profileName != scope.profileName) return false;
  if (owner.coordinatorAddress) return false;

  const auto evidence = storeOf(environment).evidence(scope.sid);
  if (!evidence || !*evidence || (*evidence)->marker != *marker || (*evidence)->digest != digest) return false;
  if (!grant.workIdentity) return true;
  std::optional<RemoteError> failure;
  const auto registered = registeredWork(environment, scope.sid.hostId, context.scope, *grant.workIdentity, failure);
  return !failure && registered == grant.workIdentity;
}

}  // namespace tw
