#include "platform/mac/services/notification_center.hpp"

namespace tw::platform {

QMetaObject::Connection NotificationCenter::observe(const std::string& name, QObject* context,
                                                    std::function<void()> observer) {
  return connect(this, &NotificationCenter::posted, context,
                 [wanted = QString::fromStdString(name), observer = std::move(observer)](const QString& posted) {
                   if (posted == wanted) observer();
                 });
}

void NotificationCenter::post(const std::string& name) { Q_EMIT posted(QString::fromStdString(name)); }

NotificationCenter& NotificationCenter::standard() {
  // Lives as long as the process, as do the observers of its names.
  static NotificationCenter* const center = new NotificationCenter;
  return *center;
}

}  // namespace tw::platform

#include "moc_notification_center.cpp"
