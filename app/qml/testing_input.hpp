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

// One mouse event at `point` in window coordinates: a press, double click,
// move or release of `pressed` (the left button unless said), with
// `modifiers` held.
inline void sendMouse(QQuickWindow& window, QEvent::Type type, QPointF point, Qt::MouseButton pressed = Qt::LeftButton,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(pressed);
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : pressed;
  QMouseEvent event(type, point, window.mapToGlobal(point), button, buttons, modifiers);
  QCoreApplication::sendEvent(&window, &event);
}

// A double click as Qt delivers it: press, release, then the second press
// followed by the double-click event, and its release.
inline void doubleClick(QQuickWindow& window, QPointF point) {
  sendMouse(window, QEvent::MouseButtonPress, point);
  sendMouse(window, QEvent::MouseButtonRelease, point);
  sendMouse(window, QEvent::MouseButtonPress, point);
  sendMouse(window, QEvent::MouseButtonDblClick, point);
  sendMouse(window, QEvent::MouseButtonRelease, point);
}

// Whether an item of the window took the key press.
inline bool keyTaken(QQuickWindow& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  press.setAccepted(false);
  QCoreApplication::sendEvent(&window, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(&window, &release);
  return press.isAccepted();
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
// loop's deferred deletions run now, not against the next application. One
// last frame goes first: the software scene graph frees the textures of items
// that went since the previous frame only at the end of a frame, and a window
// that goes without one leaves them behind.
inline void closeWindow(std::unique_ptr<QQuickWindow>& window) {
  if (!window) return;
  (void)window->grabWindow();
  window->hide();
  window.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  drainEvents();
}

}  // namespace tw::testing
