#include "app/qml/tile_interaction.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <cmath>

#include "connection_menu/display_connection_activity.hpp"

namespace tw {
namespace {

// Calls a copy of `callback`: the model changes it causes rebuild the tile,
// which replaces the view's callbacks while this one still runs.
template <class Callback, class... Arguments>
auto callCopy(const Callback& callback, Arguments... arguments) {
  const Callback running = callback;
  return running(arguments...);
}

}  // namespace

bool connectionActivityBusy() { return DisplayConnectionActivity::shared().busy(); }

bool commandOptionOrControl(Qt::KeyboardModifiers modifiers) {
  return (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
}

InteractionView::InteractionView(QQuickItem* parent) : QQuickItem(parent) {
  // The first click into an inactive window reaches the item too, as Qt
  // delivers it by default.
  setAcceptedMouseButtons(Qt::LeftButton);
}

void InteractionView::setCallbacks(const TileInteraction& callbacks) {
  callbacks_ = callbacks;
  Q_EMIT callbacksChanged();
}

void InteractionView::clearPress() {
  origin_.reset();
  grabPoint_.reset();
}

void InteractionView::setDragging(bool dragging) {
  if (dragging == dragging_) return;
  dragging_ = dragging;
  Q_EMIT draggingChanged();
}

void InteractionView::mousePressEvent(QMouseEvent* event) {
  // Taken even when nothing happens: the press goes nowhere else.
  event->accept();
  if (connectionActivityBusy()) {
    clearPress();
    setDragging(false);
    return;
  }
  // Arrow keys come to the tile pressed last.
  forceActiveFocus(Qt::MouseFocusReason);
  if (callbacks_.onSelect) callCopy(callbacks_.onSelect);
  setDragging(false);
  // Qt's window coordinates grow downward like the view's own.
  origin_ = event->scenePosition();
  grabPoint_ = event->position();
}

void InteractionView::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  clearPress();
  if (connectionActivityBusy()) {
    setDragging(false);
    return;
  }
  if (callbacks_.onDetails) callCopy(callbacks_.onDetails);
}

void InteractionView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (connectionActivityBusy() || !origin_ || !grabPoint_) return;
  const QPointF location = event->scenePosition();
  const double dx = location.x() - origin_->x();
  const double dy = location.y() - origin_->y();
  if (!dragging_ && std::hypot(dx, dy) < TileInteraction::dragThreshold) return;
  // Once started, every step is reported, even back within the threshold.
  setDragging(true);
  if (callbacks_.onDrag) callCopy(callbacks_.onDrag, Size{dx, dy}, Point{grabPoint_->x() + dx, grabPoint_->y() + dy});
}

void InteractionView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  clearPress();
  if (connectionActivityBusy()) {
    // The model's drag state is left to the model.
    setDragging(false);
    return;
  }
  if (!dragging_) return;
  setDragging(false);
  if (callbacks_.onEndDrag) callCopy(callbacks_.onEndDrag);
}

void InteractionView::keyPressEvent(QKeyEvent* event) {
  if (connectionActivityBusy()) {
    event->accept();
    return;
  }
  event->ignore();
  if (commandOptionOrControl(event->modifiers())) return;
  const double step = TileInteraction::nudgeStep;
  double dx = 0, dy = 0;
  switch (event->key()) {
    case Qt::Key_Left: dx = -step; break;
    case Qt::Key_Right: dx = step; break;
    case Qt::Key_Down: dy = step; break;
    case Qt::Key_Up: dy = -step; break;
    default: return;
  }
  if (callbacks_.onNudge && callCopy(callbacks_.onNudge, dx, dy)) event->accept();
}

}  // namespace tw

// The class sees Qt GUI types: its meta-object code compiles here, with the
// GUI headers, rather than among the library's other meta-objects.
#include "moc_tile_interaction.cpp"
