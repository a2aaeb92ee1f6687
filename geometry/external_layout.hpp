#pragma once

#include <set>
#include <string>
#include <vector>

#include "model/screen.hpp"

namespace tw {

// Summaries of an arrangement of screens. Every connected screen counts,
// built-in panels included.
struct ExternalLayout {
  // One text per connected screen: physicalID "|" Screen.id; duplicates collapse.
  static std::set<std::string> topology(const std::vector<Screen>& screens);
};

}  // namespace tw
