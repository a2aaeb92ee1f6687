#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include <QPointer>
#include <QQuickItem>

#include "base/expected.hpp"
#include "platform/mac/services/defaults.hpp"

class QWindow;

namespace tw {

class QmlViewLoader;
class QuorvaneModel;

namespace EditorWindowLayout {

// Size limits and full-screen choice of a window that shows the editor. The
// content is at least 580 × 600; without width resizing it is exactly 580
// wide (its top edge kept) and may not go full screen.
void configure(QWindow& window, bool allowsWidthResizing);

}  // namespace EditorWindowLayout

// Asks the central model before a window closes. Qt has no chain of window
// delegates: this is an event filter on the window's close event, so every
// other event and filter of the window goes on as before. A close request
// is refused at once and `prepareForClose` runs in a main-thread task; on
// yes the window is closed. While one preparation is awaited every further
// request is dropped, also when the preparation never answers.
class CloseDelegate : public QObject {
  Q_OBJECT

 public:
  QPointer<QuorvaneModel> model;
  bool closing = false;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Awaits the model's preparation and, on yes, closes the window. The model
  // is held for the time of the preparation, the window and the delegate
  // weakly.
  static QCoro::Task<> prepareAndClose(QPointer<QuorvaneModel> model, QPointer<QWindow> window,
                                       QPointer<CloseDelegate> delegate);

  // The request that started a preparation is still being delivered: a
  // window cannot be closed again from inside its own close, so a yes given
  // before the request returns lets that request go on instead.
  bool delivering_ = false;
  bool agreedWhileDelivering_ = false;
  // Set while the close of a preparation that answered yes is under way.
  bool approved_ = false;
};

// The chrome item behind a window's content: it draws nothing and sets up
// the window it is put into (title bar, size limits, the one-time size reset
// of "compactWindowLayoutVersion", the close guard).
class ChromeView : public QQuickItem {
  Q_OBJECT

 public:
  explicit ChromeView(QQuickItem* parent = nullptr);

  QPointer<QuorvaneModel> model;
  bool combined = false;

  bool allowsWidthResizing() const { return allowsWidthResizing_; }
  // Takes a new choice and applies it to the window it is in.
  void setAllowsWidthResizing(bool allowed);
  // Where the window layout version is kept; the process's standard
  // defaults unless set.
  void setDefaults(platform::UserDefaults defaults) { defaults_ = std::move(defaults); }
  CloseDelegate& closeDelegate() { return closeDelegate_; }

  static constexpr int editorLayoutVersion = 7;
  static constexpr int combinedLayoutVersion = 8;

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void setUp(QQuickWindow& window);
  void resetSizeOnce(QWindow& window);
  void configure(QWindow& window);

  bool allowsWidthResizing_ = false;
  std::optional<platform::UserDefaults> defaults_;
  QPointer<QQuickWindow> window_;
  CloseDelegate closeDelegate_;
};

// The settings window's chrome, placed behind the window's content.
struct WindowChrome {
  QuorvaneModel& model;
  bool allowsWidthResizing = false;
  bool combined = false;

  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader) const;
  // Brings a chrome made before up to this record.
  void update(QQuickItem& item) const;
};

}  // namespace tw
