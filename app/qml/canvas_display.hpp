#pragma once

#include <QRectF>
#include <string>
#include <vector>

#include "model/screen.hpp"

namespace tw {

// One screen on the arrangement canvas with its identity there. The identity
// is the screen's physical identifier when no other canvas screen shares it,
// so a tile stays the same tile while its monitor's device or uuid changes;
// screens that share one fall back to their screen keys. Unique on one canvas.
struct CanvasDisplay {
  std::string id;
  Screen screen;

  // One display per screen, in their order, with the canvas identities.
  static std::vector<CanvasDisplay> identified(const std::vector<Screen>& screens);

  // The tile in canvas points under the mapping canvas = offset + scale ×
  // world. A tile never gets smaller than the canvas's minimum tile size on
  // either axis: it grows equally around the true centre instead.
  QRectF rect(double scale, double offsetX, double offsetY) const;

  friend bool operator==(const CanvasDisplay&, const CanvasDisplay&) = default;
};

// A list of rectangles as one flat vector (x, y, width, height per
// rectangle), so that a whole arrangement interpolates as one value: every
// reader of an interpolated step sees the same rectangles.
struct GlowMaskGeometry {
  std::vector<double> values;  // always four per rectangle

  GlowMaskGeometry() = default;
  explicit GlowMaskGeometry(const std::vector<QRectF>& rects);

  static GlowMaskGeometry zero() { return {}; }

  std::vector<QRectF> rects() const;

  // Value by value; the shorter operand counts as zeros beyond its end.
  friend GlowMaskGeometry operator+(const GlowMaskGeometry& a, const GlowMaskGeometry& b);
  friend GlowMaskGeometry operator-(const GlowMaskGeometry& a, const GlowMaskGeometry& b);
  GlowMaskGeometry scale(double factor) const;
  double magnitudeSquared() const;

  friend bool operator==(const GlowMaskGeometry&, const GlowMaskGeometry&) = default;
};

}  // namespace tw
