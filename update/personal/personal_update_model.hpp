#pragma once

#include <qcoro/qcorotask.h>
#include <sys/types.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "update/client/personal_update_client.hpp"
#include "update/client/personal_update_configuration.hpp"
#include "update/client/personal_update_error.hpp"
#include "update/client/personal_update_identity.hpp"
#include "update/client/personal_update_release.hpp"
#include "update/client/personal_update_version.hpp"
#include "update/personal/personal_update_failure.hpp"
#include "update/personal/personal_update_installation.hpp"
#include "update/personal_update_stage.hpp"

namespace tw {

// The state behind the personal update sheet: it asks the service whether
// this Mac may have private builds and whether a newer one is offered,
// enrols the device key, waits for the administrator's approval, and installs
// an offered build (re-check, download, verification, hand-off). Every task
// carries the generation that was current when it began and drops what it
// learns once a later start has superseded it; a task reaches the model
// through a QPointer and ends quietly once the model is gone. Main thread
// only; the operations return at once and report through the properties.
class PersonalUpdateModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
  Q_PROPERTY(QString verificationCode READ verificationCode NOTIFY verificationCodeChanged)
  Q_PROPERTY(QVariantMap release READ releaseMap NOTIFY releaseChanged)
  Q_PROPERTY(QString version READ versionText CONSTANT)

 public:
  enum class Phase { checking, registration, pending, revoked, current, available, downloading, installing, failed };
  Q_ENUM(Phase)

  // How long the approval wait sleeps between two checks.
  static constexpr std::chrono::seconds approvalInterval{5};

  // One request to the service, "check" or "enroll".
  using Request = std::function<QCoro::Task<PersonalUpdateResult<PersonalUpdateReply>>(
      std::string operation, platform::CancellationToken cancellation)>;

  // One staging attempt as an installation drives it; `cancel` may come from
  // any thread, at any moment.
  class Staging {
   public:
    virtual ~Staging() = default;
    virtual QCoro::Task<PersonalUpdateStage::Result> run(std::filesystem::path helper, PersonalUpdateRelease release,
                                                         std::filesystem::path destination,
                                                         PersonalUpdateStage::Progress progress) = 0;
    virtual void cancel() = 0;
  };

  // What the model drives. systemSeams() gives the real parts.
  struct Seams {
    std::function<QCoro::Task<Expected<PersonalUpdateIdentity, PersonalUpdateError>>()> identity;
    std::function<Request(const PersonalUpdateConfiguration&, const PersonalUpdateIdentity&, PersonalUpdateVersion)>
        makeClient;
    std::function<std::shared_ptr<Staging>()> makeStage;
    // Both block (codesign), so they run on a worker thread.
    std::function<PersonalUpdateResult<void>(const std::filesystem::path& bundle)> signature;
    std::function<PersonalUpdateResult<void>(const std::filesystem::path& staged, const std::filesystem::path& current,
                                             const PersonalUpdateRelease& release)>
        candidate;
    std::function<PersonalUpdateResult<std::filesystem::path>()> makeOperation;
    std::function<PersonalUpdateResult<pid_t>(const std::filesystem::path& operation,
                                              const std::filesystem::path& candidate,
                                              const std::filesystem::path& current,
                                              const PersonalUpdateRelease& release,
                                              PersonalUpdateInstallation::Completion completion)>
        handoff;
    std::filesystem::path bundle;      // the running application
    std::filesystem::path target;      // the one place an update runs from
    std::filesystem::path resultFile;  // the last installation's result
    // Outlives every task of the model: the approval wait sleeps on it.
    const platform::Clock* clock = nullptr;
  };
  static Seams systemSeams();

  // The configuration of the main bundle; none when it cannot be loaded.
  static std::optional<PersonalUpdateConfiguration> mainConfiguration();
  // The build a bundle's "CFBundleVersion" names: an optional sign and
  // digits; anything else, and anything below 1, is build 1.
  static PersonalUpdateVersion installedVersion(const AppBundle& bundle);

  // A model of the main bundle's configuration and build.
  explicit PersonalUpdateModel(QObject* parent = nullptr);
  // Without `build`, the main bundle's. A preview model never starts work.
  PersonalUpdateModel(std::optional<PersonalUpdateConfiguration> configuration, std::optional<int64_t> build,
                      bool preview, Seams seams, QObject* parent = nullptr);
  // Ends the waits of its tasks; an installation that was handed off runs on.
  ~PersonalUpdateModel() override;

  Phase phase() const { return phase_; }
  QString message() const { return message_; }
  int progress() const { return progress_; }
  QString verificationCode() const { return verificationCode_; }
  const std::optional<PersonalUpdateRelease>& release() const { return release_; }
  // "version" and "notes" of the offer; empty without one.
  QVariantMap releaseMap() const;
  const PersonalUpdateVersion& version() const { return version_; }
  QString versionText() const { return QString::fromStdString(version_.string()); }

  Q_INVOKABLE void check();
  Q_INVOKABLE void enroll();
  Q_INVOKABLE void install();
  // Stops the running work and the approval wait; the phase and the message
  // stay. An installation that has been handed off cannot be stopped.
  Q_INVOKABLE void cancel();
  // Reads and removes the previous installation's result; true when it
  // failed, which the model then shows.
  Q_INVOKABLE bool consumeInstallationFailure();

 Q_SIGNALS:
  void phaseChanged();
  void messageChanged();
  void progressChanged();
  void verificationCodeChanged();
  void releaseChanged();

 private:
  // A task with the token that cancels it.
  struct Running {
    platform::CancellationToken cancellation;
    QCoro::Task<> task;
  };
  struct InstallCleanup;

  void start(bool enroll);
  void awaitApproval();
  // The error rule; `otherKind` stands for a failure that is no case of the
  // channel's own.
  void receiveFailure(const PersonalUpdateFailure& failure, PersonalUpdateError otherKind);
  void showOffer(const PersonalUpdateRelease& release);
  bool isCurrent(int64_t token, const platform::CancellationToken& cancellation) const;
  static bool isCurrent(const QPointer<PersonalUpdateModel>& self, int64_t token,
                        const platform::CancellationToken& cancellation);

  static QCoro::Task<> runStart(QPointer<PersonalUpdateModel> self, int64_t token,
                                platform::CancellationToken cancellation, bool enroll);
  static QCoro::Task<PersonalUpdateResult<void>> startSteps(QPointer<PersonalUpdateModel> self, int64_t token,
                                                            platform::CancellationToken cancellation, bool enroll);
  static QCoro::Task<PersonalUpdateResult<void>> receiveCheck(QPointer<PersonalUpdateModel> self, int64_t token,
                                                              platform::CancellationToken cancellation);
  static QCoro::Task<> runPoll(QPointer<PersonalUpdateModel> self, int64_t token,
                               platform::CancellationToken cancellation, const platform::Clock* clock);
  static QCoro::Task<> runInstall(QPointer<PersonalUpdateModel> self, int64_t token,
                                  platform::CancellationToken cancellation, PersonalUpdateRelease approved,
                                  Seams seams, std::shared_ptr<Staging> stage);
  static QCoro::Task<PersonalUpdateResult<void>> installSteps(QPointer<PersonalUpdateModel> self, int64_t token,
                                                              platform::CancellationToken cancellation,
                                                              PersonalUpdateRelease approved, Seams seams,
                                                              std::shared_ptr<Staging> stage,
                                                              InstallCleanup* cleanup);

  // Every write notifies, equal or not.
  void setPhase(Phase phase);
  void setMessage(QString message);
  void setProgress(int progress);
  void setVerificationCode(QString code);
  void setRelease(std::optional<PersonalUpdateRelease> release);
  void show(Phase phase, std::string_view message);

  Seams seams_;
  std::optional<PersonalUpdateConfiguration> configuration_;
  PersonalUpdateVersion version_;
  bool preview_ = false;

  Phase phase_ = Phase::checking;
  QString message_;
  int progress_ = 0;
  QString verificationCode_;
  std::optional<PersonalUpdateRelease> release_;

  Request client_;  // empty until the identity has been read
  std::optional<Running> work_;
  std::optional<Running> poll_;
  std::shared_ptr<Staging> stage_;
  std::optional<pid_t> installer_;
  int64_t generation_ = 0;
};

}  // namespace tw
