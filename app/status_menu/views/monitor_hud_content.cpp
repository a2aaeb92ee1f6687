#include "app/status_menu/views/monitor_hud_content.hpp"

#include <QVariantMap>

namespace tw {

void MonitorHUDContent::setValue(std::optional<MonitorHUDValue> value) {
  value_ = std::move(value);
  Q_EMIT valueChanged();
}

void MonitorHUDContent::setSeedLevel(std::optional<double> level) {
  seedLevel_ = level;
  Q_EMIT seedLevelChanged();
}

void MonitorHUDContent::setSeedGeneration(int64_t generation) {
  seedGeneration_ = generation;
  Q_EMIT seedGenerationChanged();
}

QVariant MonitorHUDContent::valueForView() const {
  if (!value_) return {};
  return QVariantMap{{"id", QString::fromStdString(value_->id)},
                     {"displayID", static_cast<qint64>(value_->displayID)},
                     {"title", QString::fromStdString(value_->title)},
                     {"level", value_->level},
                     {"volume", value_->volume}};
}

QVariant MonitorHUDContent::seedLevelForView() const { return seedLevel_ ? QVariant(*seedLevel_) : QVariant(); }

}  // namespace tw


// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_monitor_hud_content.cpp"
