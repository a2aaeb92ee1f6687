// The one door through which a fresh read of every Mac enters the model: the
// merged arrangement, the catalogs, the names, the restore state and, when
// asked and no drag runs, the canvas and the draft.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "desk/layout_memory.hpp"
#include "desk/physical_configuration_memory.hpp"
#include "geometry/collision_resolver.hpp"
#include "geometry/display_priority.hpp"
#include "observation/display_connection_observation.hpp"
#include "observation/display_power_observation.hpp"
#include "observation/world_layout.hpp"

namespace tw {
namespace {

using AcceptRecorder = DebugFlightRecorder;

// The gap between a Mac placed beside the others and the rightmost of them.
constexpr double kUnpositionedGap = 160.0;

Date acceptDate(const platform::Clock& clock) {
  return Date::fromUnixSeconds(std::chrono::duration<double>(clock.wallNow()).count());
}

std::set<std::string> acceptedScreenKeys(const std::vector<Screen>& list) {
  std::set<std::string> keys;
  for (const auto& screen : list) keys.insert(screen.id());
  return keys;
}

std::vector<Screen> knownScreenValues(const std::map<std::string, Screen>& known) {
  std::vector<Screen> values;
  values.reserve(known.size());
  for (const auto& [physicalID, screen] : known) values.push_back(screen);
  return values;
}

// The names of `names` as the identity catalog now knows their displays.
std::map<std::string, std::string> reconciledNames(const std::map<std::string, std::string>& names,
                                                   const std::string& profileName, const std::vector<Peer>& peers,
                                                   const DisplayIdentityCatalog& identities, Date now) {
  Profile transient;
  transient.name = profileName;
  transient.aliases = names;
  transient.peers = peers;
  transient.updatedAt = now;
  return LayoutMemory::reconciled(transient, identities).aliases;
}

// The draft with its deferred edits, against its baseline with theirs,
// carried onto `onto`.
void rebaseDraftOnto(QuorvaneModel& model, const std::vector<Screen>& onto) {
  auto draft = model.screens.get();
  const auto deferred = model.deferredEdits();
  draft.insert(draft.end(), deferred.begin(), deferred.end());
  auto editBaseline = model.baseline;
  const auto deferredBase = model.deferredBaseline();
  editBaseline.insert(editBaseline.end(), deferredBase.begin(), deferredBase.end());
  model.rebaseEditor(draft, editBaseline, onto);
}

// This Mac's own screens as the canvas may show them while the Macs cannot
// be merged, or nothing when any of them is unfit to be shown.
std::optional<std::vector<Screen>> acceptedLocalInventory(const Snapshot& source) {
  if (source.deviceID.empty()) return std::nullopt;
  std::set<std::string> keys;
  for (const auto& screen : source.localScreens) {
    if (screen.device != source.deviceID) return std::nullopt;
    if (!screen.isConnected() || screen.isVirtual.value_or(false)) continue;
    const Frame& local = screen.localFrame;
    const bool usable = std::isfinite(local.x) && std::isfinite(local.y) && std::isfinite(local.width) &&
                        std::isfinite(local.height) && local.width > 0 && local.height > 0;
    if (!keys.insert(screen.id()).second || screen.uuid.empty() || !screen.helperAvailable || !usable) {
      return std::nullopt;
    }
  }
  std::vector<Screen> shown = source.localScreens;
  for (auto& screen : shown) screen.frame = screen.localFrame;
  return shown;
}

}  // namespace

std::vector<Screen> QuorvaneModel::accept(const MacObservation& observation, bool updateCanvas, Date observedAt) {
  (void)observedAt;  // the caller's time of the read; nothing here depends on it
  const std::vector<Screen> previous = screens.get();
  const std::vector<Screen> painted = canvasScreens();
  const Frame previousBounds = canvasBounds;
  const double previousZoom = zoom;

  // Of two snapshots of one device the later stays.
  std::map<std::string, Snapshot> current;
  for (const auto& helper : observation.all) current.insert_or_assign(helper.deviceID, helper);
  snapshots = std::move(current);
  addresses = observation.addresses;

  const auto layout = WorldLayout::observe(observation.local, observation.all, identities);
  observedConnected = layout.connected;
  observedReliable = layout.reliable;
  auto result = layout.reliable ? acceptReliable(observation, layout, updateCanvas, painted)
                                : acceptUnreliable(observation, updateCanvas, painted);

  // The closing step, on every way out.
  if (updateCanvas) presentConnectionObservation(previous, painted, previousBounds, previousZoom);
  std::set<std::string> membership;
  std::set<std::string> owners;
  for (const auto& screen : canvasScreens()) {
    if (screen.isConnected()) membership.insert(screen.id());
  }
  for (const auto& screen : screens.get()) {
    if (screen.isConnected()) owners.insert(screen.device);
  }
  const std::map<std::string, bool> flags{{"reliable", observedReliable},
                                          {"complete", observationComplete},
                                          {"connected", observedConnected},
                                          {"updateCanvas", updateCanvas}};
  if (membership != connectionDiagnosticMembership || flags != connectionDiagnosticFlags) {
    environment_.recorder->record(
        AcceptRecorder::Stage::membership, AcceptRecorder::Action::change, std::nullopt,
        observedReliable ? AcceptRecorder::Reason::accepted : AcceptRecorder::Reason::unreliable,
        {{"previous", static_cast<int64_t>(previous.size())},
         {"members", static_cast<int64_t>(screens->size())},
         {"painted", static_cast<int64_t>(canvasScreens().size())},
         {"owners", static_cast<int64_t>(owners.size())},
         {"helpers", static_cast<int64_t>(snapshots.size())},
         {"localScreens", static_cast<int64_t>(observation.local.localScreens.size())}},
        flags);
    connectionDiagnosticMembership = std::move(membership);
    connectionDiagnosticFlags = flags;
  }
  return result;
}

std::vector<Screen> QuorvaneModel::acceptReliable(const MacObservation& observation, const ObservedLayout& layout,
                                                  bool updateCanvas, const std::vector<Screen>& painted) {
  showsLocalInventory = false;
  reliableConnectionSnapshots = observation.all;
  const auto metadataBefore = metadata;
  metadata.remember(layout.screens);
  if (!isSettingsClient && !(metadata == metadataBefore)) metadata.save(storage.string());

  // A follower of a shared desk that holds no arrangement yet has none of its own.
  const std::optional<Profile> baseProfile =
      coordinatorAddress && sharedRevision == "empty" ? std::nullopt : committedProfile();

  std::vector<Screen> merged = layout.screens;
  if (!baseProfile && coordinatorAddress) {
    // The coordinator's main display sits at (0, 0).
    const auto coordinator = std::find_if(observation.all.begin(), observation.all.end(), [&](const Snapshot& helper) {
      const auto address = addresses.find(helper.deviceID);
      return address != addresses.end() && address->second == *coordinatorAddress;
    });
    if (coordinator != observation.all.end() && layout.positionedDevices.contains(coordinator->deviceID)) {
      const auto main = std::find_if(merged.begin(), merged.end(), [&](const Screen& screen) {
        return screen.device == coordinator->deviceID && screen.primary;
      });
      if (main != merged.end()) {
        const double dx = main->frame.x;
        const double dy = main->frame.y;
        for (auto& screen : merged) screen.frame = screen.frame.offset(-dx, -dy);
      }
    }
  }
  for (auto& screen : merged) screen = identified(metadata.enriching(screen));

  const auto native = PhysicalConfiguration::nativeObserved(
      merged, baseProfile, WorldLayout::referenceDevice(observation.local, observation.all));
  updatePhysicalRebaseState(native, baseProfile);

  // Macs detached while awake are judged on the layout as it was merged.
  const auto detached = DisplayConnectionObservation::detachedAwakeOwners(layout, observation.local, observation.all);
  auto visible = DisplayPowerObservation::visible(native, observation.all);
  std::erase_if(visible, [&](const Screen& screen) { return detached.contains(screen.device); });
  const auto physical = physicalObservation(visible, baseProfile);
  const auto positioned = positionUnconnectedCanvas(physical, layout.positionedDevices, baseProfile);

  observedScreens = native;
  if (latestObservedScreens.get() != native) latestObservedScreens = native;
  const bool routing = baseProfile && baseProfile->nativeProjection &&
                       baseProfile->nativeProjection->state == NativeProjection::routingPending;
  if (routingPending.get() != routing) routingPending = routing;
  updateRestoreState(native, baseProfile);

  const Date now = acceptDate(*environment_.clock);
  auto names = reconciledNames(aliases, profileName, peers, identities, now);
  if (aliases.get() != names) aliases = std::move(names);
  baselineAliases = reconciledNames(baselineAliases, profileName, peers, identities, now);

  const auto knownBefore = knownScreens;
  rememberScreens(positioned);
  if (knownScreens != knownBefore || !std::filesystem::exists(storage / "known-screens.json")) archiveScreens();

  if (!updateCanvas || !dragStart.empty()) return native;

  std::optional<std::string> selectedDisplay;
  std::map<std::string, size_t> order;
  for (size_t index = 0; index < screens->size(); ++index) {
    const auto& screen = screens.get()[index];
    if (selection.get() && screen.id() == *selection.get() && !selectedDisplay) selectedDisplay = screen.physicalID;
    order.try_emplace(screen.physicalID, index);
  }
  auto canvas = LayoutMemory::canvas(positioned, knownScreenValues(knownScreens), baseProfile, identities);
  std::stable_sort(canvas.begin(), canvas.end(), [&](const Screen& a, const Screen& b) {
    const auto foundA = order.find(a.physicalID);
    const auto foundB = order.find(b.physicalID);
    const size_t indexA = foundA == order.end() ? std::numeric_limits<size_t>::max() : foundA->second;
    const size_t indexB = foundB == order.end() ? std::numeric_limits<size_t>::max() : foundB->second;
    if (indexA != indexB) return indexA < indexB;
    return a.physicalID < b.physicalID;
  });

  if (dirty) {
    rebaseDraftOnto(*this, canvas);
  } else {
    deferredDisplayEdits.clear();
    auto shown = displayed(canvas);
    if (screens.get() != shown) screens = std::move(shown);
    baseline = screens;
    baselineAliases = aliases;
  }
  updateDirty();

  const auto& list = screens.get();
  const bool selectionShown = selection.get() && std::any_of(list.begin(), list.end(), [&](const Screen& screen) {
                                return screen.id() == *selection.get();
                              });
  if (!selectionShown) {
    const auto sameDisplay = std::find_if(list.begin(), list.end(), [&](const Screen& screen) {
      return selectedDisplay && screen.physicalID == *selectedDisplay;
    });
    auto chosen = sameDisplay != list.end() ? std::optional(sameDisplay->id()) : preferredCanvasSelection(list);
    if (selection.get() != chosen) selection = std::move(chosen);
  }

  const Frame bounds = canvasBounds;
  const bool leaves = std::any_of(list.begin(), list.end(), [&](const Screen& screen) {
    return screen.frame.x < bounds.x || screen.frame.y < bounds.y || screen.frame.maxX() > bounds.maxX() ||
           screen.frame.maxY() > bounds.maxY();
  });
  if (painted.empty() || leaves) fit();
  reconcileResolutionPreview(native, false);
  return native;
}

std::vector<Screen> QuorvaneModel::acceptUnreliable(const MacObservation& observation, bool updateCanvas,
                                                    const std::vector<Screen>& painted) {
  std::optional<std::vector<Screen>> candidate;
  bool presented = false;
  if (updateCanvas && dragStart.empty()) {
    candidate = WorldLayout::presentationObservation(observation.local, observation.all);
    if (!candidate) candidate = qualifiedConnectionReturn(observation);
    presented = candidate.has_value();
    if (!candidate && (canvasScreens().empty() || showsLocalInventory)) {
      candidate = acceptedLocalInventory(observation.local);
    }
  }

  if (candidate) {
    const auto committed = committedProfile();
    std::vector<Screen> live;
    live.reserve(candidate->size());
    for (const auto& screen : *candidate) live.push_back(identified(metadata.enriching(screen)));
    if (presented) live = physicalObservation(live, committed);
    rebaseDraftOnto(*this, LayoutMemory::canvas(live, knownScreenValues(knownScreens), committed, identities));
    const auto& list = screens.get();
    const bool stays = selection.get() && std::any_of(list.begin(), list.end(), [&](const Screen& screen) {
                         return screen.id() == *selection.get();
                       });
    if (!stays) selection = preferredCanvasSelection(list);
    updateDirty();
    fit();
    showsLocalInventory = !presented;
  }

  const auto unchangedFlag = connectionDiagnosticFlags.find("reliable");
  const bool alreadyUnreliable = unchangedFlag != connectionDiagnosticFlags.end() && !unchangedFlag->second;
  if (acceptedScreenKeys(canvasScreens()) != acceptedScreenKeys(painted) || !alreadyUnreliable) {
    const auto& source = observation.local;
    environment_.recorder->record(
        AcceptRecorder::Stage::observation, candidate ? AcceptRecorder::Action::phase : AcceptRecorder::Action::defer,
        std::nullopt, candidate ? AcceptRecorder::Reason::accepted : AcceptRecorder::Reason::rejected,
        {{"candidate", candidate ? static_cast<int64_t>(candidate->size()) : 0},
         {"rawScreens", source.runtimeFrames ? static_cast<int64_t>(source.runtimeFrames->size()) : 0},
         {"localScreens", static_cast<int64_t>(source.localScreens.size())},
         {"helpers", static_cast<int64_t>(observation.all.size())}},
        {{"presentationQualified", candidate.has_value()}, {"nativeReliable", false}, {"dragging", !dragStart.empty()}});
  }

  updateRestoreState(observedScreens, committedProfile());
  return observedScreens;
}

std::vector<Screen> QuorvaneModel::positionUnconnectedCanvas(const std::vector<Screen>& list,
                                                             const std::set<std::string>& positionedDevices,
                                                             const std::optional<Profile>& profile) const {
  std::vector<Frame> placed;
  std::map<std::string, std::vector<size_t>> unplaced;  // by device, ascending
  for (size_t index = 0; index < list.size(); ++index) {
    if (positionedDevices.contains(list[index].device)) {
      placed.push_back(list[index].frame);
    } else {
      unplaced[list[index].device].push_back(index);
    }
  }
  std::map<std::string, Frame> baselineFrames;  // of one physical ID the later counts
  for (const auto& screen : baseline) baselineFrames.insert_or_assign(screen.physicalID, screen.frame);
  const auto remembered = profile ? LayoutMemory::positions(*profile) : LayoutMemory::Positions();

  std::vector<Screen> result = list;
  for (auto& [device, indexes] : unplaced) {
    std::stable_sort(indexes.begin(), indexes.end(),
                     [&](size_t a, size_t b) { return DisplayPriority::precedes(list[a], list[b]); });
    std::optional<Size> offset;
    for (const size_t index : indexes) {
      const auto found = baselineFrames.find(list[index].physicalID);
      if (found == baselineFrames.end()) continue;
      offset = Size{found->second.x - list[index].localFrame.x, found->second.y - list[index].localFrame.y};
      break;
    }
    if (!offset && profile) {
      for (const size_t index : indexes) {
        const auto key = LayoutMemory::key(list[index], *profile);
        if (!key) continue;
        const auto position = remembered.find(*key);
        if (position == remembered.end()) continue;
        offset = Size{position->second.x - list[index].localFrame.x, position->second.y - list[index].localFrame.y};
        break;
      }
    }
    if (!offset) {
      double minLocalX = std::numeric_limits<double>::infinity();
      double minLocalY = minLocalX;
      for (const size_t index : indexes) {
        minLocalX = std::min(minLocalX, list[index].localFrame.x);
        minLocalY = std::min(minLocalY, list[index].localFrame.y);
      }
      if (placed.empty()) {
        offset = Size{-minLocalX, -minLocalY};
      } else {
        double maxX = -std::numeric_limits<double>::infinity();
        double minY = std::numeric_limits<double>::infinity();
        for (const auto& frame : placed) {
          maxX = std::max(maxX, frame.maxX());
          minY = std::min(minY, frame.y);
        }
        offset = Size{maxX + kUnpositionedGap - minLocalX, minY - minLocalY};
      }
    }

    std::vector<Frame> moving;
    for (const size_t index : indexes) moving.push_back(list[index].localFrame.offset(offset->width, offset->height));
    const auto correction = CollisionResolver::correction(moving, placed);
    for (const size_t index : indexes) {
      result[index].frame =
          list[index].localFrame.offset(offset->width + correction.width, offset->height + correction.height);
      placed.push_back(result[index].frame);
    }
  }
  return result;
}

}  // namespace tw
