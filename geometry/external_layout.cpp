#include "geometry/external_layout.hpp"

namespace tw {

std::set<std::string> ExternalLayout::topology(const std::vector<Screen>& screens) {
  std::set<std::string> keys;
  for (const Screen& screen : screens) {
    if (screen.isConnected()) keys.insert(screen.physicalID + "|" + screen.id());
  }
  return keys;
}

}  // namespace tw
