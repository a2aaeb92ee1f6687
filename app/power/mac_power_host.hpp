#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>
#include <string>

#include "contracts/display_rotation_snapshot.hpp"
#include "contracts/mac_power_snapshot.hpp"

namespace tw {

// One Mac of the Mac settings page: its address on the desk (the key; "" is
// this Mac), the name shown, and what its latest reads brought or why they
// failed. A plain value; the page model changes single fields of its own
// copies. The texts may come from another Mac's helper and are shown as
// plain text.
struct MacPowerHost {
  Q_GADGET
  Q_PROPERTY(QString address READ addressText)
  Q_PROPERTY(QString name READ nameText)
  // Null when the field is absent.
  Q_PROPERTY(QVariant error READ errorText)
  Q_PROPERTY(QVariant rotationError READ rotationErrorText)
  Q_PROPERTY(bool hasSnapshot READ hasSnapshot)
  Q_PROPERTY(bool hasRotation READ hasRotation)

 public:
  std::string address;
  std::string name;
  std::optional<MacPowerSnapshot> snapshot;
  std::optional<std::string> error;
  std::optional<DisplayRotationSnapshot> rotation;
  std::optional<std::string> rotationError;

  QString addressText() const { return QString::fromStdString(address); }
  QString nameText() const { return QString::fromStdString(name); }
  QVariant errorText() const { return optionalText(error); }
  QVariant rotationErrorText() const { return optionalText(rotationError); }
  bool hasSnapshot() const { return snapshot.has_value(); }
  bool hasRotation() const { return rotation.has_value(); }

  // An optional text as views read it: null when absent.
  static QVariant optionalText(const std::optional<std::string>& text);

  friend bool operator==(const MacPowerHost&, const MacPowerHost&) = default;
};

}  // namespace tw
