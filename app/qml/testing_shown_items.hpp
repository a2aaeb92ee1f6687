#pragma once

// Test code only: a view's items as a person sees them (shown, with a text,
// top to bottom), and a sheet drawn at its own size.

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QSize>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/testing_input.hpp"

namespace tw::testing {

struct ShownItem {
  QString text;
  double y = 0;  // in the root's coordinates
  QQuickItem* item = nullptr;
};

inline bool itemShown(const QQuickItem* item) { return item->isVisible() && item->opacity() > 0; }

inline void collectShownItems(QQuickItem& root, QQuickItem& under, const char* className, std::vector<ShownItem>& into) {
  for (QQuickItem* child : under.childItems()) {
    if (!itemShown(child)) continue;
    if (child->inherits(className) && !child->property("text").toString().isEmpty()) {
      into.push_back({child->property("text").toString(), child->mapToItem(&root, QPointF(0, 0)).y(), child});
    }
    collectShownItems(root, *child, className, into);
  }
}

// The items of `className` shown with a text under `root`, top to bottom.
inline std::vector<ShownItem> shownItems(QQuickItem& root, const char* className) {
  std::vector<ShownItem> found;
  collectShownItems(root, root, className, found);
  std::stable_sort(found.begin(), found.end(), [](const ShownItem& a, const ShownItem& b) { return a.y < b.y; });
  return found;
}

inline QStringList shownTexts(QQuickItem& root, const char* className) {
  QStringList texts;
  for (const auto& item : shownItems(root, className)) texts << item.text;
  return texts;
}

// The first button shown under `root` with `title`; none when there is none.
inline QQuickItem* shownButton(QQuickItem& root, const QString& title) {
  for (const auto& item : shownItems(root, "QQuickAbstractButton")) {
    if (item.text == title) return item.item;
  }
  return nullptr;
}

// Presses the button shown under `root` with `title`, as a click would, and
// lets what it queued run; false when none is shown.
inline bool pressShownButton(QQuickItem& root, const QString& title) {
  QQuickItem* found = shownButton(root, title);
  if (!found) return false;
  QMetaObject::invokeMethod(found, "clicked");
  drainEvents();
  return true;
}

// Draws `sheet` at its own size over `background`. Its columns place their
// rows while drawing, so it is drawn until its height holds.
inline QImage drawAtOwnSize(QQuickItem& sheet, const QColor& background) {
  drainEvents();
  Expected<QImage> image = QImage();
  for (int round = 0; round < 4; ++round) {
    const QSize size(int(sheet.implicitWidth()), int(sheet.implicitHeight()));
    image = OffscreenRendering::grab(sheet, size, background);
    if (!image || image->height() == int(sheet.implicitHeight())) break;
  }
  return image ? *image : QImage();
}

}  // namespace tw::testing
