#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <utility>

#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class PersonalUpdateModel;
class QmlViewLoader;

// The personal update sheet: it draws one PersonalUpdateModel and offers,
// phase by phase, the action that fits. No window presents it yet.
struct PersonalUpdateView {
  // The sheet's fixed size, in points.
  struct Size {
    int width;
    int height;
  };
  static constexpr Size size{480, 340};

  // Kept by the presenter for as long as the sheet lives.
  PersonalUpdateModel& model;
  // Closes the sheet.
  std::function<void()> dismiss;

  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader) const;
};

// The presenter's dismiss action as the sheet calls it.
class PersonalUpdateDismissal : public QObject {
  Q_OBJECT

 public:
  explicit PersonalUpdateDismissal(std::function<void()> dismiss) : dismiss_(std::move(dismiss)) {}

  Q_INVOKABLE void dismiss() {
    if (dismiss_) dismiss_();
  }

 private:
  std::function<void()> dismiss_;
};

}  // namespace tw
