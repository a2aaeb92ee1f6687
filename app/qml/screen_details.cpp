#include "app/qml/screen_details.hpp"

#include <QQuickItem>

#include "app/qml/qml_view_loader.hpp"
#include "app/qml/screen_entries.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {

Expected<std::unique_ptr<QQuickItem>> ScreenDetails::make(QmlViewLoader& loader, bool dark) const {
  QuorvaneModel& shown = model;
  auto made = loader.make("ScreenDetails", {{"screen", screenEntry(shown, screen, false)}, {"dark", dark}});
  if (!made) return made;
  QQuickItem* item = made->get();
  QObject::connect(&shown, &QuorvaneModel::aliasesChanged, item,
                   [item, &shown, screen = screen] { item->setProperty("screen", screenEntry(shown, screen, false)); });
  return made;
}

}  // namespace tw
