#include "app/displays/views/display_rotation_settings_row.hpp"

#include <QQuickItem>
#include <algorithm>
#include <vector>

#include "app/power/mac_power_settings_model.hpp"
#include "app/displays/views/display_rotation_settings_row_state.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "bundle/app_text.hpp"
#include "contracts/display_rotation_contract.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {

std::optional<int64_t> DisplayRotationSettingsRow::degrees(const MacPowerSettingsModel& model,
                                                           const QuorvaneModel& displayModel) {
  const std::optional<std::string>& selection = displayModel.selection;
  if (!selection) return std::nullopt;
  const std::vector<Screen>& screens = displayModel.screens;
  const auto screen =
      std::find_if(screens.begin(), screens.end(), [&](const Screen& each) { return each.id() == *selection; });
  if (screen == screens.end()) return std::nullopt;
  const auto record = model.host(selection);
  if (!record || !record->rotation) return std::nullopt;
  const auto* display = record->rotation->display(screen->uuid);
  if (!display) return std::nullopt;
  return display->degrees;
}

Expected<std::unique_ptr<QQuickItem>> DisplayRotationSettingsRow::make(QmlViewLoader& loader, bool dark) const {
  auto state = std::make_unique<DisplayRotationSettingsRowState>(model, displayModel);
  state->setObjectName("rotation-state");
  auto made = loader.make("DisplayRotationSettingsRow", {{"rowState", QVariant::fromValue<QObject*>(state.get())},
                                                         {"editorPalette", QVariant::fromValue(&loader.palette(dark))}});
  if (!made) return made;
  state.release()->setParent(made->get());
  return made;
}

DisplayRotationSettingsRowState::DisplayRotationSettingsRowState(MacPowerSettingsModel& model,
                                                                 QuorvaneModel& displayModel,
                                                                 const TextTables& tables, QObject* parent)
    : QObject(parent), model_(&model), displayModel_(&displayModel), tables_(tables) {
  for (auto signal : {&MacPowerSettingsModel::hostsChanged, &MacPowerSettingsModel::isBusyChanged,
                      &MacPowerSettingsModel::controllerAllowedChanged}) {
    connect(&model, signal, this, &DisplayRotationSettingsRowState::changed);
  }
  // The host record of a selection depends on the screens, and the lock on
  // the model's busy flag and the apply preview.
  for (auto signal : {&QuorvaneModel::selectionChanged, &QuorvaneModel::screensChanged, &QuorvaneModel::busyChanged,
                      &QuorvaneModel::applyPreviewScreensChanged}) {
    connect(&displayModel, signal, this, &DisplayRotationSettingsRowState::changed);
  }
}

QString DisplayRotationSettingsRowState::label() const {
  return QString::fromStdString(AppText::string("Display Rotation", tables_));
}

std::optional<int64_t> DisplayRotationSettingsRowState::shown() const {
  if (!model_ || !displayModel_) return std::nullopt;
  return DisplayRotationSettingsRow::degrees(*model_, *displayModel_);
}

QVariantList DisplayRotationSettingsRowState::entries() const {
  QVariantList list;
  if (!shown()) {
    list.push_back(QVariantMap{{"text", QString::fromStdString(AppText::string("Unavailable", tables_))}, {"value", -1}});
  }
  for (const int64_t angle : DisplayRotationContract::angles) {
    list.push_back(QVariantMap{{"text", QString::fromStdString(AppText::localized("%lld°", {angle}, tables_))},
                               {"value", static_cast<int>(angle)}});
  }
  return list;
}

int DisplayRotationSettingsRowState::value() const {
  const auto angle = shown();
  return angle ? static_cast<int>(*angle) : -1;
}

int DisplayRotationSettingsRowState::selectedIndex() const {
  const QVariantList list = entries();
  const int current = value();
  for (int index = 0; index < list.size(); ++index) {
    if (list[index].toMap().value("value").toInt() == current) return index;
  }
  // An angle outside the menu's four shows no entry.
  return -1;
}

bool DisplayRotationSettingsRowState::controlEnabled() const {
  if (!model_ || !displayModel_) return false;
  return model_->controllerAllowed && !model_->isBusy && !displayModel_->editingLocked(ControlContext{}) &&
         shown().has_value();
}

QString DisplayRotationSettingsRowState::help() const {
  if (model_ && displayModel_) {
    const auto record = model_->host(displayModel_->selection);
    if (record && record->rotationError) {
      return QString::fromStdString(AppText::message(*record->rotationError, tables_));
    }
  }
  return QString::fromStdString(AppText::string("Rotate the selected display", tables_));
}

void DisplayRotationSettingsRowState::choose(int index) {
  // Only the angles carry a choice: the "Unavailable" entry comes first
  // whenever it is listed.
  const int first = shown() ? 0 : 1;
  const auto& angles = DisplayRotationContract::angles;
  if (!controlEnabled() || index < first || index - first >= static_cast<int>(angles.size())) return;
  model_->rotateSelected(angles[static_cast<size_t>(index - first)]);
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_display_rotation_settings_row_state.cpp"
