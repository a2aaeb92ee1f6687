#include "app/shell/views/public_update_view.hpp"

#include <QQuickItem>

#include "app/qml/qml_enum_names.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/sheet_dismissal.hpp"
#include "bundle/app_text.hpp"
#include "update/public_update_model.hpp"

namespace tw {

QVariantMap PublicUpdateView::labels(const TextTables& texts) {
  QVariantMap words;
  for (const char* key : {"Update", "Close", "Download and Install", "Check Again"}) {
    words.insert(QString::fromUtf8(key), QString::fromStdString(AppText::string(key, texts)));
  }
  return words;
}

QString PublicUpdateView::versionLine(const PublicUpdateModel& model, const TextTables& texts) {
  return QString::fromStdString(AppText::format("Current version %@", {model.runningVersion()}, texts));
}

QVariantMap PublicUpdateView::phases() { return qmlEnumNames<PublicUpdateModel::Phase>(); }

Expected<std::unique_ptr<QQuickItem>> PublicUpdateView::make(QmlViewLoader& loader) const {
  const TextTables& tables = texts ? *texts : TextTables::main();
  auto dismissal = std::make_unique<SheetDismissal>(dismiss);
  auto made = loader.make("PublicUpdateView", {{"model", QVariant::fromValue<QObject*>(&model)},
                                               {"dismissal", QVariant::fromValue<QObject*>(dismissal.get())},
                                               {"phases", phases()},
                                               {"labels", labels(tables)},
                                               {"versionLine", versionLine(model, tables)}});
  if (!made) return made;
  // The dismiss action lives as long as the sheet's item.
  dismissal.release()->setParent(made->get());
  return made;
}

}  // namespace tw
