#pragma once

// What a sheet's tests read of its button row.

#include <QPointF>
#include <QQuickItem>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace tw::testing {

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
