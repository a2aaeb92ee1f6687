#pragma once

#include <QObject>
#include <functional>
#include <utility>

namespace tw {

// A presenter's dismiss action as a sheet calls it (`dismissal.dismiss()`).
class SheetDismissal : public QObject {
  Q_OBJECT

 public:
  explicit SheetDismissal(std::function<void()> dismiss) : dismiss_(std::move(dismiss)) {}

  Q_INVOKABLE void dismiss() {
    if (dismiss_) dismiss_();
  }

 private:
  std::function<void()> dismiss_;
};

}  // namespace tw
