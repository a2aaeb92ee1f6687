#include "geometry/attachment_reference.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "geometry/arrangement_validation.hpp"

namespace tw::AttachmentReference {
namespace {

bool distinctIDs(const std::vector<Screen>& screens) {
  std::set<std::string> ids;
  for (const auto& s : screens) {
    if (!ids.insert(s.id()).second) return false;
  }
  return true;
}

bool distinctPhysicalIDs(const std::vector<Screen>& screens) {
  std::set<std::string> ids;
  for (const auto& s : screens) {
    if (!ids.insert(s.physicalID).second) return false;
  }
  return true;
}

}  // namespace

std::optional<LayoutAttachmentReference> init(const std::vector<Screen>& screens) {
  std::vector<Screen> connected;
  std::copy_if(screens.begin(), screens.end(), std::back_inserter(connected),
               [](const Screen& s) { return s.isConnected(); });
  if (connected.empty() || connected.size() > ApplyLayout::kMaxArrangementScreens) return std::nullopt;
  if (!distinctPhysicalIDs(connected) || !ApplyLayout::validate(connected)) return std::nullopt;
  return LayoutAttachmentReference{1, std::move(connected)};
}

bool matchesTopology(const LayoutAttachmentReference& reference, const std::vector<Screen>& live) {
  if (reference.version != 1) return false;
  if (live.size() > ApplyLayout::kMaxArrangementScreens ||
      !std::all_of(live.begin(), live.end(), [](const Screen& s) { return s.isConnected(); })) {
    return false;
  }
  const auto& screens = reference.screens;
  if (live.size() != screens.size()) return false;
  if (!distinctIDs(screens) || !distinctIDs(live) || !distinctPhysicalIDs(screens) || !distinctPhysicalIDs(live)) {
    return false;
  }
  if (!ApplyLayout::validate(live)) return false;
  return std::all_of(screens.begin(), screens.end(), [&](const Screen& r) {
    const std::string id = r.id();
    const auto l = std::find_if(live.begin(), live.end(), [&](const Screen& s) { return s.id() == id; });
    return l != live.end() && l->physicalID == r.physicalID && l->primary == r.primary &&
           l->helperAvailable == r.helperAvailable && r.isConnected();
  });
}

}  // namespace tw::AttachmentReference
