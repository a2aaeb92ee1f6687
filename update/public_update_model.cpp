#include "update/public_update_model.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "bundle/app_bundle.hpp"
#include "bundle/app_text.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "update/public_update_work.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Model = PublicUpdateModel;
using Phase = PublicUpdateModel::Phase;

constexpr char kPublicUpdateChecking[] = "Checking for updates…";
constexpr char kPublicUpdateCurrent[] = "You’re up to date.";
constexpr char kPublicUpdateDownloading[] = "Downloading update…";
constexpr char kPublicUpdateVerifying[] = "Verifying update…";
constexpr char kPublicUpdateInstalling[] = "Installing the update and reopening the app…";

// The bundle checks and the operation folder take their own threads: a
// check of a whole bundle may run for minutes, and must never hold a thread
// of the shared pool that other work waits for.
QThreadPool& publicUpdateChecks() {
  static QThreadPool pool;
  return pool;
}

template <class Body>
auto detached(Body body) {
  return QtConcurrent::run(&publicUpdateChecks(), std::move(body));
}

// The release client's failure as a step's: the channel's case, or the
// task's own stop.
PublicUpdateFailure checkFailure(const PublicUpdateCheckFailure& failure) {
  return std::visit([](const auto& error) { return PublicUpdateFailure(error); }, failure);
}

Unexpected<std::variant<PublicUpdateFailure, PersonalUpdateError>> failed(PublicUpdateFailure failure) {
  return Unexpected{std::variant<PublicUpdateFailure, PersonalUpdateError>(std::move(failure))};
}
Unexpected<std::variant<PublicUpdateFailure, PersonalUpdateError>> failed(PublicUpdateError error) {
  return failed(PublicUpdateFailure(error));
}

// The stage request of a public release: the stager holds it to its public
// policy. A destination that is not UTF-8 cannot be written.
Expected<std::string, PublicUpdateFailure> stageRequest(const PublicUpdateRelease& release,
                                                        const fs::path& destination) {
  try {
    const nlohmann::json request = {{"schema", 1},
                                    {"url", release.url.toString(QUrl::FullyEncoded).toStdString()},
                                    {"size", release.size},
                                    {"sha256", release.sha256},
                                    {"sha512", release.sha512Base64()},
                                    {"archive_root", Model::archiveRoot},
                                    {"destination", destination.string()}};
    return request.dump();
  } catch (const nlohmann::json::exception&) {
    return Unexpected{PublicUpdateFailure(std::make_error_code(std::errc::illegal_byte_sequence))};
  }
}

// The stage runner itself, one per install.
class PublicStageRunner final : public Model::Staging {
 public:
  QCoro::Task<PersonalUpdateStage::Result> run(fs::path helper, std::string request, std::string archiveRoot,
                                               fs::path destination, PersonalUpdateStage::Progress progress) override {
    auto staging = runner_.run(std::move(helper), std::move(request), std::move(archiveRoot), std::move(destination),
                               std::move(progress));
    auto result = co_await staging;
    co_return result;
  }
  void cancel() override { runner_.cancel(); }

 private:
  PersonalUpdateStage runner_;
};

QCoro::Task<> cleanOperation(fs::path operation, PublicUpdateTransaction::Identity identity, PublicUpdateHold hold) {
  co_await PublicUpdateInstallation::clean(std::move(operation), identity, std::move(hold));
}

}  // namespace

// However an install ends before its installer runs, its operation folder
// goes, but only while it is still the folder that was made; and its stage
// runner is let go unless a later operation has one of its own by now. The
// folder stays held until it is gone, or, once the installer runs, until
// that has ended.
struct PublicUpdateModel::InstallCleanup {
  QPointer<Model> model;
  int64_t token = 0;
  std::function<void(fs::path, PublicUpdateTransaction::Identity, PublicUpdateHold)> clean;
  std::optional<fs::path> operation;
  std::optional<PublicUpdateTransaction::Identity> identity;
  PublicUpdateHold hold;
  bool launched = false;

  ~InstallCleanup() {
    if (operation && identity && !launched && clean) {
      QTimer::singleShot(0, QCoreApplication::instance(),
                         [clean = clean, operation = *operation, identity = *identity, hold = hold] {
                           clean(operation, identity, hold);
                         });
    }
    if (model && model->generation_ == token) model->stage_.reset();
  }
};

Model::Environment Model::systemEnvironment() {
  Environment environment;
  environment.bundle = AppBundle::main().url;
  environment.target = PublicUpdateInstallation::target();
  environment.resultFile = PublicUpdateInstallation::result();
  environment.system = [] { return PublicUpdateRelease::runningSystemVersion(); };
  environment.release = [](platform::CancellationToken cancellation) {
    return PublicUpdateClient{}.check(std::move(cancellation));
  };
  environment.makeStage = []() -> std::shared_ptr<Staging> { return std::make_shared<PublicStageRunner>(); };
  environment.checkBundle = [](const fs::path& bundle, const VerificationContext& context) {
    return PublicUpdateVerification::bundle(bundle, PublicUpdateVerification::policy, context);
  };
  environment.checkCandidate = [](const fs::path& staged, const fs::path& current, const PublicUpdateRelease& release,
                                  const VerificationContext& context) {
    return PublicUpdateVerification::candidate(staged, current, release.build, release.version,
                                               release.minimumSystemVersion, false, context);
  };
  environment.makeOperation = [] { return PublicUpdateInstallation::makeOperation(); };
  environment.prepare = &PublicUpdateInstallation::prepare;
  environment.launch = &PublicUpdateInstallation::launch;
  environment.clean = [](fs::path operation, PublicUpdateTransaction::Identity identity, PublicUpdateHold hold) {
    (void)cleanOperation(std::move(operation), identity, std::move(hold));
  };
  environment.sweep = &PublicUpdateInstallation::sweep;
  return environment;
}

Model::PublicUpdateModel(const TextTables& tables) : PublicUpdateModel(systemEnvironment(), tables) {}

Model::PublicUpdateModel(Environment environment, const TextTables& tables, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      tables_(tables),
      message_(AppText::string(kPublicUpdateChecking, tables_)) {
  if (environment_.sweep) (void)detached(environment_.sweep);
}

// The tasks find the model gone after their next await either way; their
// flags go now, so that work still waiting learns it is stale.
Model::~PublicUpdateModel() {
  if (work_) work_->cancellation.cancel();
}

QVariantMap Model::releaseMap() const {
  if (!release_) return {};
  return {{"version", QString::fromStdString(release_->version)},
          {"build", QVariant::fromValue<qint64>(release_->build)}};
}

std::string Model::runningVersion() const {
  return AppBundle::at(environment_.bundle).text("CFBundleShortVersionString").value_or("");
}

void Model::check() {
  if (phase_ == Phase::installing) return;
  cancel();
  const int64_t token = generation_;
  publish(Phase::checking, AppText::string(kPublicUpdateChecking, tables_));
  platform::CancellationToken cancellation;
  auto task = runCheck(QPointer<Model>(this), token, cancellation, environment_);
  work_.emplace(Running{cancellation, std::move(task)});
}

void Model::install() {
  if (phase_ != Phase::available || !release_) return;
  const PublicUpdateRelease offered = *release_;
  cancel();
  const int64_t token = generation_;
  auto stage = environment_.makeStage();
  stage_ = stage;
  setProgress(0);
  publish(Phase::downloading, AppText::string(kPublicUpdateDownloading, tables_));
  platform::CancellationToken cancellation;
  auto task = runInstall(QPointer<Model>(this), token, cancellation, offered, environment_, std::move(stage));
  work_.emplace(Running{cancellation, std::move(task)});
}

void Model::cancel() {
  if (phase_ == Phase::installing) return;
  ++generation_;
  if (work_) work_->cancellation.cancel();
  work_.reset();
  if (stage_) stage_->cancel();
  stage_.reset();
}

bool Model::consumeFailure() {
  const auto bytes = PublicUpdateVerification::regular(environment_.resultFile, resultMaximum, environment_.context);
  if (!bytes) return false;
  const auto success = PublicUpdateResultDocument::success(*bytes);
  if (!success) return false;
  std::error_code ignored;
  fs::remove(environment_.resultFile, ignored);
  if (*success) return false;
  fail(PublicUpdateFailure(PublicUpdateError::installation));
  return true;
}

void Model::publish(Phase phase, std::string message) {
  // Both change before either is told, so that an observer of one (the
  // sheet, which redraws on each) never shows the other's old value: a
  // failure beside the progress line that came before it.
  phase_ = phase;
  message_ = std::move(message);
  Q_EMIT phaseChanged();
  Q_EMIT messageChanged();
}

void Model::fail(const Failure& failure) {
  const auto* step = std::get_if<PublicUpdateFailure>(&failure);
  const auto* own = step ? std::get_if<PublicUpdateError>(step) : nullptr;
  publish(Phase::failed, errorDescription(own ? *own : PublicUpdateError::installation));
}

bool Model::isCurrent(int64_t token, const platform::CancellationToken& cancellation) const {
  return token == generation_ && !cancellation.isCancelled();
}

bool Model::isCurrent(const QPointer<Model>& self, int64_t token, const platform::CancellationToken& cancellation) {
  return self && self->isCurrent(token, cancellation);
}

QCoro::Task<> Model::runCheck(QPointer<Model> self, int64_t token, platform::CancellationToken cancellation,
                              Environment environment) {
  if (!self) co_return;
  auto steps = checkSteps(self, token, cancellation, std::move(environment));
  const auto outcome = co_await steps;
  if (!outcome && isCurrent(self, token, cancellation)) self->fail(outcome.error());
}

// A stale check ends as a success that changed nothing; a failure is handed
// back to be shown.
QCoro::Task<Model::Outcome> Model::checkSteps(QPointer<Model> self, int64_t token,
                                              platform::CancellationToken cancellation, Environment environment) {
  auto asking = environment.release(cancellation);
  const auto fetched = co_await asking;
  if (!isCurrent(self, token, cancellation)) co_return {};
  if (!fetched) co_return failed(checkFailure(fetched.error()));

  const auto build = PublicUpdateVerification::build(environment.bundle, environment.context);
  if (!build) co_return failed(build.error());
  // Whether the release fits this Mac is asked before the builds are
  // compared: a newer build offered a release for another Mac hears that
  // nothing is published for it.
  const auto supported = fetched->supports(environment.system(), PublicUpdateRelease::hostArchitecture);
  if (!supported) co_return failed(supported.error());
  if (!*supported) co_return failed(PublicUpdateError::unavailable);

  if (*build < fetched->build) {
    self->setRelease(*fetched);
    self->publish(Phase::available,
                  AppText::format("A new version, %@, is available.", {fetched->version}, self->tables_));
    co_return {};
  }
  if (*build == fetched->build) {
    const auto info = PublicUpdateVerification::info(environment.bundle, environment.context);
    if (!info) co_return failed(info.error());
    const auto version = info->find("CFBundleShortVersionString");
    const bool same = version != info->end() && version->is_string() && *version == fetched->version;
    if (auto checked = PublicUpdateVerification::require(same); !checked) co_return failed(checked.error());
  }
  self->setRelease(std::nullopt);
  self->publish(Phase::current, AppText::string(kPublicUpdateCurrent, self->tables_));
  co_return {};
}

QCoro::Task<> Model::runInstall(QPointer<Model> self, int64_t token, platform::CancellationToken cancellation,
                                PublicUpdateRelease offered, Environment environment, std::shared_ptr<Staging> stage) {
  if (!self) co_return;
  InstallCleanup cleanup{self, token, environment.clean};
  auto steps = installSteps(self, token, cancellation, std::move(offered), std::move(environment), std::move(stage),
                            &cleanup);
  const auto outcome = co_await steps;
  if (!outcome && isCurrent(self, token, cancellation)) self->fail(outcome.error());
}

// Every step after a wait first makes sure its work is still wanted; stale
// work fails as cancelled, which is never shown.
QCoro::Task<Model::Outcome> Model::installSteps(QPointer<Model> self, int64_t token,
                                                platform::CancellationToken cancellation, PublicUpdateRelease offered,
                                                Environment environment, std::shared_ptr<Staging> stage,
                                                InstallCleanup* cleanup) {
  // Only the copy in the applications folder replaces itself; nothing is
  // asked, made or started for another.
  const fs::path bundle = environment.bundle.lexically_normal();
  if (environment.target.empty() || bundle != environment.target.lexically_normal()) {
    co_return failed(PublicUpdateError::location);
  }

  // The record may have changed since the person saw it.
  auto asking = environment.release(cancellation);
  const auto fresh = co_await asking;
  if (!isCurrent(self, token, cancellation)) co_return failed(PublicUpdateError::cancelled);
  if (!fresh) co_return failed(checkFailure(fresh.error()));
  if (*fresh != offered) co_return failed(PublicUpdateError::verification);
  const auto supported = fresh->supports(environment.system(), PublicUpdateRelease::hostArchitecture);
  if (!supported) co_return failed(supported.error());
  if (!*supported) co_return failed(PublicUpdateError::verification);

  auto checkingBundle =
      detached([check = environment.checkBundle, bundle, context = environment.context] { return check(bundle, context); });
  const auto running = co_await checkingBundle;
  if (!isCurrent(self, token, cancellation)) co_return failed(PublicUpdateError::cancelled);
  if (!running) co_return failed(running.error());

  auto making = detached([make = environment.makeOperation] { return make(); });
  const auto made = co_await making;
  if (!made) co_return failed(made.error());
  const fs::path& operation = made->path;
  // Without its identity the folder cannot be told from one put in its
  // place, so it stays.
  const auto identity = PublicUpdateTransaction::Identity::read(operation);
  if (!identity) co_return failed(identity.error());
  cleanup->operation = operation;
  cleanup->identity = *identity;
  cleanup->hold = made->hold;

  const fs::path destination = operation / "candidate";
  const auto request = stageRequest(offered, destination);
  if (!request) co_return failed(request.error());
  // Arrives on the runner's thread; a value of stale work is dropped on the
  // main thread.
  PersonalUpdateStage::Progress progress = [self, token](int percent) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, token, percent] {
          if (self && self->generation_ == token) self->setProgress(percent);
        },
        Qt::QueuedConnection);
  };
  auto staging = stage->run(bundle / stagerPath, *request, archiveRoot, destination, std::move(progress));
  const auto staged = co_await staging;
  if (!isCurrent(self, token, cancellation)) co_return failed(PublicUpdateError::cancelled);
  if (!staged) co_return Unexpected{Failure(staged.error())};
  self->setMessage(AppText::string(kPublicUpdateVerifying, self->tables_));

  auto checkingCandidate =
      detached([check = environment.checkCandidate, staged = *staged, bundle, offered, context = environment.context] {
        return check(staged, bundle, offered, context);
      });
  const auto candidate = co_await checkingCandidate;
  if (!isCurrent(self, token, cancellation)) co_return failed(PublicUpdateError::cancelled);
  if (!candidate) co_return failed(candidate.error());

  PublicUpdateInstallation::Preparation preparation;
  preparation.stopped = PublicUpdateInstallation::stopFlag(cancellation);
  preparation.context = environment.context;
  std::function<PublicUpdateResult<PublicUpdateInstallation::Prepared>()> preparing =
      [prepare = environment.prepare, operation, staged = *staged, bundle, offered, preparation] {
        return prepare(operation, staged, bundle, offered, preparation);
      };
  auto preparingWork = PublicUpdateWork::run<PublicUpdateInstallation::Prepared>(cancellation, std::move(preparing));
  const auto prepared = co_await preparingWork;
  if (!isCurrent(self, token, cancellation)) co_return failed(PublicUpdateError::cancelled);
  if (!prepared) co_return failed(prepared.error());

  // The release's version and minimum reach the installer as arguments of
  // their own, never through a shell.
  auto launched = environment.launch(*prepared);
  if (!launched) co_return failed(launched.error());
  // From here on the operation folder is the installer's.
  cleanup->launched = true;
  self->installer_.emplace(Launched{std::move(*launched), {}, {}, cleanup->hold});
  self->watchInstaller(token);
  self->publish(Phase::installing, AppText::string(kPublicUpdateInstalling, self->tables_));
  co_return {};
}

// The installer's end is seen through a pidfd of its own; a nonzero status
// of the current install is shown on the next turn of the loop. Without a
// descriptor to watch, its end goes unseen and the phase stays.
void Model::watchInstaller(int64_t token) {
  Launched& launched = *installer_;
  launched.watched.reset(platform::pidfdOpen(launched.process.pid()));
  if (!launched.watched) return;
  launched.watch = std::make_unique<QSocketNotifier>(launched.watched.get(), QSocketNotifier::Read);
  // The descriptor turns readable once, when the installer ends; an end whose
  // status cannot be read is not taken for a failure.
  connect(launched.watch.get(), &QSocketNotifier::activated, this, [this, token] {
    if (!installer_) return;
    installer_->watch->setEnabled(false);
    installer_->hold = {};
    const auto status = installer_->process.exitStatus();
    if (!status || *status == 0) return;
    QTimer::singleShot(0, this, [this, token] {
      if (generation_ == token) fail(PublicUpdateFailure(PublicUpdateError::installation));
    });
  });
}

void Model::setPhase(Phase phase) {
  phase_ = phase;
  Q_EMIT phaseChanged();
}

void Model::setMessage(std::string message) {
  message_ = std::move(message);
  Q_EMIT messageChanged();
}

void Model::setProgress(int progress) {
  progress_ = progress;
  Q_EMIT progressChanged();
}

void Model::setRelease(std::optional<PublicUpdateRelease> release) {
  release_ = std::move(release);
  Q_EMIT releaseChanged();
}

}  // namespace tw

#include "moc_public_update_model.cpp"
