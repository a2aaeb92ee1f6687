#include "app/qml/personal_update_view.hpp"

#include <QMetaEnum>
#include <QQuickItem>
#include <QVariantMap>

#include "app/qml/qml_view_loader.hpp"
#include "update/personal/personal_update_model.hpp"

namespace tw {
namespace {

// The phases by their names, so that the sheet follows the model's own
// enumeration.
QVariantMap phaseNames() {
  const QMetaEnum phases = QMetaEnum::fromType<PersonalUpdateModel::Phase>();
  QVariantMap names;
  for (int i = 0; i < phases.keyCount(); ++i) names.insert(phases.key(i), phases.value(i));
  return names;
}

}  // namespace

Expected<std::unique_ptr<QQuickItem>> PersonalUpdateView::make(QmlViewLoader& loader) const {
  auto dismissal = std::make_unique<PersonalUpdateDismissal>(dismiss);
  auto made = loader.make("PersonalUpdateView", {{"model", QVariant::fromValue<QObject*>(&model)},
                                                 {"dismissal", QVariant::fromValue<QObject*>(dismissal.get())},
                                                 {"phases", phaseNames()}});
  if (!made) return made;
  // The dismiss action lives as long as the sheet's item.
  dismissal.release()->setParent(made->get());
  return made;
}

}  // namespace tw
