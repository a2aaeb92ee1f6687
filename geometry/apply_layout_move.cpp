#include "geometry/apply_layout_move.hpp"

#include <cmath>

#include "base/text_order.hpp"
#include "geometry/screen_order.hpp"

namespace tw::ApplyLayout {
std::string moveKey(const std::vector<int>& indexes, const std::vector<Screen>& screens) {
  std::string key;
  for (size_t n = 0; n < indexes.size(); ++n) {
    if (n > 0) key += '\n';
    key += screenOrderKey(screens[indexes[n]]);
  }
  return key;
}

double moveCost(double dx, double dy, size_t screensMoved) {
  return (dx * dx + dy * dy) * static_cast<double>(screensMoved);
}

double moveCost(const Move& m) { return moveCost(m.dx, m.dy, m.indexes.size()); }

bool precedes(const Move& a, const Move& b) {
  const double costA = moveCost(a);
  const double costB = moveCost(b);
  if (costA != costB) return costA < costB;
  const int byKey = compareText(a.key, b.key);
  if (byKey != 0) return byKey < 0;
  if (std::abs(a.dy) != std::abs(b.dy)) return std::abs(a.dy) < std::abs(b.dy);
  if (a.dy != b.dy) return a.dy < b.dy;
  return a.dx < b.dx;
}

void translate(const Move& move, std::vector<Screen>& screens) {
  for (int i : move.indexes) screens[i].frame = screens[i].frame.offset(move.dx, move.dy);
}

}  // namespace tw::ApplyLayout
