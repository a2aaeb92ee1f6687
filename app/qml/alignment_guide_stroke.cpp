#include "app/qml/alignment_guide_stroke.hpp"

#include <QPainter>
#include <QPen>
#include <algorithm>

#include "controller/canvas/canvas_viewport.hpp"

namespace tw {
namespace {

constexpr double kStrongOpacity = 0.72;
constexpr double kFaintOpacity = 0.27;
constexpr double kLongestInset = 2;

}  // namespace

std::vector<GuideStrokeLine> GuideStrokeLine::of(const std::vector<AlignmentGuide>& guides,
                                                 const CanvasViewport& viewport, bool contactMode) {
  const double s = viewport.scale;
  std::vector<GuideStrokeLine> lines;
  lines.reserve(guides.size());
  for (const AlignmentGuide& guide : guides) {
    const double inset = std::min(std::max((guide.end - guide.start) * s * 0.25, 0.0), kLongestInset);
    QLineF path;
    if (guide.axis == AlignmentGuide::Axis::vertical) {
      const double x = viewport.offsetX + s * guide.position;
      path = QLineF(x, viewport.offsetY + s * guide.start + inset, x, viewport.offsetY + s * guide.end - inset);
    } else {
      const double y = viewport.offsetY + s * guide.position;
      path = QLineF(viewport.offsetX + s * guide.start + inset, y, viewport.offsetX + s * guide.end - inset, y);
    }
    const bool strong = contactMode ? guide.matching : guide.exact;
    double opacity = strong ? kStrongOpacity : kFaintOpacity;
    if (contactMode && !guide.matching && guide.kind == AlignmentGuide::Kind::edge) opacity = 0;
    lines.push_back({guide.id, path, opacity, strong});
  }
  return lines;
}

AlignmentGuideStroke::AlignmentGuideStroke(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &AlignmentGuideStroke::changed, this, [this] { update(); });
}

void AlignmentGuideStroke::setPath(const QLineF& path) {
  if (path == path_) return;
  path_ = path;
  Q_EMIT changed();
}

void AlignmentGuideStroke::setEmphasized(bool emphasized) {
  if (emphasized == emphasized_) return;
  emphasized_ = emphasized;
  Q_EMIT changed();
}

void AlignmentGuideStroke::setAccent(const QColor& accent) {
  if (accent == accent_) return;
  accent_ = accent;
  Q_EMIT changed();
}

void AlignmentGuideStroke::paint(QPainter* painter) {
  QPen pen(emphasized_ ? accent_ : QColor(Qt::white), emphasized_ ? 2 : 1);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(pen);
  painter->drawLine(path_);
}

}  // namespace tw

#include "moc_alignment_guide_stroke.cpp"
