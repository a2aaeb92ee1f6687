#pragma once

#include <QColor>
#include <QLineF>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "geometry/alignment_guide.hpp"

namespace tw {

struct CanvasViewport;

// One alignment guide as the canvas draws it: its line in canvas points,
// pulled in at both ends, and how strongly it shows.
struct GuideStrokeLine {
  std::string id;
  QLineF path;
  double opacity = 0;
  bool emphasized = false;

  // The guides of a drag under the current viewport. Each end is pulled in
  // by a quarter of the drawn length, at most 2 points, so that lines of
  // neighbouring screens never quite meet. In the contact mode a matching
  // guide shows strongly, a non-matching edge not at all (it stays present,
  // so that it can fade in) and a non-matching centre faintly; otherwise an
  // exact guide shows strongly and every other faintly.
  static std::vector<GuideStrokeLine> of(const std::vector<AlignmentGuide>& guides, const CanvasViewport& viewport,
                                         bool contactMode);

  friend bool operator==(const GuideStrokeLine&, const GuideStrokeLine&) = default;
};

// Draws one guide: 2 points in the accent colour when emphasized, else 1
// point white; butt caps and miter joins. The item's own opacity carries
// the guide's, so that QML can animate it.
class AlignmentGuideStroke : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QLineF path READ path WRITE setPath NOTIFY changed)
  Q_PROPERTY(bool emphasized READ emphasized WRITE setEmphasized NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY changed)

 public:
  explicit AlignmentGuideStroke(QQuickItem* parent = nullptr);

  QLineF path() const { return path_; }
  void setPath(const QLineF& path);
  bool emphasized() const { return emphasized_; }
  void setEmphasized(bool emphasized);
  QColor accent() const { return accent_; }
  void setAccent(const QColor& accent);

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void changed();

 private:
  QLineF path_;
  bool emphasized_ = false;
  QColor accent_{0x0a, 0x84, 0xff};
};

}  // namespace tw
