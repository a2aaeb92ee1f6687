#include <set>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

std::vector<Screen> rotationConnected(const std::vector<Screen>& list) {
  std::vector<Screen> connected;
  for (const auto& screen : list) {
    if (screen.isConnected()) connected.push_back(screen);
  }
  return connected;
}

std::set<std::string> rotationKeys(const std::vector<Screen>& list) {
  std::set<std::string> keys;
  for (const auto& screen : list) keys.insert(screen.id());
  return keys;
}

}  // namespace

bool QuorvaneModel::rotationChanged(const std::vector<Screen>& list, const std::vector<Screen>& previous) {
  const auto now = rotationConnected(list);
  const auto before = rotationConnected(previous);
  // A display that came or went is a connection change, not a rotation.
  if (now.size() != before.size() || rotationKeys(now) != rotationKeys(before)) return false;
  for (const auto& screen : now) {
    if (!screen.helperAvailable || !screen.rotationDegrees) continue;
    for (const auto& old : before) {
      if (old.id() != screen.id() || old.physicalID != screen.physicalID || !old.helperAvailable) continue;
      if (old.rotationDegrees && *old.rotationDegrees != *screen.rotationDegrees) return true;
      break;
    }
  }
  return false;
}

}  // namespace tw
