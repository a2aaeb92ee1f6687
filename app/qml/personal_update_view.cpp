#include "app/qml/personal_update_view.hpp"

#include <QQuickItem>
#include <QVariantMap>

#include "app/qml/qml_enum_names.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/sheet_dismissal.hpp"
#include "update/personal/personal_update_model.hpp"

namespace tw {

Expected<std::unique_ptr<QQuickItem>> PersonalUpdateView::make(QmlViewLoader& loader) const {
  auto dismissal = std::make_unique<SheetDismissal>(dismiss);
  auto made = loader.make("PersonalUpdateView", {{"model", QVariant::fromValue<QObject*>(&model)},
                                                 {"dismissal", QVariant::fromValue<QObject*>(dismissal.get())},
                                                 {"phases", qmlEnumNames<PersonalUpdateModel::Phase>()}});
  if (!made) return made;
  // The dismiss action lives as long as the sheet's item.
  dismissal.release()->setParent(made->get());
  return made;
}

}  // namespace tw
