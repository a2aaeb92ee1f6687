#pragma once

#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tw {

class QuorvaneModel;

// The bottom layer of the arrangement canvas, `EmptyCanvasClick` in QML: a
// plain click on empty canvas asks the model to snap the edited arrangement
// to touching edges (it never changes the selection), and a right click or a
// Control-click asks for the context menu with its one item, "Show Previous
// Displays", which the QML view shows. It holds the model weakly: once the
// model is gone, clicks and the menu do nothing. While the device-connection
// menu is being driven, or the model presents a connection change, it takes
// no input. Main thread only.
class EmptyCanvasView : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(EmptyCanvasClick)
  Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
  Q_PROPERTY(QString menuTitle READ menuTitle CONSTANT)

 public:
  // The menu's one item: its check mark and whether it can be chosen.
  struct MenuItem {
    bool checked = false;
    bool enabled = false;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
  };

  // How far a click may move and still be a click, in window points.
  static constexpr double clickTolerance = 3;

  explicit EmptyCanvasView(QQuickItem* parent = nullptr);

  QuorvaneModel* model() const;
  void setModel(QuorvaneModel* model);

  QString menuTitle() const;
  // The context menu as it would open now; none while busy, while a
  // connection change is presented, or once the model is gone.
  std::optional<MenuItem> menu() const;
  // The menu item's action: shows or hides the previous displays.
  Q_INVOKABLE void toggleHistory();

  const std::optional<QPointF>& origin() const { return origin_; }
  bool dragged() const { return dragged_; }

 Q_SIGNALS:
  void modelChanged();
  // The view shows the context menu at `position`, in this item's
  // coordinates, with its item in the given state.
  void menuRequested(QPointF position, bool checked, bool enabled);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QObject* modelObject() const;
  void setModelObject(QObject* model);
  // The model is presenting a connection change on the canvas.
  bool presenting() const;
  void showMenu(QPointF position);

  // The model, held weakly; only a QuorvaneModel is ever stored.
  QPointer<QObject> model_;
  std::optional<QPointF> origin_;
  bool dragged_ = false;
};

}  // namespace tw
