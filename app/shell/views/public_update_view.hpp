#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "base/expected.hpp"
#include "bundle/text_tables.hpp"

class QQuickItem;

namespace tw {

class PublicUpdateModel;
class QmlViewLoader;

// The public update sheet: it draws one PublicUpdateModel and offers, phase
// by phase, the buttons that fit. The settings view presents it over its
// window; `make` gives it on its own.
struct PublicUpdateView {
  // The sheet's fixed size, in points.
  struct Size {
    int width;
    int height;
  };
  static constexpr Size size{460, 240};

  // Kept by the presenter for as long as the sheet lives.
  PublicUpdateModel& model;
  // Closes the sheet.
  std::function<void()> dismiss;
  // Null: the main bundle's in the user's language.
  const TextTables* texts = nullptr;

  // The sheet's labels by their English keys, looked up once.
  static QVariantMap labels(const TextTables& texts);
  // "Current version %@" with the running application's version.
  static QString versionLine(const PublicUpdateModel& model, const TextTables& texts);
  // The model's phases by their names.
  static QVariantMap phases();

  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader) const;
};

}  // namespace tw
