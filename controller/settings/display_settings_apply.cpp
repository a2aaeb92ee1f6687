// The way the display panel's edits leave it: the draft captured as a shared
// settings edit, written to the pending file, handed to the coordinator Mac
// (this Mac when none is set) and followed until it ends, for at most 110 s.
// Before the edit is stored a failure drops the draft; once it is stored the
// edit and the draft stay until a later follow-up settles them, since the
// coordinator may hold the edit.

#include <chrono>

#include "controller/settings/display_settings_model.hpp"
#include "desk/desk_reconciliation.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "rpc/operation_names.hpp"

namespace tw {

namespace {

constexpr const char* kUpdateCoordinator = "배치를 공유하는 Mac의 앱을 업데이트해 주세요.";
constexpr const char* kResultLater = "연결되면 설정 적용 결과를 확인합니다.";
constexpr const char* kSettingsFollowUpCancelled = "설정 적용 확인이 취소되었습니다.";
constexpr auto kSettingsPollInterval = std::chrono::nanoseconds(300'000'000);
constexpr auto kSettingsFollowUpLimit = std::chrono::duration<double>(110.0);
// The pending edit holds the desk's screens and names.
constexpr mode_t kPendingFileMode = 0600;

// The record as the pending file holds it, or why it cannot be written.
Expected<std::string, std::string> encodedRecord(const PendingShared& record) {
  try {
    return json::encode(record);
  } catch (const json::EncodeError& failure) {
    return Unexpected{std::string(failure.what())};
  } catch (const json::Json::exception& failure) {
    return Unexpected{std::string(failure.what())};
  }
}

}  // namespace

QCoro::Task<> DisplaySettingsModel::applyImmediately(bool includeSizeChanges,
                                                     platform::CancellationToken cancellation) {
  DisplaySettingsOwner* owner = binding();
  if (!owner || !canChange() || pendingShared) co_return;
  const QPointer<DisplaySettingsModel> self(this);
  followUpCancellation = cancellation;

  // The draft as it stands now; later edits of it travel with a later call.
  SharedSettingsEdit settings;
  settings.base = committed;
  settings.desired = preferences_;
  settings.roles = roleDrafts_;
  settings.observations = DeskReconciliation::observations(inventories_);
  settings.includeSizeChanges = includeSizeChanges;
  submittingShared = true;

  // The draft is dropped only while nothing is stored: once the edit is
  // pending, the coordinator may hold it.
  const auto fail = [this](std::string text) {
    setError(std::move(text));
    if (!pendingShared) {
      setPreferences(committed);
      setRoleDrafts({});
      if (DisplaySettingsOwner* current = binding()) current->finishResolutionPreview(false);
    }
    submittingShared = false;
  };

  const ControlContext context;
  const auto synchronized = co_await owner->synchronizeDesk(context);
  if (!self) co_return;
  if (!synchronized) {
    fail(replyError(synchronized.error()));
    co_return;
  }
  owner = binding();
  if (!owner) {
    submittingShared = false;
    co_return;
  }
  if (!owner->sharedCapabilities().contains(std::string(DeskReconciliation::capability))) {
    fail(kUpdateCoordinator);
    co_return;
  }

  DeskEdit edit;
  edit.id = platform::crypto::newUuid();
  edit.baseRevision = owner->sharedRevision().value_or("empty");
  edit.screens = owner->screens();
  edit.aliases = CanonicalTextMap<std::string>(owner->aliases().begin(), owner->aliases().end());
  edit.intent = "settings";
  edit.settings = std::move(settings);
  const PendingShared record{owner->coordinatorAddress().value_or(""), std::move(edit)};

  const auto bytes = encodedRecord(record);
  if (!bytes) {
    fail(bytes.error());
    co_return;
  }
  if (auto written = platform::writeFileAtomically(pendingFile()->string(), *bytes, kPendingFileMode); !written) {
    fail(written.error());
    co_return;
  }
  pendingShared = record;

  RPCRequest submission;
  submission.operation = std::string(HelperOperations::submitDeskEdit);
  submission.deskEdit = record.edit;
  submission.protocolVersion = 2;
  const auto submitted = co_await owner->rpc(record.address, std::move(submission), context);
  if (!self) co_return;
  if (!submitted) {
    fail(replyError(submitted.error()));
    co_return;
  }

  owner = binding();
  if (!owner) {
    submittingShared = false;
    co_return;
  }
  const auto started = owner->clock().uptime();
  const auto limit = started + std::chrono::duration_cast<platform::Clock::Nanoseconds>(kSettingsFollowUpLimit);
  while (true) {
    co_await recoverSharedRequest();
    if (!self) co_return;
    if (!pendingShared) {
      co_await refresh(true);
      if (!self) co_return;
      submittingShared = false;
      co_return;
    }
    owner = binding();
    if (!owner) {
      submittingShared = false;
      co_return;
    }
    auto pause = platform::ClockSleep::forDuration(owner->clock(), kSettingsPollInterval, cancellation);
    const bool slept = co_await std::move(pause);
    if (!self) co_return;
    if (!slept) {
      fail(kSettingsFollowUpCancelled);
      co_return;
    }
    owner = binding();
    if (!owner) {
      submittingShared = false;
      co_return;
    }
    if (owner->clock().uptime() >= limit) {
      setNotice(kResultLater);
      submittingShared = false;
      co_return;
    }
  }
}

}  // namespace tw
