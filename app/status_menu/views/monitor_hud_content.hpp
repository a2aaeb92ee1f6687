#pragma once

#include <QObject>
#include <QVariant>
#include <cstdint>
#include <optional>

#include "monitors/monitor_hud_value.hpp"

namespace tw {

// What the HUD shows, shared between the HUD panel that fills it and the view
// that draws it; every write notifies, equal or not. Main thread only.
class MonitorHUDContent : public QObject {
  Q_OBJECT
  // The shown value as a map with "id", "displayID", "title", "level" and
  // "volume"; undefined while nothing is shown.
  Q_PROPERTY(QVariant value READ valueForView NOTIFY valueChanged)
  // The level the progress bar starts from after a relative change; undefined when none.
  Q_PROPERTY(QVariant seedLevel READ seedLevelForView NOTIFY seedLevelChanged)
  // Raised each time the seed is set or cleared: a new generation is a new bar.
  Q_PROPERTY(qint64 seedGeneration READ seedGeneration NOTIFY seedGenerationChanged)

 public:
  using QObject::QObject;

  const std::optional<MonitorHUDValue>& value() const { return value_; }
  void setValue(std::optional<MonitorHUDValue> value);
  std::optional<double> seedLevel() const { return seedLevel_; }
  void setSeedLevel(std::optional<double> level);
  int64_t seedGeneration() const { return seedGeneration_; }
  void setSeedGeneration(int64_t generation);

  QVariant valueForView() const;
  QVariant seedLevelForView() const;

 Q_SIGNALS:
  void valueChanged();
  void seedLevelChanged();
  void seedGenerationChanged();

 private:
  std::optional<MonitorHUDValue> value_;
  std::optional<double> seedLevel_;
  int64_t seedGeneration_ = 0;
};

}  // namespace tw
