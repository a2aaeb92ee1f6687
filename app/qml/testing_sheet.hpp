#pragma once

// A sheet's tests: the sheet shown in a window of its own, its items by
// name, and its button row.

#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/qml/testing_input.hpp"

namespace tw::testing {

// `sheet` in a shown window of `width` × `height`, focused, as a presenter
// would show it, and drawn once so that its layouts have placed its items.
inline std::unique_ptr<QQuickWindow> showSheet(QQuickItem& sheet, int width, int height) {
  auto window = std::make_unique<QQuickWindow>();
  window->resize(width, height);
  sheet.setParentItem(window->contentItem());
  window->show();
  window->requestActivate();
  sheet.forceActiveFocus();
  drainEvents();
  (void)window->grabWindow();
  return window;
}

// Whether the item `name` of `sheet` is there and visible.
inline bool showsItem(const QQuickItem& sheet, const char* name) {
  const QQuickItem* item = sheet.findChild<QQuickItem*>(name);
  return item && item->isVisible();
}

// The buttons `sheet` shows, leading to trailing, as it was last laid out.
inline std::vector<QQuickItem*> shownButtons(QQuickItem& sheet) {
  std::vector<QQuickItem*> found;
  for (QQuickItem* item : sheet.findChildren<QQuickItem*>()) {
    if (item->inherits("QQuickAbstractButton") && item->isVisible()) found.push_back(item);
  }
  std::sort(found.begin(), found.end(), [&sheet](QQuickItem* a, QQuickItem* b) {
    return a->mapToItem(&sheet, QPointF(0, 0)).x() < b->mapToItem(&sheet, QPointF(0, 0)).x();
  });
  return found;
}

inline QStringList titlesOf(const std::vector<QQuickItem*>& buttons) {
  QStringList titles;
  for (QQuickItem* button : buttons) titles << button->property("text").toString();
  return titles;
}

// Where `item`'s trailing edge lies in `sheet`.
inline double trailingEdge(QQuickItem& sheet, QQuickItem& item) {
  return item.mapToItem(&sheet, QPointF(item.width(), 0)).x();
}

}  // namespace tw::testing
