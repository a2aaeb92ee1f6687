#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <optional>

#include "bundle/text_tables.hpp"

namespace tw {

class MacPowerSettingsModel;
class QuorvaneModel;

// What DisplayRotationSettingsRow.qml binds to: every value is worked out
// from the two models when read, and `changed` follows every change of
// theirs that may move one. Main thread only.
class DisplayRotationSettingsRowState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the rotation row makes it")
  Q_PROPERTY(QString label READ label CONSTANT)
  // {"text", "value"} maps: "Unavailable" (-1) while there is no angle, then
  // 0°, 90°, 180° and 270°.
  Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
  // The angle shown, or -1.
  Q_PROPERTY(int value READ value NOTIFY changed)
  // The index of `value` in `entries`.
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
  Q_PROPERTY(bool controlEnabled READ controlEnabled NOTIFY changed)
  Q_PROPERTY(QString help READ help NOTIFY changed)

 public:
  DisplayRotationSettingsRowState(MacPowerSettingsModel& model, QuorvaneModel& displayModel,
                                  const TextTables& tables = TextTables::main(), QObject* parent = nullptr);

  QString label() const;
  QVariantList entries() const;
  int value() const;
  int selectedIndex() const;
  bool controlEnabled() const;
  QString help() const;

  // The user chose the entry at `index`: its angle goes to the power model.
  // The "Unavailable" entry, unknown indexes and a choice while the control
  // is disabled do nothing.
  Q_INVOKABLE void choose(int index);

 Q_SIGNALS:
  void changed();

 private:
  // The row's `degrees`, while both models live.
  std::optional<int64_t> shown() const;

  QPointer<MacPowerSettingsModel> model_;
  QPointer<QuorvaneModel> displayModel_;
  const TextTables& tables_;
};

}  // namespace tw
