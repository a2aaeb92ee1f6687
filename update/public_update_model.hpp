#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/expected.hpp"
#include "bundle/text_tables.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "update/client/personal_update_error.hpp"
#include "update/client/public_update_client.hpp"
#include "update/client/public_update_release.hpp"
#include "update/personal_update_stage.hpp"
#include "update/public_update_failure.hpp"
#include "update/public_update_installation.hpp"
#include "update/public_update_result_document.hpp"
#include "update/public_update_transaction.hpp"
#include "update/public_update_verification.hpp"

class QSocketNotifier;

namespace tw {

// The state behind the public update sheet: it asks the release service
// whether a newer public build exists and, once the person accepts it,
// stages it through the update stager, checks it, prepares the installer
// and launches it. Every operation carries the generation that was current
// when it began; each check, install and cancel makes older ones stale, and a
// stale task publishes nothing, shows no failure and only cleans up after
// itself. A task reaches the model through a QPointer and ends quietly once
// the model is gone. Main thread only; `check` and `install` return at once
// and report through the properties. `check` and `consumeFailure` are
// virtual so that a window's tests can stand in for the release service.
class PublicUpdateModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
  Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
  Q_PROPERTY(QVariantMap release READ releaseMap NOTIFY releaseChanged)

 public:
  enum class Phase { checking, current, available, downloading, installing, failed };
  Q_ENUM(Phase)

  using Release = std::function<QCoro::Task<Expected<PublicUpdateRelease, PublicUpdateCheckFailure>>(
      platform::CancellationToken cancellation)>;

  // One staging run as an install drives it; `cancel` may come from any
  // thread, at any moment.
  class Staging {
   public:
    virtual ~Staging() = default;
    virtual QCoro::Task<PersonalUpdateStage::Result> run(std::filesystem::path helper, std::string request,
                                                         std::string archiveRoot, std::filesystem::path destination,
                                                         PersonalUpdateStage::Progress progress) = 0;
    virtual void cancel() = 0;
  };

  // What the model works with. systemEnvironment() gives the real parts;
  // the checks and file work block, and run off the main thread.
  struct Environment {
    std::filesystem::path bundle;      // the running application
    std::filesystem::path target;      // where a public update installs
    std::filesystem::path resultFile;  // the installer's outcome
    // The checks' signer, code signing and clock.
    VerificationContext context;
    std::function<SystemVersion()> system;
    Release release;
    std::function<std::shared_ptr<Staging>()> makeStage;
    // The running bundle passes the signing policy.
    std::function<PublicUpdateResult<void>(const std::filesystem::path& bundle, const VerificationContext& context)>
        checkBundle;
    // The staged bundle is the release on offer.
    std::function<PublicUpdateResult<void>(const std::filesystem::path& staged, const std::filesystem::path& current,
                                           const PublicUpdateRelease& release, const VerificationContext& context)>
        checkCandidate;
    std::function<PublicUpdateResult<PublicUpdateInstallation::Operation>()> makeOperation;
    std::function<PublicUpdateResult<PublicUpdateInstallation::Prepared>(
        const std::filesystem::path& operation, const std::filesystem::path& candidate,
        const std::filesystem::path& current, const PublicUpdateRelease& release,
        const PublicUpdateInstallation::Preparation& preparation)>
        prepare;
    std::function<PublicUpdateResult<PublicUpdateInstallation::Installer>(const PublicUpdateInstallation::Prepared&)>
        launch;
    // Removes an abandoned operation folder, then lets go of its hold;
    // nobody waits for it.
    std::function<void(std::filesystem::path operation, PublicUpdateTransaction::Identity identity,
                       PublicUpdateHold hold)>
        clean;
    // Removes the operation folders that processes which ended left behind;
    // run once as the model starts, and nobody waits for it.
    std::function<void()> sweep;
  };
  static Environment systemEnvironment();

  // The archive root of a public release and where its stager lives.
  static constexpr const char* archiveRoot = "Tarnwick.app";
  static constexpr const char* stagerPath = "Contents/Helpers/Tarnwick Updater";
  // The largest result file the installer writes.
  static constexpr size_t resultMaximum = PublicUpdateResultDocument::maximum;

  // Over this Mac and the running application. Starting, it sweeps the
  // operation folders that ended processes left.
  explicit PublicUpdateModel(const TextTables& tables = TextTables::main());
  PublicUpdateModel(Environment environment, const TextTables& tables = TextTables::main(),
                    QObject* parent = nullptr);
  // Ends the waits of its tasks; a launched installer runs on.
  ~PublicUpdateModel() override;

  Phase phase() const { return phase_; }
  const std::string& message() const { return message_; }
  int progress() const { return progress_; }
  const std::optional<PublicUpdateRelease>& release() const { return release_; }
  // "version" and "build" of the offer; empty without one.
  QVariantMap releaseMap() const;
  // The running application's "CFBundleShortVersionString"; empty when it
  // has none, or not as text.
  std::string runningVersion() const;

  // Starts a check of the release service; ignored while installing.
  Q_INVOKABLE virtual void check();
  // Downloads and installs the release on offer; only while it is offered.
  Q_INVOKABLE void install();
  // Abandons the running check or install; the phase and the texts stay.
  // Ignored while installing.
  Q_INVOKABLE void cancel();
  // Reads and removes the installer's result; true when it reports a
  // failure, which the model then shows. A file that is not exactly what
  // the installer writes stays and gives false.
  Q_INVOKABLE virtual bool consumeFailure();

 Q_SIGNALS:
  void phaseChanged();
  void messageChanged();
  void progressChanged();
  void releaseChanged();

 protected:
  // Writes the phase and the message, each notifying.
  void publish(Phase phase, std::string message);

 private:
  // What a step can fail with: the channel's and the installation's
  // failures, or the staging run's.
  using Failure = std::variant<PublicUpdateFailure, PersonalUpdateError>;
  using Outcome = Expected<void, Failure>;

  // A task with the flag that makes it stale.
  struct Running {
    platform::CancellationToken cancellation;
    QCoro::Task<> task;
  };
  // The launched installer, the watch on its end, and the operation
  // folder's hold, kept until the installer has ended: it takes its own
  // hold as it starts, and this one covers it until then.
  struct Launched {
    PublicUpdateInstallation::Installer process;
    platform::UniqueFd watched;  // a pidfd of the watch's own
    std::unique_ptr<QSocketNotifier> watch;
    PublicUpdateHold hold;
  };
  struct InstallCleanup;

  // Shows `failure`: the channel's own case with its text, anything else as
  // installation.
  void fail(const Failure& failure);
  bool isCurrent(int64_t token, const platform::CancellationToken& cancellation) const;
  static bool isCurrent(const QPointer<PublicUpdateModel>& self, int64_t token,
                        const platform::CancellationToken& cancellation);
  void watchInstaller(int64_t token);

  static QCoro::Task<> runCheck(QPointer<PublicUpdateModel> self, int64_t token,
                                platform::CancellationToken cancellation, Environment environment);
  static QCoro::Task<Outcome> checkSteps(QPointer<PublicUpdateModel> self, int64_t token,
                                         platform::CancellationToken cancellation, Environment environment);
  static QCoro::Task<> runInstall(QPointer<PublicUpdateModel> self, int64_t token,
                                  platform::CancellationToken cancellation, PublicUpdateRelease offered,
                                  Environment environment, std::shared_ptr<Staging> stage);
  static QCoro::Task<Outcome> installSteps(QPointer<PublicUpdateModel> self, int64_t token,
                                           platform::CancellationToken cancellation, PublicUpdateRelease offered,
                                           Environment environment, std::shared_ptr<Staging> stage,
                                           InstallCleanup* cleanup);

  // Every write notifies, equal or not.
  void setPhase(Phase phase);
  void setMessage(std::string message);
  void setProgress(int progress);
  void setRelease(std::optional<PublicUpdateRelease> release);
  QString messageText() const { return QString::fromStdString(message_); }

  Environment environment_;
  const TextTables& tables_;

  Phase phase_ = Phase::checking;
  std::string message_;
  int progress_ = 0;
  std::optional<PublicUpdateRelease> release_;

  std::optional<Running> work_;
  std::shared_ptr<Staging> stage_;
  std::optional<Launched> installer_;
  int64_t generation_ = 0;
};

}  // namespace tw
