#pragma once

#include <functional>
#include <memory>

#include <QVariantMap>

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
  // The sheet's fixed texts, looked up by their Korean text in "Messages".
  QVariantMap texts() const;
};

}  // namespace tw
