#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/permissions/app_permission.hpp"
#include "app/permissions/app_permission_context.hpp"
#include "app/permissions/app_permission_facts.hpp"
#include "app/permissions/app_permission_setup.hpp"
#include "app/permissions/app_permission_setup_state.hpp"

namespace tw {

// The permissions the views show: the latest facts, the setup evaluated from
// them and the permission context, refreshed without overlapping reads (a
// refresh asked for while a read runs costs one more read, not one per
// request). `setup` and `isRefreshing` notify on every write. Main thread only.
class AppPermissionsModel : public QObject {
  Q_OBJECT

 public:
  using Read = std::function<QCoro::Task<AppPermissionFacts>(AppPermissionContext)>;

  // `announce` tells the peer of a changed context; only a model with
  // `liveNotifications` calls it.
  AppPermissionsModel(bool liveNotifications, Read read, std::function<void()> announce = {},
                      QObject* parent = nullptr);

  // The process-wide model, made on first use: it reads with
  // `AppPermissionObservation::collect` and announces context changes.
  static AppPermissionsModel& shared();
  // A model for design previews that always reads the same facts: the
  // agent's two grants are `complete`, everything else is set up.
  static std::unique_ptr<AppPermissionsModel> preview(bool complete);

  const AppPermissionSetup& setup() const { return setup_; }
  bool isRefreshing() const { return isRefreshing_; }
  const AppPermissionContext& context() const { return context_; }
  const AppPermissionFacts& facts() const { return facts_; }
  bool hasLoaded() const { return hasLoaded_; }

  void refresh();
  void updateContext(const AppPermissionContext& context);
  // `checking` until the first read has been stored.
  AppPermissionSetupState state(AppPermission permission) const;

 Q_SIGNALS:
  void setupChanged();
  void isRefreshingChanged();

 private:
  static QCoro::Task<> readUntilCurrent(QPointer<AppPermissionsModel> self);
  void publishSetup(AppPermissionSetup setup);
  void publishRefreshing(bool refreshing);

  AppPermissionSetup setup_;
  bool isRefreshing_ = false;
  AppPermissionContext context_;
  bool hasLoaded_ = false;
  uint64_t generation_ = 0;
  AppPermissionFacts facts_;
  Read read_;
  const bool liveNotifications_;
  std::function<void()> announce_;
};

}  // namespace tw
