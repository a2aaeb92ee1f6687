// Reading the shared desk: from the followed coordinator's helper, or from
// this Mac's own desk store when it coordinates itself, and taking it into
// the model. The read suspends only for the helper's reply; everything it
// changes is changed after that in one go.

#include <QPointer>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "controller/settings/display_settings_model.hpp"
#include "base/json_coding.hpp"
#include "controller/desk/shared_name_merge.hpp"
#include "controller/files/desk_link_file.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/desk_storage.hpp"
#include "desk/layout_memory.hpp"
#include "desk/shared_desk.hpp"
#include "rpc/operation_names.hpp"
#include "platform/runtime/files/atomic_write.hpp"

namespace tw {
namespace {

constexpr char kSharedDeskUnreadable[] = "공유 배치를 읽지 못했습니다.";
constexpr char kSharedNamesConflict[] = "다른 Mac에서 이름이 변경되었습니다. 편집을 확인해 주세요.";

std::set<std::string> sharedDeskCapabilities(const SharedDesk& desk) {
  if (!desk.capabilities) return {};
  return {desk.capabilities->begin(), desk.capabilities->end()};
}

// The coordinator's profile as this Mac keeps a copy of it.
Expected<void, QuorvaneError> writeFollowedProfile(const std::filesystem::path& file, const Profile& profile) {
  // Display and Mac names: private like every profile the store writes.
  constexpr mode_t mode = 0600;
  std::string bytes;
  try {
    bytes = json::encode(profile, DateForm::referenceSeconds);
  } catch (const json::EncodeError& failure) {
    return Unexpected{QuorvaneError(failure.what())};
  } catch (const json::Json::exception& failure) {
    return Unexpected{QuorvaneError(failure.what())};
  }
  auto written = platform::writeFileAtomically(file.string(), bytes, mode);
  if (!written) return Unexpected{QuorvaneError(written.error())};
  return {};
}

}  // namespace

QCoro::Task<Expected<void, ModelError>> QuorvaneModel::readSharedDesk(ControlContext context) {
  if (environment_.services.readSharedDesk) {
    co_return co_await environment_.services.readSharedDesk(*this, std::move(context));
  }
  if (!coordinatorAddress) {
    const DeskStorage store(storage, DeskStorage::defaultNotifier(), *environment_.clock);
    auto own = store.shared("");
    if (!own) co_return Unexpected{ModelError(QuorvaneError(own.error().message))};
    co_return takeInSharedDesk(*own, context);
  }

  const std::string address = *coordinatorAddress;
  RPCRequest request;
  request.operation = std::string(HelperOperations::desk);
  const QPointer<QuorvaneModel> self(this);
  auto reply = co_await rpc(address, std::move(request), context);
  if (!self) co_return Unexpected{ModelError(QuorvaneError(kSharedDeskUnreadable))};
  if (!reply) co_return Unexpected{reply.error()};
  if (!reply->desk) co_return Unexpected{ModelError(QuorvaneError(kSharedDeskUnreadable))};
  receiveRemoteLayoutRestore(reply->desk->layoutRestoreID, address);
  co_return takeInSharedDesk(*reply->desk, context);
}

Expected<void, ModelError> QuorvaneModel::takeInSharedDesk(const SharedDesk& desk, const ControlContext& context) {
  const auto capabilities = sharedDeskCapabilities(desk);
  sharedCapabilities = capabilities;
  if (desk.profile && desk.profile->textSizePreferences) {
    displaySettings().receiveShared(*desk.profile->textSizePreferences);
  }
  if (sharedRevision && *sharedRevision == desk.revision) return {};

  const bool following = coordinatorAddress.has_value();
  environment_.recorder->record(
      DebugFlightRecorder::Stage::desk, DebugFlightRecorder::Action::change, std::nullopt,
      following ? DebugFlightRecorder::Reason::follower : DebugFlightRecorder::Reason::coordinator,
      {{"records", static_cast<int64_t>(desk.records.size())}},
      {{"profile", desk.profile.has_value()}, {"restoreLease", desk.layoutRestoreID.has_value()}, {"dirty", dirty}});

  // Identities only grow: a key that has shown two monitors stops resolving,
  // which is what the catalog relies on.
  for (const auto& [display, physicalIDs] : desk.identities.physicalIDsByDisplay) {
    identities.physicalIDsByDisplay[display].insert(physicalIDs.begin(), physicalIDs.end());
  }
  for (const auto& [display, entry] : desk.metadata.displays) metadata.displays.insert_or_assign(display, entry);
  metadata.remember(desk.records);
  if (!isSettingsClient) metadata.save(storage.string());
  rememberScreens(desk.records);
  archiveScreens();

  if (desk.profile) {
    Profile profile = LayoutMemory::reconciled(*desk.profile, identities);
    // The first read after start only catches up with what the desk held
    // meanwhile; a later new revision is a new arrangement, which ends any
    // restore waiting for the old one.
    if (sharedRevision) {
      autoRestorePending = false;
      restoreMonitor = RestoreMonitor();
    }
    profileName = profile.name;
    auto merged = SharedNameMerge::of(baselineAliases, aliases, profile.aliases);
    if (merged.conflict) {
      sharedEditConflict = true;
      error = std::string(kSharedNamesConflict);
    }
    aliases = std::move(merged.names);
    profile.peers = peers;

    const auto file = profileFile(profile.name);
    std::error_code failure;
    std::filesystem::create_directories(file.parent_path(), failure);
    if (failure) return Unexpected{QuorvaneError(failure.message())};
    // A desk read from this Mac's own store is its own file already.
    if (following && !isSettingsClient) {
      if (auto written = writeFollowedProfile(file, profile); !written) return Unexpected{written.error()};
    }
    routingPending = profile.nativeProjection && profile.nativeProjection->state == NativeProjection::routingPending;
    baselineAliases = profile.aliases;
    persistPreferences(profile.aliases, context);
    updateProfileNames();
  }

  sharedRevision = desk.revision;
  sharedCapabilities = capabilities;
  if (following && !isSettingsClient) {
    if (auto written = DeskLinkFile::write(storage, *coordinatorAddress); !written) return Unexpected{written.error()};
  }
  return {};
}

}  // namespace tw
