#include "app/qml/canvas_display.hpp"

#include <algorithm>
#include <map>

#include "controller/canvas/canvas_viewport.hpp"

namespace tw {

std::vector<CanvasDisplay> CanvasDisplay::identified(const std::vector<Screen>& screens) {
  std::map<std::string, int> sharing;
  for (const auto& screen : screens) ++sharing[screen.physicalID];
  std::vector<CanvasDisplay> displays;
  displays.reserve(screens.size());
  for (const auto& screen : screens) {
    displays.push_back({sharing[screen.physicalID] == 1 ? screen.physicalID : screen.id(), screen});
  }
  return displays;
}

QRectF CanvasDisplay::rect(double scale, double offsetX, double offsetY) const {
  const Frame& frame = screen.frame;
  const double width = std::max(CanvasViewport::minimumTileSize, scale * frame.width);
  const double height = std::max(CanvasViewport::minimumTileSize, scale * frame.height);
  const double centreX = offsetX + scale * frame.midX();
  const double centreY = offsetY + scale * frame.midY();
  return {centreX - width / 2, centreY - height / 2, width, height};
}

GlowMaskGeometry::GlowMaskGeometry(const std::vector<QRectF>& rects) {
  values.reserve(rects.size() * 4);
  for (const auto& rect : rects) values.insert(values.end(), {rect.x(), rect.y(), rect.width(), rect.height()});
}

std::vector<QRectF> GlowMaskGeometry::rects() const {
  std::vector<QRectF> out;
  out.reserve(values.size() / 4);
  for (size_t i = 0; i + 3 < values.size(); i += 4) out.emplace_back(values[i], values[i + 1], values[i + 2], values[i + 3]);
  return out;
}

namespace {

template <class Op>
GlowMaskGeometry combined(const GlowMaskGeometry& a, const GlowMaskGeometry& b, Op op) {
  GlowMaskGeometry out;
  const size_t count = std::max(a.values.size(), b.values.size());
  out.values.resize(count);
  for (size_t i = 0; i < count; ++i) {
    out.values[i] = op(i < a.values.size() ? a.values[i] : 0.0, i < b.values.size() ? b.values[i] : 0.0);
  }
  return out;
}

}  // namespace

GlowMaskGeometry operator+(const GlowMaskGeometry& a, const GlowMaskGeometry& b) {
  return combined(a, b, [](double x, double y) { return x + y; });
}

GlowMaskGeometry operator-(const GlowMaskGeometry& a, const GlowMaskGeometry& b) {
  return combined(a, b, [](double x, double y) { return x - y; });
}

GlowMaskGeometry GlowMaskGeometry::scale(double factor) const {
  GlowMaskGeometry out = *this;
  for (double& value : out.values) value *= factor;
  return out;
}

double GlowMaskGeometry::magnitudeSquared() const {
  double sum = 0;
  for (double value : values) sum += value * value;
  return sum;
}

}  // namespace tw
