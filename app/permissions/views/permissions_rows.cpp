#include "app/permissions/views/permissions_rows.hpp"

#include <QVariantMap>

#include "app/permissions/app_permission_setup_state.hpp"
#include "app/permissions/app_permissions_model.hpp"
#include "app/permissions/permission_text.hpp"
#include "bundle/app_text.hpp"

namespace tw {
namespace {

QString permissionRowKind(AppPermissionSetupState state) {
  if (AppPermissionSetupStateInfo::isComplete(state)) return QStringLiteral("complete");
  if (state == AppPermissionSetupState::checking) return QStringLiteral("checking");
  return QStringLiteral("other");
}

}  // namespace

PermissionRows::PermissionRows(AppPermissionsModel& model, Open open, const TextTables& tables, QObject* parent)
    : QObject(parent), model_(&model), open_(std::move(open)), tables_(tables) {
  // The first read changes every row from "checking" at the same moment as it
  // publishes the setup, so the setup's notice covers both.
  connect(&model, &AppPermissionsModel::setupChanged, this, &PermissionRows::rowsChanged);
}

QVariantList PermissionRows::rows() const {
  QVariantList rows;
  if (!model_) return rows;
  const QString settingsTitle = QString::fromStdString(PermissionText::string("Settings…", tables_));
  const std::string openTemplate = PermissionText::string("Open %@ in System Settings", tables_);
  for (const auto permission : AppPermissionInfo::allCases) {
    const auto state = model_->state(permission);
    const std::string title = AppPermissionInfo::title(permission, tables_);
    rows.append(QVariantMap{
        {"permission", QString::fromUtf8(rawValue(permission).data(), qsizetype(rawValue(permission).size()))},
        {"title", QString::fromStdString(title)},
        {"stateTitle", QString::fromStdString(AppPermissionSetupStateInfo::title(state, tables_))},
        {"kind", permissionRowKind(state)},
        {"settingsTitle", settingsTitle},
        {"openLabel", QString::fromStdString(AppText::formatted(openTemplate, {title}))},
    });
  }
  return rows;
}

void PermissionRows::refresh() {
  if (model_) model_->refresh();
}

void PermissionRows::open(const QString& permission) {
  const auto chosen = AppPermissionInfo::fromRawValue(permission.toStdString());
  if (chosen && open_) open_(*chosen);
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_permissions_rows.cpp"
