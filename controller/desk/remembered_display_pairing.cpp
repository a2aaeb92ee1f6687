// Pairing a remembered display with the display it came back as: a monitor
// can return under another physical identity (another adapter or port, or a
// provisional "unregistered:" identifier), and the person at the desk says
// that the two are one monitor. The committed profile and the identity
// catalog are rewritten so that the remembered place and name belong to the
// other identity. A Mac that follows a coordinator sends the pairing there.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/files/unchanged_profile_replacement.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/desk_storage.hpp"
#include "desk/layout_memory.hpp"
#include "geometry/external_layout.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

constexpr char kPairingNeedsSettledDraft[] = "배치 편집을 마친 뒤 화면을 연결해 주세요.";
constexpr char kPairingProfileChanged[] = "저장된 배치가 변경되었습니다. 다시 확인해 주세요.";
constexpr char kPairingConnectionChanged[] = "디스플레이 연결이 변경되었습니다. 화면 정보를 다시 확인해 주세요.";
constexpr char kPairingUnsettled[] = "디스플레이 연결이 안정되기를 기다리고 있습니다.";
constexpr char kPairingNoProfile[] = "저장된 배치를 확인할 수 없습니다.";
constexpr char kPairingRememberedMissing[] = "기억된 화면을 찾을 수 없습니다.";
constexpr char kPairingDone[] = "기억된 화면을 연결했습니다.";

std::vector<Screen> pairingRemembered(const std::map<std::string, Screen>& known) {
  std::vector<Screen> remembered;
  remembered.reserve(known.size());
  for (const auto& [physicalID, screen] : known) remembered.push_back(screen);
  return remembered;
}

const Screen* pairingScreen(const std::vector<Screen>& list, const std::string& physicalID) {
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const Screen& screen) { return screen.physicalID == physicalID; });
  return found == list.end() ? nullptr : &*found;
}

Unexpected<ModelError> pairingFailure(const char* message) { return Unexpected{ModelError(QuorvaneError(message))}; }

}  // namespace

std::vector<Screen> QuorvaneModel::pairingCandidates(const Screen& screen) {
  std::vector<Screen> live;
  std::copy_if(screens->begin(), screens->end(), std::back_inserter(live),
               [](const Screen& shown) { return shown.isConnected(); });
  const auto canvas = LayoutMemory::canvas(live, pairingRemembered(knownScreens), committedProfile(), identities);
  return DisplayIdentityCatalog::pairingCandidates(screen, canvas, !screen.isConnected());
}

QCoro::Task<> QuorvaneModel::pairRememberedDisplay(Screen remembered, Screen other, ControlContext context) {
  if (editingLocked(context) || dirty) {
    error = std::string(kPairingNeedsSettledDraft);
    co_return;
  }
  const bool connected = other.isConnected();
  if (coordinatorAddress) {
    std::optional<std::string> intent = connected ? "pairIdentity" : "pairOfflineIdentity";
    std::optional<std::string> oldPhysicalID = std::move(remembered.physicalID);
    std::optional<std::string> newPhysicalID = std::move(other.physicalID);
    co_await saveThroughCoordinator(std::move(intent), std::move(oldPhysicalID), std::move(newPhysicalID),
                                    std::move(context));
    co_return;
  }

  ++revision;
  busy = true;
  std::optional<std::string> expected = ExternalLayout::fingerprint(observedScreens);
  const auto paired = co_await commitIdentityPair(std::move(remembered.physicalID), std::move(other.physicalID),
                                                  std::move(expected), !connected, std::nullopt, std::move(context));
  if (!paired) error = paired.error().errorDescription();
  busy = false;
}

QCoro::Task<Expected<void, ModelError>> QuorvaneModel::commitIdentityPair(
    std::string oldPhysicalID, std::string newPhysicalID, std::optional<std::string> expected, bool offline,
    std::optional<std::string> expectedRevision, ControlContext context) {
  const auto file = profileFile(profileName);
  const auto firstBytes = platform::readFileContents(file.string());
  if (!firstBytes) co_return Unexpected{ModelError(QuorvaneError(firstBytes.error()))};

  if (expectedRevision) {
    const DeskStorage store(storage, DeskStorage::defaultNotifier(), *environment_.clock);
    const auto desk = store.shared("");
    if (!desk) co_return Unexpected{ModelError(QuorvaneError(desk.error().message))};
    if (desk->revision != *expectedRevision) co_return pairingFailure(kPairingProfileChanged);
  }

  auto read = co_await readState(true, context);
  if (!read) co_return Unexpected{read.error()};
  // Taken in even when the pairing fails below: it is what the Macs show now.
  const auto observed = accept(*read, false, wallDate());

  if (expected && ExternalLayout::fingerprint(observed) != *expected) {
    co_return pairingFailure(kPairingConnectionChanged);
  }
  if (!observedReliable || !observedConnected) co_return pairingFailure(kPairingUnsettled);
  const auto profile = committedProfile();
  if (!profile) co_return pairingFailure(kPairingNoProfile);

  const auto canvas = LayoutMemory::canvas(physicalObservation(observed, profile), pairingRemembered(knownScreens),
                                           profile, identities);
  const Screen* old = pairingScreen(canvas, oldPhysicalID);
  if (!old) co_return pairingFailure(kPairingRememberedMissing);
  const Screen* current = pairingScreen(offline ? canvas : observed, newPhysicalID);
  if (!current) co_return pairingFailure(kPairingConnectionChanged);
  if (offline && (old->isConnected() || current->isConnected())) co_return pairingFailure(kPairingConnectionChanged);

  auto paired =
      LayoutMemory::pairing(*old, *current, *profile, identities, offline, pairingRemembered(knownScreens));
  if (!paired) co_return Unexpected{ModelError(paired.error())};
  auto [updated, catalog] = std::move(*paired);
  updated.appliedDeskEditID = currentApplyingDeskEditID ? currentApplyingDeskEditID : profile->appliedDeskEditID;
  updated.appliedDeskOutcome = "applied";

  // The comparison and the write share the desk store's lock, so that a
  // commit of another process cannot land between them and be lost.
  const DeskStorage store(storage, DeskStorage::defaultNotifier(), *environment_.clock);
  const auto written = replaceUnchangedProfile(store, file, *firstBytes, updated);
  if (!written) co_return Unexpected{ModelError(QuorvaneError(written.error().message))};
  if (!*written) co_return pairingFailure(kPairingProfileChanged);

  identities = std::move(catalog);
  aliases = updated.aliases;
  baselineAliases = updated.aliases;
  std::vector<Screen> identifiedScreens;
  identifiedScreens.reserve(observed.size());
  for (const auto& screen : observed) identifiedScreens.push_back(identified(screen));
  observedScreens = std::move(identifiedScreens);

  const auto physical = physicalObservation(observedScreens, updated);
  rememberScreens(physical);
  archiveScreens();
  persistPreferences(std::nullopt, context);
  routingPending = updated.nativeProjection && updated.nativeProjection->state == NativeProjection::routingPending;

  auto shown = displayed(LayoutMemory::canvas(physical, pairingRemembered(knownScreens), updated, identities));
  presentAppliedLayout(shown, true);
  baseline = std::move(shown);
  restoreMonitor = RestoreMonitor{};
  updateRestoreState(observedScreens, updated);

  showInspector = false;
  updateDirty();
  error = std::nullopt;
  status = std::string(kPairingDone);
  co_return Expected<void, ModelError>{};
}

}  // namespace tw
