#include "update/personal/personal_update_model.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "base/json_coding.hpp"
#include "bundle/app_text.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/processes/bounded_read.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "update/client/personal_update_identity_store.hpp"
#include "update/personal/personal_update_verification.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Model = PersonalUpdateModel;
using Phase = PersonalUpdateModel::Phase;

constexpr char kChecking[] = "업데이트를 확인하고 있습니다…";
constexpr char kCurrent[] = "최신 버전입니다.";
constexpr char kRegistration[] = "이 Mac에서 개인용 업데이트를 받으려면 등록을 요청해 주세요.";
constexpr char kPending[] = "관리자의 등록 승인을 기다리고 있습니다.";
constexpr char kDownloading[] = "업데이트를 다운로드하고 있습니다…";
constexpr char kVerifying[] = "업데이트를 검증하고 있습니다…";
constexpr char kInstalling[] = "업데이트를 설치한 뒤 앱을 다시 엽니다…";
constexpr char kUpdater[] = "Contents/Helpers/Tarnwick Updater";
constexpr off_t kResultMaximum = 1'024;

Unexpected<PersonalUpdateFailure> failure(PersonalUpdateError error) { return personalUpdateFailure(error); }

QCoro::Task<PersonalUpdateResult<PersonalUpdateReply>> askService(std::shared_ptr<const PersonalUpdateClient> client,
                                                                  std::string operation,
                                                                  platform::CancellationToken cancellation) {
  auto asking = client->request(std::move(operation), std::move(cancellation));
  auto reply = co_await asking;
  if (!reply) co_return failure(reply.error());
  co_return std::move(*reply);
}

// The stage runner itself, one per installation.
class StageRunner final : public Model::Staging {
 public:
  QCoro::Task<PersonalUpdateStage::Result> run(fs::path helper, PersonalUpdateRelease release, fs::path destination,
                                               PersonalUpdateStage::Progress progress) override {
    auto staging = runner_.run(std::move(helper), release, std::move(destination), std::move(progress));
    auto result = co_await staging;
    co_return result;
  }
  void cancel() override { runner_.cancel(); }

 private:
  PersonalUpdateStage runner_;
};

// Whether the result file of the last installation says it succeeded; none
// when there is no such file or it is not exactly what the installer writes.
// Opened without following a link and without blocking (a FIFO put there
// must not hang the main thread), and judged by the descriptor it was read
// from.
std::optional<bool> installationSucceeded(const fs::path& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kResultMaximum) return std::nullopt;
  const auto bytes = platform::readAtMost(fd.get(), static_cast<size_t>(kResultMaximum) + 1, path.string());
  if (!bytes || bytes->size() > static_cast<size_t>(kResultMaximum)) return std::nullopt;
  const auto document = json::parse(*bytes);
  if (!document || !document->is_object()) return std::nullopt;
  const auto schema = document->find("schema");
  if (schema == document->end() || !schema->is_number_integer() || *schema != 1) return std::nullopt;
  const auto success = document->find("success");
  if (success == document->end() || !success->is_boolean()) return std::nullopt;
  return success->get<bool>();
}

// Schedules `body` on the main thread; from the stage runner's and the
// installer watcher's threads.
template <class Body>
void onMainThread(Body body) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(body), Qt::QueuedConnection);
}

}  // namespace

// Removes an unfinished installation's operation folder and lets go of its
// stage runner, however the installation ends.
struct PersonalUpdateModel::InstallCleanup {
  QPointer<PersonalUpdateModel> model;
  std::shared_ptr<Staging> stage;
  std::optional<fs::path> operation;
  bool handedOff = false;

  ~InstallCleanup() {
    if (operation && !handedOff) {
      std::error_code ignored;
      fs::remove_all(*operation, ignored);
    }
    // A later installation may hold a runner of its own by now.
    if (model && model->stage_ == stage) model->stage_.reset();
  }
};

Model::Seams Model::systemSeams() {
  Seams seams;
  seams.identity = [] { return PersonalUpdateIdentityStore::shared().identity(); };
  seams.makeClient = [](const PersonalUpdateConfiguration& configuration, const PersonalUpdateIdentity& identity,
                        PersonalUpdateVersion version) -> Request {
    auto client = std::make_shared<const PersonalUpdateClient>(PersonalUpdateClient{configuration, identity, version});
    return [client](std::string operation, platform::CancellationToken cancellation) {
      return askService(client, std::move(operation), std::move(cancellation));
    };
  };
  seams.makeStage = []() -> std::shared_ptr<Staging> { return std::make_shared<StageRunner>(); };
  seams.signature = [](const fs::path& bundle) { return PersonalUpdateVerification::signature(bundle); };
  seams.candidate = [](const fs::path& staged, const fs::path& current, const PersonalUpdateRelease& release) {
    return PersonalUpdateVerification::candidate(staged, current, release, PersonalUpdateVerification::systemReaders());
  };
  seams.makeOperation = [] { return PersonalUpdateInstallation::makeOperation(); };
  seams.handoff = &PersonalUpdateInstallation::handoff;
  seams.bundle = AppBundle::main().url;
  // A Mac without an applications folder has no place to update from: an
  // empty target matches no bundle.
  const auto target = platform::macPath(PersonalUpdateInstallation::target);
  if (target) seams.target = *target;
  seams.resultFile = dataDirectory() / PersonalUpdateInstallation::resultName;
  seams.clock = &platform::Clock::system();
  return seams;
}

std::optional<PersonalUpdateConfiguration> Model::mainConfiguration() {
  auto loaded = PersonalUpdateConfiguration::load(AppBundle::main().url);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

PersonalUpdateVersion Model::installedVersion(const AppBundle& bundle) {
  // The verification's reading of a build refuses everything below 1, which
  // is exactly what counts as build 1 here.
  const auto build = PersonalUpdateVerification::build(bundle);
  return PersonalUpdateVersion{build ? *build : 1};
}

Model::PersonalUpdateModel(QObject* parent)
    : PersonalUpdateModel(mainConfiguration(), std::nullopt, false, systemSeams(), parent) {}

Model::PersonalUpdateModel(std::optional<PersonalUpdateConfiguration> configuration, std::optional<int64_t> build,
                           bool preview, Seams seams, QObject* parent)
    : QObject(parent),
      seams_(std::move(seams)),
      configuration_(std::move(configuration)),
      version_(build ? PersonalUpdateVersion{std::max<int64_t>(*build, 1)} : installedVersion(AppBundle::main())),
      preview_(preview),
      message_(QString::fromStdString(AppText::message(kChecking))) {}

// The tasks find the model gone after their next await either way; the
// tokens end their waits now, so that a sleeping approval wait lets go of
// its frame and the clock at once instead of at a wake that may never come.
Model::~PersonalUpdateModel() {
  if (work_) work_->cancellation.cancel();
  if (poll_) poll_->cancellation.cancel();
}

QVariantMap Model::releaseMap() const {
  if (!release_) return {};
  return {{"version", QString::fromStdString(release_->version.string())},
          {"notes", QString::fromStdString(release_->notes)}};
}

void Model::check() { start(false); }

void Model::enroll() { start(true); }

void Model::start(bool enroll) {
  if (preview_ || phase_ == Phase::installing) return;
  cancel();
  const int64_t token = generation_;
  show(Phase::checking, kChecking);
  platform::CancellationToken cancellation;
  auto task = runStart(QPointer<Model>(this), token, cancellation, enroll);
  work_.emplace(Running{cancellation, std::move(task)});
}

void Model::cancel() {
  if (phase_ == Phase::installing) return;
  ++generation_;
  if (work_) work_->cancellation.cancel();
  work_.reset();
  if (poll_) poll_->cancellation.cancel();
  poll_.reset();
  if (stage_) stage_->cancel();
}

void Model::install() {
  if (preview_ || phase_ != Phase::available || !release_) return;
  const PersonalUpdateRelease approved = *release_;
  cancel();
  const int64_t token = generation_;
  auto stage = seams_.makeStage();
  stage_ = stage;
  setPhase(Phase::downloading);
  setProgress(0);
  setMessage(QString::fromUtf8(kDownloading));
  platform::CancellationToken cancellation;
  auto task = runInstall(QPointer<Model>(this), token, cancellation, approved, seams_, std::move(stage));
  work_.emplace(Running{cancellation, std::move(task)});
}

bool Model::consumeInstallationFailure() {
  if (preview_) return false;
  const auto succeeded = installationSucceeded(seams_.resultFile);
  if (!succeeded) return false;
  ::unlink(seams_.resultFile.c_str());
  if (*succeeded) return false;
  receiveFailure(PersonalUpdateError::installation, PersonalUpdateError::installation);
  return true;
}

void Model::awaitApproval() {
  show(Phase::pending, kPending);
  if (poll_) return;
  platform::CancellationToken cancellation;
  auto task = runPoll(QPointer<Model>(this), generation_, cancellation, seams_.clock);
  poll_.emplace(Running{cancellation, std::move(task)});
}

void Model::receiveFailure(const PersonalUpdateFailure& failure, PersonalUpdateError otherKind) {
  const auto* own = std::get_if<PersonalUpdateError>(&failure);
  const PersonalUpdateError error = own ? *own : otherKind;
  switch (error) {
    case PersonalUpdateError::registration:
      show(Phase::registration, kRegistration);
      return;
    case PersonalUpdateError::pending:
      awaitApproval();
      return;
    case PersonalUpdateError::revoked:
      show(Phase::revoked, errorDescription(error));
      return;
    default:
      show(Phase::failed, errorDescription(error));
      return;
  }
}

void Model::showOffer(const PersonalUpdateRelease& release) {
  setRelease(release);
  show(Phase::available, AppText::messageFormat("새 버전 %@을 사용할 수 있습니다.", {release.version.string()}));
}

bool Model::isCurrent(int64_t token, const platform::CancellationToken& cancellation) const {
  return token == generation_ && !cancellation.isCancelled();
}

bool Model::isCurrent(const QPointer<Model>& self, int64_t token, const platform::CancellationToken& cancellation) {
  return self && self->isCurrent(token, cancellation);
}

QCoro::Task<> Model::runStart(QPointer<Model> self, int64_t token, platform::CancellationToken cancellation,
                              bool enroll) {
  if (!self) co_return;
  auto steps = startSteps(self, token, cancellation, enroll);
  const auto outcome = co_await steps;
  if (!outcome && isCurrent(self, token, cancellation)) self->receiveFailure(outcome.error(), PersonalUpdateError::network);
}

// A failure is handed back for the error rule; work that was superseded
// ends as a success that changed nothing.
QCoro::Task<PersonalUpdateResult<void>> Model::startSteps(QPointer<Model> self, int64_t token,
                                                          platform::CancellationToken cancellation, bool enroll) {
  // Checked again at every start: the resource can be replaced under a
  // running application.
  if (!self->configuration_) co_return failure(PersonalUpdateError::configuration);
  const PersonalUpdateConfiguration configuration = *self->configuration_;
  if (auto valid = configuration.validate(); !valid) co_return failure(valid.error());

  if (!self->client_) {
    const auto readIdentity = self->seams_.identity;
    auto reading = readIdentity();
    const auto identity = co_await reading;
    if (!isCurrent(self, token, cancellation)) co_return {};
    if (!identity) co_return failure(identity.error());
    self->client_ = self->seams_.makeClient(configuration, *identity, self->version_);
    self->setVerificationCode(QString::fromStdString(identity->verificationCode()));
  }

  if (enroll) {
    const Request request = self->client_;
    auto asking = request("enroll", cancellation);
    const auto reply = co_await asking;
    if (!isCurrent(self, token, cancellation)) co_return {};
    if (!reply) co_return Unexpected{reply.error()};
    const auto* enrollment = std::get_if<PersonalUpdateReply::Enrollment>(&reply->value);
    if (enrollment && enrollment->status == "pending") {
      self->awaitApproval();
      co_return {};
    }
  }
  auto receiving = receiveCheck(self, token, cancellation);
  auto received = co_await receiving;
  co_return received;
}

QCoro::Task<PersonalUpdateResult<void>> Model::receiveCheck(QPointer<Model> self, int64_t token,
                                                            platform::CancellationToken cancellation) {
  const Request request = self->client_;
  auto asking = request("check", cancellation);
  const auto reply = co_await asking;
  if (!isCurrent(self, token, cancellation)) co_return {};
  if (!reply) co_return Unexpected{reply.error()};
  const auto* answer = std::get_if<PersonalUpdateReply::Release>(&reply->value);
  if (!answer) co_return failure(PersonalUpdateError::response);
  if (answer->release && answer->release->version > self->version_) {
    self->showOffer(*answer->release);
    co_return {};
  }
  self->setRelease(std::nullopt);
  self->show(Phase::current, kCurrent);
  co_return {};
}

QCoro::Task<> Model::runPoll(QPointer<Model> self, int64_t token, platform::CancellationToken cancellation,
                             const platform::Clock* clock) {
  while (!cancellation.isCancelled()) {
    const bool slept = co_await platform::ClockSleep::forDuration(*clock, approvalInterval, cancellation);
    if (!slept) co_return;
    if (!self || self->generation_ != token || self->phase_ != Phase::pending || !self->client_) co_return;
    auto receiving = receiveCheck(self, token, cancellation);
    const auto received = co_await receiving;
    if (!received && isCurrent(self, token, cancellation)) {
      self->receiveFailure(received.error(), PersonalUpdateError::network);
    }
    if (!self || self->phase_ != Phase::pending) co_return;
  }
}

QCoro::Task<> Model::runInstall(QPointer<Model> self, int64_t token, platform::CancellationToken cancellation,
                                PersonalUpdateRelease approved, Seams seams, std::shared_ptr<Staging> stage) {
  if (!self) co_return;
  InstallCleanup cleanup{self, stage};
  auto steps = installSteps(self, token, cancellation, std::move(approved), std::move(seams), stage, &cleanup);
  const auto outcome = co_await steps;
  if (!outcome && isCurrent(self, token, cancellation)) {
    self->receiveFailure(outcome.error(), PersonalUpdateError::installation);
  }
}

// Every step after an await first makes sure its work is still wanted; a
// superseded installation fails as cancelled, which is never shown.
QCoro::Task<PersonalUpdateResult<void>> Model::installSteps(QPointer<Model> self, int64_t token,
                                                            platform::CancellationToken cancellation,
                                                            PersonalUpdateRelease approved, Seams seams,
                                                            std::shared_ptr<Staging> stage, InstallCleanup* cleanup) {
  const fs::path bundle = seams.bundle.lexically_normal();
  if (seams.target.empty() || bundle != seams.target.lexically_normal()) co_return failure(PersonalUpdateError::location);
  if (!self->client_) co_return failure(PersonalUpdateError::unavailable);

  // The offer may have changed since the person saw it.
  const Request request = self->client_;
  auto asking = request("check", cancellation);
  const auto reply = co_await asking;
  if (!isCurrent(self, token, cancellation)) co_return failure(PersonalUpdateError::cancelled);
  if (!reply) co_return Unexpected{reply.error()};
  const auto* answer = std::get_if<PersonalUpdateReply::Release>(&reply->value);
  if (!answer || !answer->release) co_return failure(PersonalUpdateError::unavailable);
  const PersonalUpdateRelease fresh = *answer->release;
  if (fresh.version > approved.version) {
    self->showOffer(fresh);
    co_return {};
  }
  if (!approved.sameArtifact(fresh)) co_return failure(PersonalUpdateError::verification);

  auto verifying = QtConcurrent::run([signature = seams.signature, bundle] { return signature(bundle); });
  const auto verified = co_await verifying;
  if (!isCurrent(self, token, cancellation)) co_return failure(PersonalUpdateError::cancelled);
  if (!verified) co_return Unexpected{verified.error()};

  const auto operation = seams.makeOperation();
  if (!operation) co_return Unexpected{operation.error()};
  cleanup->operation = *operation;

  // Arrives on the runner's thread; a value of superseded work is dropped on
  // the main thread.
  PersonalUpdateStage::Progress progress = [self, token](int percent) {
    onMainThread([self, token, percent] {
      if (self && self->generation_ == token) self->setProgress(percent);
    });
  };
  auto staging = stage->run(bundle / kUpdater, fresh, *operation / "candidate", std::move(progress));
  const auto staged = co_await staging;
  if (!isCurrent(self, token, cancellation)) co_return failure(PersonalUpdateError::cancelled);
  if (!staged) co_return failure(staged.error());
  self->setMessage(QString::fromUtf8(kVerifying));

  auto checking = QtConcurrent::run([candidate = seams.candidate, staged = *staged, bundle, approved] {
    return candidate(staged, bundle, approved);
  });
  const auto checked = co_await checking;
  if (!isCurrent(self, token, cancellation)) co_return failure(PersonalUpdateError::cancelled);
  if (!checked) co_return Unexpected{checked.error()};

  // The installer's end arrives on its watcher's thread.
  PersonalUpdateInstallation::Completion completion = [self, token](pid_t, int status) {
    if (status == 0) return;
    onMainThread([self, token] {
      if (self && self->generation_ == token) {
        self->receiveFailure(PersonalUpdateError::installation, PersonalUpdateError::installation);
      }
    });
  };
  const auto installer = seams.handoff(*operation, *staged, bundle, approved, std::move(completion));
  if (!installer) co_return Unexpected{installer.error()};
  cleanup->handedOff = true;
  self->installer_ = *installer;
  self->show(Phase::installing, kInstalling);
  co_return {};
}

void Model::setPhase(Phase phase) {
  phase_ = phase;
  Q_EMIT phaseChanged();
}

void Model::setMessage(QString message) {
  message_ = std::move(message);
  Q_EMIT messageChanged();
}

void Model::setProgress(int progress) {
  progress_ = progress;
  Q_EMIT progressChanged();
}

void Model::setVerificationCode(QString code) {
  verificationCode_ = std::move(code);
  Q_EMIT verificationCodeChanged();
}

void Model::setRelease(std::optional<PersonalUpdateRelease> release) {
  release_ = std::move(release);
  Q_EMIT releaseChanged();
}

// The sheet shows the message as it is, so it is kept in the Mac's language.
void Model::show(Phase phase, std::string_view message) {
  setPhase(phase);
  setMessage(QString::fromStdString(AppText::message(std::string(message))));
}

}  // namespace tw
