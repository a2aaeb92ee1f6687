#include "observation/corroborated_runtime_graph.hpp"

#include <algorithm>
#include <set>

#include "geometry/layout_memory_matches.hpp"
#include "observation/display_participation.hpp"
#include "observation/physical_presentation.hpp"
#include "observation/runtime_geometry.hpp"
#include "observation/snapshot_map.hpp"

namespace tw::WorldLayout {
namespace {

// The Mac's validated view of the arrangement, moved so that `anchor`'s
// display lies where the presentation has it, matches the presentation.
bool viewMatchesPresentation(const Snapshot& s, const std::vector<const Snapshot*>& all,
                             const std::vector<Screen>& presentation, const std::set<std::string>& ids,
                             const Screen& anchor) {
  auto view = validatedRuntimeGeometry(s, all);
  if (!view || idsOf(*view) != ids) return false;
  const std::string id = anchor.id();
  const auto q = std::find_if(view->begin(), view->end(), [&](const Screen& v) { return v.id() == id; });
  const double dx = anchor.frame.x - q->frame.x;
  const double dy = anchor.frame.y - q->frame.y;
  for (auto& v : *view) v.frame = v.frame.offset(dx, dy);
  return LayoutMemory::matches(*view, presentation, 2);
}

}  // namespace

std::optional<CorroboratedRuntimeGraph> corroboratedRuntimeGraph(const Snapshot& source,
                                                                 const std::vector<Snapshot>& helpers) {
  const SnapshotMap snapshots = snapshotMap(source, helpers);
  // With every Mac's topology known or unreported there is nothing to corroborate.
  if (std::none_of(snapshots.begin(), snapshots.end(),
                   [](const auto& entry) { return entry.second->runtimeTopologyAvailable == false; })) {
    return std::nullopt;
  }

  const std::vector<const Snapshot*> all = snapshotsOf(snapshots);
  std::vector<Snapshot> participants;
  participants.reserve(all.size());
  for (const Snapshot* s : all) participants.push_back(*s);
  const auto context = DisplayParticipation::context(source, std::move(participants));
  auto presentation = physicalPresentation(context.source, context.helpers);
  if (!presentation) return std::nullopt;

  const std::set<std::string> devices = devicesOf(*presentation);
  if (devices.size() < 2) return std::nullopt;
  for (const auto& [device, s] : snapshots) {
    if (devices.count(device) == 0) return std::nullopt;
  }
  const auto anchor = std::find_if(presentation->begin(), presentation->end(), [&](const Screen& s) {
    return s.device == source.deviceID && s.primary;
  });
  if (anchor == presentation->end()) return std::nullopt;
  const std::set<std::string> ids = idsOf(*presentation);

  CorroboratedRuntimeGraph graph;
  for (const auto& [device, s] : snapshots) {
    if (s->displaysAsleep != false) return std::nullopt;
    if (!viewMatchesPresentation(*s, all, *presentation, ids, *anchor)) return std::nullopt;
    const auto& active = activeCrossings(*s);
    if (!active || active->empty() || !s->runtimeRegions || s->runtimeRegions->empty()) return std::nullopt;
    if (!supportedCurrentCrossings(*s, *presentation, *active)) return std::nullopt;
    graph.byOwner.emplace(device, *active);
  }
  graph.geometry = std::move(*presentation);
  return graph;
}

}  // namespace tw::WorldLayout
