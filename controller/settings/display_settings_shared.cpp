// A shared-desk settings edit carried out on the coordinator Mac, and the
// store of the text-size preferences once they are in effect: in the shared
// desk's selected profile while a shared edit runs, else in
// "text-size-preferences.json".

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "controller/settings/display_settings_model.hpp"
#include "desk/desk_reconciliation.hpp"
#include "desk/desk_storage.hpp"
#include "platform/runtime/files/atomic_write.hpp"

namespace tw {

namespace {

constexpr const char* kInventoryIncomplete = "모든 Mac의 설정을 확인한 뒤 다시 시도해 주세요.";
constexpr const char* kUpdateEveryMac = "연결된 모든 Mac의 Tarnwick를 업데이트해 주세요.";
constexpr const char* kSettingsChanged = "시스템 설정이 변경되었습니다. 최신 상태에서 다시 선택해 주세요.";
constexpr const char* kDisplayGone = "설정할 화면의 연결이 변경되었습니다.";
constexpr mode_t kPreferencesFileMode = 0600;

std::optional<std::string> valueAt(const CanonicalTextMap<std::string>& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

QCoro::Task<bool> DisplaySettingsModel::executeShared(DeskEdit edit, ControlContext context) {
  DisplaySettingsOwner* owner = binding();
  if (!owner || owner->coordinatorAddress() || !edit.settings || executingSharedID) co_return false;
  const SharedSettingsEdit& settings = *edit.settings;
  const QPointer<DisplaySettingsModel> self(this);

  // The user's own unsaved draft, carried over the edit.
  const DisplayTextSizePreferences savedPreferences = preferences_;
  const DisplayTextSizePreferences savedCommitted = committed;
  const RoleDrafts savedRoleDrafts = roleDrafts_;
  const bool hadUserDraft = !submittingShared && hasUserDraft();
  executingSharedID = edit.id;
  sharedFinalized = false;

  const auto restoreDraft = [&] {
    if (!hadUserDraft) return;
    auto rebased = DeskReconciliation::merge(savedCommitted, savedPreferences, committed);
    if (rebased) {
      setPreferences(std::move(*rebased));
      setRoleDrafts(savedRoleDrafts);
    } else {
      setPreferences(savedPreferences);
      setRoleDrafts(savedRoleDrafts);
      setError(rebased.error().message);
    }
  };
  const auto reset = [&] {
    setPreferences(committed);
    setRoleDrafts({});
    executingSharedID.reset();
    sharedFinalized = false;
    restoreDraft();
    return false;
  };
  const auto fail = [&](std::string text) {
    setError(std::move(text));
    return reset();
  };

  deskStage("inventory-start");
  if (RemoteControlTaskScope::localOnly(context) && owner->hasRemoteNativeRequest()) {
    auto read = co_await remoteRefresh(PreferencePolicy(), context);
    if (!self) co_return false;
    if (!read) co_return fail(replyError(read.error()));
  } else {
    co_await refresh(true);
    if (!self) co_return false;
  }
  deskStage("inventory-complete");
  if (!sharedInventoryComplete) co_return fail(kInventoryIncomplete);

  const bool everyMacCan = co_await everyMacOffersSharedSettings(context);
  if (!self) co_return false;
  deskStage("capabilities-complete");
  if (!everyMacCan) co_return fail(kUpdateEveryMac);

  // The displays must be those the edit was made against.
  const auto current = DeskReconciliation::observations(inventories_);
  const bool sameDisplays =
      settings.observations.size() == current.size() &&
      std::all_of(settings.observations.begin(), settings.observations.end(),
                  [&](const auto& entry) { return current.contains(entry.first); });
  const auto dependencies = DeskReconciliation::dependencies(settings, inventories_);
  const bool unchanged = std::all_of(dependencies.begin(), dependencies.end(), [&](const std::string& screenID) {
    return valueAt(settings.observations, screenID) == valueAt(current, screenID);
  });
  if (!sameDisplays || !unchanged) co_return fail(kSettingsChanged);

  const auto profile = owner->committedProfile();
  const DisplayTextSizePreferences deskPreferences =
      profile && profile->textSizePreferences ? *profile->textSizePreferences : committed;
  auto merged = DeskReconciliation::merge(settings.base, settings.desired, deskPreferences);
  if (!merged) co_return fail(merged.error().message);
  setPreferences(std::move(*merged));
  setRoleDrafts(settings.roles);
  for (const auto& [screenID, change] : roleDrafts_) {
    const bool present = std::any_of(inventories_.begin(), inventories_.end(), [&](const auto& display) {
      return display.screenID == screenID && display.displayUUID == change.displayUUID;
    });
    if (!present) co_return fail(kDisplayGone);
  }

  deskStage("planning-start");
  co_await preview(settings.includeSizeChanges, true, context);
  if (!self) co_return false;
  deskStage("settings-complete");
  if (error_ || previewActive()) co_return reset();
  executingSharedID.reset();
  sharedFinalized = false;
  restoreDraft();
  co_return true;
}

QCoro::Task<bool> DisplaySettingsModel::everyMacOffersSharedSettings(ControlContext context) {
  std::set<std::string> addresses;
  for (const auto& [screenID, address] : routes) addresses.insert(address);
  std::vector<std::pair<std::string, RPCRequest>> hellos;
  for (const auto& address : addresses) hellos.emplace_back(address, RPCRequest{.operation = "hello"});
  const auto replies = co_await requests(std::move(hellos), std::move(context));
  const std::string capability(DeskReconciliation::capability);
  co_return std::all_of(replies.begin(), replies.end(), [&](const Reply& reply) {
    const auto& capabilities = reply.response ? reply.response->capabilities : std::nullopt;
    return capabilities && std::find(capabilities->begin(), capabilities->end(), capability) != capabilities->end();
  });
}

Expected<void, HelperFailure> DisplaySettingsModel::persist(const ControlContext& context) {
  DisplaySettingsOwner* owner = binding();
  const bool remote = RemoteControlTaskScope::localOnly(context);
  if (remote) {
    if (auto active = RemoteControlTaskScope::requireActive(context); !active) return Unexpected{active.error()};
    const auto admission = owner ? owner->remoteCommitAdmission() : nullptr;
    if (!owner || !RemoteControlTaskScope::matches(context, owner->remoteTransactionID()) || !admission) {
      return Unexpected{RemoteFailure::forbidden};
    }
    if (auto admitted = admission(); !admitted) return Unexpected{std::move(admitted.error())};
  }
  if (owner && owner->isSettingsClient()) return {};
  if (restoringConnection) return {};

  if (owner && executingSharedID) {
    // Not final on every Mac yet: the desk keeps its preferences until it is.
    if (!previewSteps.empty() && !sharedFinalized) return {};
    const DeskStorage store(owner->storage(), DeskStorage::defaultNotifier(), owner->clock());
    std::optional<DeskProfileTarget> target;
    DeskStorage::Admission check;
    // The command's own refusal is passed on as it is, not as the store's text.
    std::optional<HelperFailure> refused;
    if (remote) {
      target = owner->remoteProfileTarget();
      if (!target) return Unexpected{RemoteFailure::forbidden};
      check = [&refused, admission = owner->remoteCommitAdmission()]() -> DeskResult<void> {
        if (!admission) return {};
        auto admitted = admission();
        if (admitted) return {};
        refused = admitted.error();
        return Unexpected{DeskStoreError(DeskStoreError::Kind::admission, replyError(admitted.error()))};
      };
    }
    auto written = store.commitSettings(preferences_, executingSharedID, target, check);
    if (!written) {
      if (refused && written.error().kind == DeskStoreError::Kind::admission) return Unexpected{std::move(*refused)};
      return Unexpected{QuorvaneError(written.error().message)};
    }
    if (remote && *written) owner->setRemoteProfileTarget(**written);
    committed = preferences_;
    std::error_code failure;
    std::filesystem::remove(*file(), failure);
    if (failure) return Unexpected{QuorvaneError(failure.message())};
    return {};
  }

  const auto path = file();
  if (!path) return {};
  std::error_code failure;
  std::filesystem::create_directories(path->parent_path(), failure);
  if (failure) return Unexpected{QuorvaneError(failure.message())};
  auto written = platform::writeFileAtomically(path->string(), json::encode(preferences_), kPreferencesFileMode);
  if (!written) return Unexpected{QuorvaneError(written.error())};
  committed = preferences_;
  return {};
}

}  // namespace tw
