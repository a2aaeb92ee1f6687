#include "geometry/native_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

namespace tw::NativeGeometry {
namespace {

constexpr char kNoScreens[] = "연결된 화면이 없습니다.";
constexpr char kChanged[] = "연결된 화면이 변경되었습니다. 다시 불러와 주세요.";
constexpr char kUnknownSize[] = "디스플레이 크기를 확인할 수 없습니다.";
constexpr char kOverlap[] = "화면이 겹칩니다. 겹침을 해소한 뒤 적용해 주세요.";
constexpr char kApart[] = "이 Mac의 화면 사이가 떨어져 있어 macOS가 배치를 유지할 수 없습니다.";

bool usableLength(double v) { return std::isfinite(v) && v > 0; }

// The same displays on both sides, each exactly once.
bool sameDisplays(const std::vector<Origin>& origins, const std::vector<Screen>& inventory) {
  std::set<std::string> live;
  for (const auto& s : inventory) {
    if (!live.insert(s.uuid).second) return false;
  }
  std::set<std::string> planned;
  for (const auto& o : origins) {
    if (!planned.insert(o.uuid).second) return false;
  }
  return origins.size() == inventory.size() && planned == live;
}

// Displays that share a stretch of edge. Edges compare exactly: macOS holds
// integer origins, so any gap is a real gap.
bool neighbours(const Frame& a, const Frame& b, double overlapWidth, double overlapHeight) {
  const bool sideBySide = (a.maxX() == b.x || b.maxX() == a.x) && overlapHeight > 0;
  const bool stacked = (a.maxY() == b.y || b.maxY() == a.y) && overlapWidth > 0;
  return sideBySide || stacked;
}

}  // namespace

Expected<void, QuorvaneError> validate(const std::vector<Origin>& origins, const std::vector<Screen>& inventory) {
  if (inventory.empty()) return Unexpected{QuorvaneError(kNoScreens)};
  if (!sameDisplays(origins, inventory)) return Unexpected{QuorvaneError(kChanged)};

  std::map<std::string, const Origin*> originOf;
  for (const auto& o : origins) originOf[o.uuid] = &o;
  std::vector<Frame> rects;
  for (const auto& s : inventory) {
    if (!usableLength(s.localFrame.width) || !usableLength(s.localFrame.height)) {
      return Unexpected{QuorvaneError(kUnknownSize)};
    }
    const Origin& o = *originOf.at(s.uuid);
    rects.push_back({static_cast<double>(o.x), static_cast<double>(o.y), s.localFrame.width, s.localFrame.height});
  }

  const size_t n = rects.size();
  std::vector<std::vector<size_t>> adjacent(n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const Frame& a = rects[i];
      const Frame& b = rects[j];
      const double overlapWidth = std::min(a.maxX(), b.maxX()) - std::max(a.x, b.x);
      const double overlapHeight = std::min(a.maxY(), b.maxY()) - std::max(a.y, b.y);
      if (overlapWidth > 0 && overlapHeight > 0) return Unexpected{QuorvaneError(kOverlap)};
      if (neighbours(a, b, overlapWidth, overlapHeight)) {
        adjacent[i].push_back(j);
        adjacent[j].push_back(i);
      }
    }
  }

  std::vector<bool> reached(n, false);
  std::vector<size_t> stack = {0};
  reached[0] = true;
  size_t count = 1;
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    for (size_t j : adjacent[i]) {
      if (reached[j]) continue;
      reached[j] = true;
      ++count;
      stack.push_back(j);
    }
  }
  if (count < n) return Unexpected{QuorvaneError(kApart)};
  return {};
}

}  // namespace tw::NativeGeometry
