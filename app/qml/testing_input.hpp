#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointF>
#include <QQuickWindow>
#include <QString>
#include <memory>

// Synthetic input for view tests: events sent to a window the way the
// platform delivers them, to the focused item or the item under the pointer.
namespace tw::testing {

inline void pressKey(QQuickWindow& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(&window, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(&window, &release);
}

// Types `text` one character a key press.
inline void typeText(QQuickWindow& window, const QString& text) {
  for (const QChar c : text) {
    const int key = c.isLetterOrNumber() ? c.toUpper().unicode() : (c == ' ' ? int(Qt::Key_Space) : int(Qt::Key_unknown));
    pressKey(window, key, Qt::NoModifier, QString(c));
  }
}

// One mouse event at `point` in window coordinates: a press, move or release
// of the left button.
inline void sendMouse(QQuickWindow& window, QEvent::Type type, QPointF point) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, point, window.mapToGlobal(point), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &event);
}

inline void click(QQuickWindow& window, QPointF point) {
  sendMouse(window, QEvent::MouseButtonPress, point);
  sendMouse(window, QEvent::MouseButtonRelease, point);
}

// Runs what views have queued on the main loop.
inline void drainEvents() {
  for (int round = 0; round < 8; ++round) QCoreApplication::processEvents();
}

// Ends a shown window while the application object still lives: its render
// loop's deferred deletions run now, not against the next application.
inline void closeWindow(std::unique_ptr<QQuickWindow>& window) {
  if (!window) return;
  window->hide();
  window.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  drainEvents();
}

}  // namespace tw::testing
