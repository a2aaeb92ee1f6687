#include "geometry/layout_memory_matches.hpp"

#include <cmath>

#include "base/canonical_text.hpp"

namespace tw::LayoutMemory {

bool matches(const std::vector<Screen>& a, const std::vector<Screen>& b, double tolerance) {
  if (a.size() != b.size()) return false;
  CanonicalTextMap<std::vector<const Screen*>> byID;
  for (const Screen& screen : a) byID[screen.id()].push_back(&screen);
  // A difference that is not a number is never within the tolerance.
  const auto within = [&](double x, double y) { return std::fabs(x - y) <= tolerance; };
  for (const Screen& screen : b) {
    const auto it = byID.find(screen.id());
    if (it == byID.end() || it->second.size() != 1) return false;
    const Frame& f = it->second.front()->frame;
    const Frame& g = screen.frame;
    if (!within(f.x, g.x) || !within(f.y, g.y) || !within(f.width, g.width) || !within(f.height, g.height)) {
      return false;
    }
  }
  return true;
}

}  // namespace tw::LayoutMemory
