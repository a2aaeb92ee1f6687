#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tw {

class MacPowerSettingsModel;

// What the keyboard shortcuts sheet (AppShortcutsView.qml) binds to besides
// the model's own properties: the sheet's texts, the entries of the
// notification key menu, and the writes of its rows. It keeps no state: every
// write is one model call that changes exactly one switch, and the sheet
// shows whatever the model then publishes. Made in QML as
// `AppShortcutsSupport { model: … }`. Main thread only.
class AppShortcutsSupport : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* model READ modelObject WRITE setModel NOTIFY modelChanged)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(QVariantList dismissKeys READ dismissKeys CONSTANT)

 public:
  explicit AppShortcutsSupport(QObject* parent = nullptr);

  QObject* modelObject() const;
  // Anything but a MacPowerSettingsModel counts as none.
  void setModel(QObject* model);

  // The sheet's labels and key texts by role ("title", "thisMac",
  // "thisMacKeys", …), in the main bundle's language.
  QVariantMap texts() const;
  // The notification key menu in order: {"text", "key"} with the key's raw
  // value ("focus", "controlEscape").
  QVariantList dismissKeys() const;

  // One row's switch: `setting` is the raw value of the row's shortcut
  // setting ("local", "all", "dismiss", "arrows" or "reset"); the model is
  // asked to store that one switch and no other. Other names do nothing.
  Q_INVOKABLE void enable(const QString& setting, bool on);
  // The notification key menu's choice, by raw value.
  Q_INVOKABLE void selectDismissKey(const QString& key);
  // A message as the user reads it; empty for none.
  Q_INVOKABLE QString message(const QVariant& text) const;

 Q_SIGNALS:
  void modelChanged();

 private:
  QPointer<MacPowerSettingsModel> model_;
};

}  // namespace tw
