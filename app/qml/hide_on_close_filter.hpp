#pragma once

#include <QEvent>
#include <QObject>
#include <QWindow>

namespace tw {

// Keeps a panel when the user closes it: the close becomes a hide, so the
// platform window is not destroyed, the next showing reuses it, and closing
// it never counts as closing the application's last window. Install it on
// the window.
class HideOnCloseFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close) return false;
    event->ignore();
    static_cast<QWindow*>(watched)->hide();
    return true;
  }
};

}  // namespace tw
