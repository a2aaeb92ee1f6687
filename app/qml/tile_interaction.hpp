#pragma once

#include <QMetaType>
#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "model/anchor.hpp"
#include "model/frame.hpp"

namespace tw {

// What a display tile does with the gestures on it: the five callbacks that
// its interaction layer calls. Any may be empty; an empty one is skipped.
struct TileInteraction {
  // Every press, the first press of a double click too.
  std::function<void()> onSelect;
  // The second press of a double click.
  std::function<void()> onDetails;
  // Each drag step once the drag has started: the pointer's translation
  // since the press and its position in the tile as grabbed (from the tile's
  // top-left corner, y downward), both in canvas points.
  std::function<void(Size translation, Point pointer)> onDrag;
  // The release that ends a started drag.
  std::function<void()> onEndDrag;
  // An arrow key without Command, Option or Control: the step in
  // arrangement points (y downward); true when the key was handled.
  std::function<bool(double dx, double dy)> onNudge;

  // How far the pointer must move from the press before a drag starts, in
  // window points.
  static constexpr double dragThreshold = 3;
  // How far one arrow key moves the selection, in arrangement points.
  static constexpr double nudgeStep = 10;
};

// The invisible mouse-and-keyboard layer over a display tile, `TileInteraction`
// in QML: recognises a press, a double click, a drag past the threshold, the
// release after a drag and the arrow keys, and reports them through the
// tile's callbacks, which every update of `callbacks` replaces. It knows
// nothing of the model. While the device-connection menu is being driven it
// takes no input: presses and drags do nothing and keys are swallowed. The
// press state lives here, so a tile rebuilt during a drag keeps its drag.
// Main thread only.
class InteractionView : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(TileInteraction)
  Q_PROPERTY(tw::TileInteraction callbacks READ callbacks WRITE setCallbacks NOTIFY callbacksChanged)
  Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)

 public:
  explicit InteractionView(QQuickItem* parent = nullptr);

  const TileInteraction& callbacks() const { return callbacks_; }
  void setCallbacks(const TileInteraction& callbacks);

  // The press in window coordinates, and in the view; absent while no press
  // is tracked.
  const std::optional<QPointF>& origin() const { return origin_; }
  const std::optional<QPointF>& grabPoint() const { return grabPoint_; }
  bool dragging() const { return dragging_; }

 Q_SIGNALS:
  void callbacksChanged();
  void draggingChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  // Qt sends the second press of a double click as a press followed by this
  // event: the press has selected, this opens the details.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void clearPress();
  void setDragging(bool dragging);

  TileInteraction callbacks_;
  std::optional<QPointF> origin_;
  std::optional<QPointF> grabPoint_;
  bool dragging_ = false;
};

// Whether the process's device-connection menu is being driven now, when
// the canvas takes no input.
bool connectionActivityBusy();

// Whether Command, Option or Control is held, as Qt maps them on the Mac
// (Control, Alt and Meta); Shift does not count.
bool commandOptionOrControl(Qt::KeyboardModifiers modifiers);

}  // namespace tw

Q_DECLARE_METATYPE(tw::TileInteraction)
