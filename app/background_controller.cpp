#include "app/background_controller.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "app/app_presentation.hpp"
#include "app/background_controller_host.hpp"
#include "app/delegate_process.hpp"
#include "platform/application.hpp"
#include "platform/distributed_center.hpp"

namespace tw {

namespace {

constexpr const char* kBackgroundMissing = "백그라운드 구성 요소가 없습니다. 앱을 다시 설치해 주세요.";

using ReportError = std::function<void(const std::string&)>;

QCoro::Task<> backgroundStartTask(ReportError reportError, BackgroundController::Open open,
                                  BackgroundController::MigrateLoginItems migrate, std::filesystem::path agent) {
  if (migrate) {
    auto migrating = migrate();
    const auto migrated = co_await migrating;
    if (!migrated) reportError(migrated.error().message);
  }
  auto opening = open(std::move(agent), {}, /*activates=*/false);
  const auto opened = co_await opening;
  if (!opened) reportError(opened.error().message);
}

QCoro::Task<> backgroundShowTask(const platform::DistributedCenter& center, BackgroundController::Open open,
                                 std::filesystem::path agent, std::string shown) {
  std::vector<std::string> arguments{std::string(BackgroundController::showControlsArgument)};
  auto opening = open(std::move(agent), std::move(arguments), /*activates=*/false);
  const auto opened = co_await opening;
  // An agent that already ran was not started again: it hears the notice.
  if (opened) (void)center.post(shown);
}

}  // namespace

int BackgroundController::run(platform::Application& application, platform::DistributedCenter& center,
                              std::vector<std::string> arguments) {
  application.setActivationPolicy(platform::Application::ActivationPolicy::accessory);
  BackgroundHostEnvironment environment;
  environment.delegate = DelegateProcess::environment(application, center, std::move(arguments));
  auto host = Host::make(std::move(environment));
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().message.c_str());
    std::fflush(stderr);
    return 1;
  }
  (void)DelegateProcess::run(application, **host);
  return 0;
}

void BackgroundController::start(ReportError reportError, Open open, MigrateLoginItems migrate,
                                 const AppBundle& bundle) {
  const auto agent = AppPresentation::backgroundURL(bundle);
  std::error_code error;
  if (!std::filesystem::exists(agent, error)) {
    reportError(kBackgroundMissing);
    return;
  }
  backgroundStartTask(std::move(reportError), std::move(open), std::move(migrate), agent);
}

void BackgroundController::showControls(const platform::DistributedCenter& center, Open open,
                                        const AppBundle& bundle) {
  backgroundShowTask(center, std::move(open), AppPresentation::backgroundURL(bundle),
                     AppPresentation::backgroundID(bundle) + ".showControls");
}

void BackgroundController::stopAll(const platform::DistributedCenter& center, const AppBundle& bundle) {
  // Best effort, like any distributed notification: a missing listener is
  // not an error.
  (void)center.post(AppPresentation::rootID(bundle) + ".quit");
  (void)center.post(AppPresentation::backgroundID(bundle) + ".quit");
}

}  // namespace tw
