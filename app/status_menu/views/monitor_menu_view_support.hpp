#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace tw {

class MonitorControls;

// What the controls view's QML asks of C++: its texts, and every user action
// turned into a call on the controls model. Actions do nothing once the
// model is gone. Main thread only.
class MonitorMenuViewSupport : public QObject {
  Q_OBJECT
  // The rotation angles the menu offers, in degrees.
  Q_PROPERTY(QVariantList angles READ angles CONSTANT)

 public:
  explicit MonitorMenuViewSupport(MonitorControls& controls, QObject* parent = nullptr);

  QVariantList angles() const;

  // An "Interface" key in the user's language.
  Q_INVOKABLE QString text(const QString& key) const;
  // "Brightness for %@" filled with an outside text.
  Q_INVOKABLE QString brightnessName(const QString& title) const;
  // "%ld percent" of a level in whole percent.
  Q_INVOKABLE QString percentText(double level) const;
  // The tooltip of a row's brightness line, by its method's raw value.
  Q_INVOKABLE QString methodTip(const QString& method) const;
  // The error line: the model's error through the "Messages" table.
  Q_INVOKABLE QString message(const QVariant& error) const;
  // A key of the "Permissions" table.
  Q_INVOKABLE QString permissionText(const QString& key) const;

  Q_INVOKABLE void brightness(const QString& id, double value);
  Q_INVOKABLE void brightnessEditing(const QString& id, bool editing);
  // Starts the display-off request; the model reports its failure.
  Q_INVOKABLE void sleep(bool all);
  Q_INVOKABLE void rotate(int degrees);
  Q_INVOKABLE void resetRotation();
  Q_INVOKABLE void saveRotationReference();
  Q_INVOKABLE void showSettings();
  Q_INVOKABLE void showPermissions();
  Q_INVOKABLE void quit();

 private:
  QPointer<MonitorControls> controls_;
};

}  // namespace tw
