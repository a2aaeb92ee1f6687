#include "app/qml/empty_canvas_view.hpp"

#include <QMouseEvent>
#include <cmath>

#include "app/qml/tile_interaction.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

bool controlHeld(const QMouseEvent& event) { return event.modifiers().testFlag(Qt::MetaModifier); }

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

EmptyCanvasView::EmptyCanvasView(QQuickItem* parent) : QQuickItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
}

QuorvaneModel* EmptyCanvasView::model() const { return static_cast<QuorvaneModel*>(model_.data()); }

QObject* EmptyCanvasView::modelObject() const { return model_.data(); }

void EmptyCanvasView::setModelObject(QObject* model) { setModel(qobject_cast<QuorvaneModel*>(model)); }

void EmptyCanvasView::setModel(QuorvaneModel* model) {
  model_ = model;
  Q_EMIT modelChanged();
}

bool EmptyCanvasView::presenting() const {
  const QuorvaneModel* shown = model();
  return shown && shown->connectionPresentationActive();
}

QString EmptyCanvasView::menuTitle() const { return QString::fromStdString(AppText::string("Show Previous Displays")); }

std::optional<EmptyCanvasView::MenuItem> EmptyCanvasView::menu() const {
  const QuorvaneModel* shown = model();
  if (connectionActivityBusy() || !shown || presenting()) return std::nullopt;
  const bool enabled = !shown->editingLocked(ControlContext{}) && !shown->dirty.get() && shown->dragStart.empty();
  return MenuItem{shown->showsRememberedDisplays.get(), enabled};
}

void EmptyCanvasView::toggleHistory() {
  QuorvaneModel* shown = model();
  if (connectionActivityBusy() || !shown || presenting()) return;
  shown->setShowsRememberedDisplays(!shown->showsRememberedDisplays.get(), ControlContext{});
}

void EmptyCanvasView::showMenu(QPointF position) {
  if (const auto item = menu()) Q_EMIT menuRequested(position, item->checked, item->enabled);
}

void EmptyCanvasView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  origin_.reset();
  dragged_ = false;
  if (event->button() == Qt::RightButton) {
    showMenu(event->position());
    return;
  }
  if (connectionActivityBusy() || presenting()) return;
  if (controlHeld(*event)) {
    showMenu(event->position());
    return;
  }
  origin_ = event->scenePosition();
}

void EmptyCanvasView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (origin_ && distance(event->scenePosition(), *origin_) >= clickTolerance) dragged_ = true;
}

void EmptyCanvasView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool click = !connectionActivityBusy() && !presenting() && origin_ && !dragged_ && !controlHeld(*event) &&
                     distance(event->scenePosition(), *origin_) < clickTolerance &&
                     contains(event->position());
  origin_.reset();
  dragged_ = false;
  if (QuorvaneModel* shown = model(); click && shown) shown->snapDraftToEdges(ControlContext{});
}

}  // namespace tw

// The class sees Qt GUI types: its meta-object code compiles here, with the
// GUI headers, rather than among the library's other meta-objects.
#include "moc_empty_canvas_view.cpp"
