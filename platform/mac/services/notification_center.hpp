#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace tw::platform {

// Notifications inside one process: a post reaches, at once and in order of
// registration, every observer of its name. Other processes never see them
// (that is the distributed center's job). Main thread only.
class NotificationCenter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Calls `observer` for every later post of `name` for as long as `context`
  // lives (or until the connection is broken).
  QMetaObject::Connection observe(const std::string& name, QObject* context, std::function<void()> observer);

  void post(const std::string& name);

  // The process's own center, made on first use and kept for the process's life.
  static NotificationCenter& standard();

 Q_SIGNALS:
  void posted(const QString& name);
};

}  // namespace tw::platform
