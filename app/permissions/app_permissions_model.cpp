#include "app/permissions/app_permissions_model.hpp"

#include <utility>

#include "app/permissions/app_permission_observation.hpp"

namespace tw {

namespace {

QCoro::Task<AppPermissionFacts> previewPermissionFacts(AppPermissionFacts facts) { co_return facts; }

}  // namespace

AppPermissionsModel::AppPermissionsModel(bool liveNotifications, Read read, std::function<void()> announce,
                                         QObject* parent)
    : QObject(parent),
      setup_(AppPermissionSetup::evaluate({}, {})),
      read_(std::move(read)),
      liveNotifications_(liveNotifications),
      announce_(std::move(announce)) {}

AppPermissionsModel& AppPermissionsModel::shared() {
  static AppPermissionsModel* const model = [] {
    auto environment = AppPermissionEnvironment::standard();
    auto announce = [environment] { AppPermissionObservation::changedContext(environment); };
    auto read = [environment](AppPermissionContext context) {
      return AppPermissionObservation::collect(context, environment);
    };
    // Lives as long as the process, as the notification registrations do.
    return new AppPermissionsModel(true, std::move(read), std::move(announce));
  }();
  return *model;
}

std::unique_ptr<AppPermissionsModel> AppPermissionsModel::preview(bool complete) {
  AppPermissionFacts facts;
  facts.settings = AppPermissionNativeStatus{"design-preview", true, true, true, AppPermissionLoginStatus::off};
  facts.background =
      AppPermissionNativeStatus{"design-preview", complete, complete, true, AppPermissionLoginStatus::off};
  facts.remoteLogin = true;
  auto model = std::make_unique<AppPermissionsModel>(
      false, [facts](AppPermissionContext) { return previewPermissionFacts(facts); });
  model->context_ = {true, true};
  model->facts_ = facts;
  model->hasLoaded_ = true;
  model->setup_ = AppPermissionSetup::evaluate(facts, model->context_);
  return model;
}

void AppPermissionsModel::refresh() {
  ++generation_;
  // A running read sees the new generation and reads again.
  if (isRefreshing_) return;
  publishRefreshing(true);
  readUntilCurrent(QPointer<AppPermissionsModel>(this));
}

QCoro::Task<> AppPermissionsModel::readUntilCurrent(QPointer<AppPermissionsModel> self) {
  while (self) {
    const uint64_t noted = self->generation_;
    auto reading = self->read_(self->context_);
    AppPermissionFacts facts = co_await reading;
    if (!self) co_return;
    if (self->generation_ != noted) continue;  // asked again meanwhile: this result is stale
    self->facts_ = std::move(facts);
    self->hasLoaded_ = true;
    self->publishSetup(AppPermissionSetup::evaluate(self->facts_, self->context_));
    self->publishRefreshing(false);
    co_return;
  }
}

void AppPermissionsModel::updateContext(const AppPermissionContext& context) {
  if (context == context_) return;
  context_ = context;
  publishSetup(AppPermissionSetup::evaluate(facts_, context_));
  if (liveNotifications_ && announce_) announce_();
  refresh();
}

AppPermissionSetupState AppPermissionsModel::state(AppPermission permission) const {
  if (!hasLoaded_) return AppPermissionSetupState::checking;
  const auto found = setup_.states.find(permission);
  return found == setup_.states.end() ? AppPermissionSetupState::unknown : found->second;
}

void AppPermissionsModel::publishSetup(AppPermissionSetup setup) {
  setup_ = std::move(setup);
  Q_EMIT setupChanged();
}

void AppPermissionsModel::publishRefreshing(bool refreshing) {
  isRefreshing_ = refreshing;
  Q_EMIT isRefreshingChanged();
}

}  // namespace tw

#include "moc_app_permissions_model.cpp"
