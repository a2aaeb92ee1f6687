#include "app/common/background_controller.hpp"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <utility>

#include "app/common/app_login_item.hpp"
#include "app/common/app_presentation.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/distributed_center.hpp"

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

using PostNotice = std::function<void(const std::string& name)>;

QCoro::Task<> backgroundShowTask(PostNotice post, BackgroundController::Open open, std::filesystem::path agent,
                                 std::string shown) {
  std::vector<std::string> arguments{std::string(BackgroundController::showControlsArgument)};
  auto opening = open(std::move(agent), std::move(arguments), /*activates=*/false);
  const auto opened = co_await opening;
  // An agent that already ran was not started again: it hears the notice.
  if (opened) post(shown);
}

// Opening waits for the system, so it runs on a worker thread; the task
// resumes on the main thread with the outcome.
QCoro::Task<Expected<void, QuorvaneError>> backgroundWorkspaceOpen(std::filesystem::path bundle,
                                                                   std::vector<std::string> arguments,
                                                                   bool activates) {
  auto opening = QtConcurrent::run([bundle = std::move(bundle), arguments = std::move(arguments), activates] {
    return platform::Workspace::openApplication(bundle.string(), arguments, activates, /*hides=*/false);
  });
  const auto opened = co_await opening;
  if (!opened) co_return Unexpected{QuorvaneError(opened.error())};
  co_return Expected<void, QuorvaneError>();
}

QCoro::Task<Expected<void, QuorvaneError>> backgroundMigrateLoginItems(AppBundle bundle) {
  if (!AppLoginItem::separated(bundle)) co_return Expected<void, QuorvaneError>();
  if (!AppLoginItem::needsMigration(AppLoginItem::nativeHooks(bundle).status)) {
    co_return Expected<void, QuorvaneError>();
  }
  auto enabling = AppLoginItem::setEnabled(true, std::move(bundle));
  co_return co_await enabling;
}

}  // namespace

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

BackgroundController::Open BackgroundController::workspaceOpen() {
  return [](std::filesystem::path bundle, std::vector<std::string> arguments, bool activates) {
    return backgroundWorkspaceOpen(std::move(bundle), std::move(arguments), activates);
  };
}

BackgroundController::MigrateLoginItems BackgroundController::loginItemMigration(const AppBundle& bundle) {
  return [bundle] { return backgroundMigrateLoginItems(bundle); };
}

void BackgroundController::showControls(const platform::DistributedCenter& center, Open open,
                                        const AppBundle& bundle) {
  backgroundShowTask([&center](const std::string& name) { (void)center.post(name); }, std::move(open),
                     AppPresentation::backgroundURL(bundle), AppPresentation::backgroundID(bundle) + ".showControls");
}

void BackgroundController::stopAll(const platform::DistributedCenter& center, const AppBundle& bundle) {
  // Best effort, like any distributed notification: a missing listener is
  // not an error.
  (void)center.post(AppPresentation::rootID(bundle) + ".quit");
  (void)center.post(AppPresentation::backgroundID(bundle) + ".quit");
}

}  // namespace tw
