#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "geometry/external_layout.hpp"

namespace tw {
namespace {

// Screens by physical ID; of two with one ID the later counts.
std::map<std::string, Screen> baselineByPhysicalID(const std::vector<Screen>& list) {
  std::map<std::string, Screen> index;
  for (const auto& screen : list) index.insert_or_assign(screen.physicalID, screen);
  return index;
}

std::vector<Screen> identifiedAll(const DisplayIdentityCatalog& identities, const std::vector<Screen>& list) {
  std::vector<Screen> out;
  out.reserve(list.size());
  for (const auto& screen : list) out.push_back(identities.identifying(screen));
  return out;
}

std::vector<Screen> sortedByPhysicalID(std::vector<Screen> list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Screen& a, const Screen& b) { return a.physicalID < b.physicalID; });
  return list;
}

}  // namespace

void QuorvaneModel::rebaseEditor(const std::vector<Screen>& draft, const std::vector<Screen>& editBaseline,
                                 const std::vector<Screen>& onto) {
  const auto identifiedBaseline = identifiedAll(identities, editBaseline);
  const auto identifiedDraft = identifiedAll(identities, draft);
  const auto baselineIndex = baselineByPhysicalID(identifiedBaseline);

  std::set<std::string> moved;
  for (const auto& screen : identifiedDraft) {
    const auto found = baselineIndex.find(screen.physicalID);
    if (found != baselineIndex.end() && found->second.frame != screen.frame) moved.insert(screen.physicalID);
  }

  // A moved display that the new arrangement lacks stays, disconnected, so
  // that the user's move of it is not lost.
  auto rebasedBaseline = onto;
  for (const auto& physicalID : moved) {
    const bool present =
        std::any_of(onto.begin(), onto.end(), [&](const Screen& screen) { return screen.physicalID == physicalID; });
    if (present) continue;
    Screen absent = baselineIndex.at(physicalID);
    absent.connected = false;
    rebasedBaseline.push_back(std::move(absent));
  }
  const auto rebasedDraft = ExternalLayout::rebased(identifiedDraft, identifiedBaseline, rebasedBaseline);

  if (showsRememberedDisplays) {
    // The disconnected displays are on the canvas; their edits live in the draft.
    deferredDisplayEdits.clear();
  } else {
    std::vector<Screen> movedScreens;
    for (const auto& screen : rebasedDraft) {
      if (moved.contains(screen.physicalID)) movedScreens.push_back(screen);
    }
    retainDeferredEdits(movedScreens, rebasedBaseline);
  }
  screens = displayed(rebasedDraft);
  baseline = displayed(rebasedBaseline);
}

void QuorvaneModel::retainDeferredEdits(const std::vector<Screen>& edits, const std::vector<Screen>& editBaseline) {
  const auto baselineIndex = baselineByPhysicalID(identifiedAll(identities, editBaseline));
  deferredDisplayEdits.clear();
  for (const auto& screen : edits) {
    if (screen.isConnected()) continue;
    auto draft = identities.identifying(screen);
    const auto found = baselineIndex.find(draft.physicalID);
    if (found == baselineIndex.end() || found->second.frame == draft.frame) continue;
    const auto physicalID = draft.physicalID;
    deferredDisplayEdits.insert_or_assign(physicalID, DeferredDisplayEdit{std::move(draft), found->second});
  }
}

void QuorvaneModel::updateDirty() {
  const auto differs = [&] {
    if (aliases.get() != baselineAliases || !deferredDisplayEdits.empty()) return true;
    if (screens->size() != baseline.size()) return true;
    std::map<std::string, Frame> baselineFrames;
    for (const auto& screen : baseline) baselineFrames.insert_or_assign(screen.id(), screen.frame);
    return std::any_of(screens->begin(), screens->end(), [&](const Screen& screen) {
      const auto found = baselineFrames.find(screen.id());
      return found == baselineFrames.end() || found->second != screen.frame;
    });
  }();
  if (dirty.get() != differs) dirty = differs;
}

std::vector<Screen> QuorvaneModel::displayed(const std::vector<Screen>& list) const {
  if (showsRememberedDisplays) return list;
  std::vector<Screen> connected;
  std::copy_if(list.begin(), list.end(), std::back_inserter(connected),
               [](const Screen& screen) { return screen.isConnected(); });
  return connected;
}

std::optional<std::string> QuorvaneModel::preferredCanvasSelection(const std::vector<Screen>& list) const {
  std::vector<const Screen*> candidates;
  for (const auto& screen : list) {
    const auto address = addresses.find(screen.device);
    if (address != addresses.end() && address->second.empty() && screen.isConnected()) candidates.push_back(&screen);
  }
  if (candidates.empty()) return list.empty() ? std::nullopt : std::optional(list.front().id());
  const auto primary =
      std::find_if(candidates.begin(), candidates.end(), [](const Screen* screen) { return screen->primary; });
  return (primary != candidates.end() ? *primary : candidates.front())->id();
}

std::vector<Screen> QuorvaneModel::deferredEdits() const {
  std::vector<Screen> drafts;
  drafts.reserve(deferredDisplayEdits.size());
  for (const auto& [physicalID, edit] : deferredDisplayEdits) drafts.push_back(edit.draft);
  return sortedByPhysicalID(std::move(drafts));
}

std::vector<Screen> QuorvaneModel::deferredBaseline() const {
  std::vector<Screen> baselines;
  baselines.reserve(deferredDisplayEdits.size());
  for (const auto& [physicalID, edit] : deferredDisplayEdits) baselines.push_back(edit.baseline);
  return sortedByPhysicalID(std::move(baselines));
}

}  // namespace tw
