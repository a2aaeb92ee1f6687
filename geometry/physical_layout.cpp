#include "geometry/physical_layout.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/text_order.hpp"
#include "geometry/component_joining.hpp"
#include "geometry/move_together_error.hpp"

namespace tw::PhysicalLayout {
namespace {

constexpr char kDuplicateKey[] = "화면 식별 정보가 겹칩니다. 연결 상태를 다시 확인해 주세요.";
constexpr char kUnusableFrame[] = "디스플레이 크기와 위치를 확인할 수 없습니다.";
constexpr char kOverlap[] = "화면이 겹칩니다. 겹침을 해소한 뒤 적용해 주세요.";

bool usable(const Frame& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
         std::isfinite(f.maxX()) && std::isfinite(f.maxY()) && f.width > 0 && f.height > 0;
}

// Frames that only share an edge do not overlap.
bool overlap(const Frame& a, const Frame& b) {
  return std::min(a.maxX(), b.maxX()) > std::max(a.x, b.x) && std::min(a.maxY(), b.maxY()) > std::max(a.y, b.y);
}

// A Mac without helper cannot move its screens relative to each other, so on
// the canvas they must keep their native offsets within one point. Returns the
// first screen that breaks this, if any.
const Screen* strayFromHelperlessMac(const std::vector<Screen>& screens) {
  std::map<std::string, std::vector<const Screen*>> byDevice;
  for (const Screen& s : screens) byDevice[s.device].push_back(&s);
  for (auto& [device, group] : byDevice) {
    const bool helperless = std::any_of(group.begin(), group.end(), [](const Screen* s) { return !s->helperAvailable; });
    if (!helperless) continue;
    stableSortByText(group, [](const Screen* s) { return s->id(); });
    const auto primary = std::find_if(group.begin(), group.end(), [](const Screen* s) { return s->primary; });
    const Screen& r = primary != group.end() ? **primary : *group.front();
    for (const Screen* s : group) {
      const double dFx = s->frame.x - r.frame.x;
      const double dFy = s->frame.y - r.frame.y;
      const double dLx = s->localFrame.x - r.localFrame.x;
      const double dLy = s->localFrame.y - r.localFrame.y;
      const bool finite = std::isfinite(dFx) && std::isfinite(dFy) && std::isfinite(dLx) && std::isfinite(dLy);
      if (!finite || std::abs(dFx - dLx) > 1 || std::abs(dFy - dLy) > 1) return s;
    }
  }
  return nullptr;
}

const Screen* find(const std::vector<Screen>& screens, const std::string& key) {
  const auto it = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.id() == key; });
  return it == screens.end() ? nullptr : &*it;
}

// `point` keeps its relative place inside the screen `key`, scaled by the
// ratio of the two frames' sizes.
std::optional<Point> convert(Point point, const std::string& key, const std::vector<Screen>& from,
                             const std::vector<Screen>& to) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
  const Screen* source = find(from, key);
  const Screen* target = find(to, key);
  if (source == nullptr || target == nullptr) return std::nullopt;
  const Frame& a = source->frame;
  const Frame& b = target->frame;
  const double x = b.x + ((point.x - a.x) * b.width) / a.width;
  const double y = b.y + ((point.y - a.y) * b.height) / a.height;
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return Point{x, y};
}

}  // namespace

bool Projection::differs() const {
  std::map<std::string, Frame> physicalFrames;
  for (const Screen& s : physical) physicalFrames.emplace(s.id(), s.frame);
  return std::any_of(native.begin(), native.end(), [&](const Screen& s) {
    const auto it = physicalFrames.find(s.id());
    return it == physicalFrames.end() || !(it->second == s.frame);
  });
}

std::optional<Point> Projection::physicalPoint(Point point, const std::string& key) const {
  return convert(point, key, native, physical);
}

std::optional<Point> Projection::nativePoint(Point point, const std::string& key) const {
  return convert(point, key, physical, native);
}

Expected<Projection, LayoutError> project(const std::vector<Screen>& screens,
                                          const std::optional<std::string>& anchorDevice) {
  std::set<std::string> keys;
  for (const Screen& s : screens) {
    if (!keys.insert(s.id()).second) return Unexpected{QuorvaneError(kDuplicateKey)};
  }
  for (const Screen& s : screens) {
    if (!usable(s.frame) || !usable(s.localFrame)) return Unexpected{QuorvaneError(kUnusableFrame)};
  }
  for (size_t i = 0; i < screens.size(); ++i) {
    for (size_t j = i + 1; j < screens.size(); ++j) {
      if (overlap(screens[i].frame, screens[j].frame)) return Unexpected{QuorvaneError(kOverlap)};
    }
  }
  if (const Screen* stray = strayFromHelperlessMac(screens)) {
    return Unexpected{mustMoveTogetherError(stray->macName)};
  }

  std::vector<Screen> native;
  for (const Screen& s : screens) {
    if (!s.isConnected()) continue;
    Screen sized = s;
    sized.frame = {s.frame.x, s.frame.y, s.localFrame.width, s.localFrame.height};
    native.push_back(std::move(sized));
  }
  auto joined = ApplyLayout::connected(std::move(native), anchorDevice, /*preserveLargeDisplays=*/false);
  if (!joined) return Unexpected{joined.error()};
  return Projection{screens, std::move(*joined)};
}

}  // namespace tw::PhysicalLayout
