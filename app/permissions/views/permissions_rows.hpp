#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "app/permissions/app_permission.hpp"
#include "bundle/text_tables.hpp"

namespace tw {

class AppPermissionsModel;

// The permissions list as its view reads it: one row a permission, in case
// order, with every text already in the user's language, renewed whenever
// the model publishes a new setup. A row is a map of
//   permission     the raw value, handed back to `open`
//   title          the permission's title
//   stateTitle     the title of its state
//   kind           "complete" (allowed, on, connected), "checking" (not yet
//                  read) or "other" (the user may act in System Settings)
//   settingsTitle  the label of the link to System Settings
//   openLabel      what that link says to assistive technology
// Main thread only; the model and the tables outlive it.
class PermissionRows : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the permissions window makes it")
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

 public:
  using Open = std::function<void(AppPermission)>;

  PermissionRows(AppPermissionsModel& model, Open open, const TextTables& tables = TextTables::main(),
                 QObject* parent = nullptr);

  QVariantList rows() const;

  // Asks the model to read the permissions again.
  Q_INVOKABLE void refresh();
  // Runs the open action for the permission with this raw value; any other
  // text does nothing.
  Q_INVOKABLE void open(const QString& permission);

 Q_SIGNALS:
  void rowsChanged();

 private:
  QPointer<AppPermissionsModel> model_;
  Open open_;
  const TextTables& tables_;
};

}  // namespace tw
