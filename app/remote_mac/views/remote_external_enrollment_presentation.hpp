#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/expected.hpp"
#include "bundle/app_text.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_challenge.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

namespace platform {
class Clock;
}  // namespace platform

// The model behind the external MCP connection sheet: one enrolment attempt
// of an outside controller, from its pasted card through this Mac's
// challenge and the pasted signed request to the sealed reply. The phase
// only moves forward; a new attempt needs a new model. Instead of a lock,
// every asynchronous step captures the attempt identity and acts only while
// it is unchanged, so a late step of an ended attempt changes nothing.
// Main thread only.
class RemoteExternalEnrollmentPresentation : public QObject {
  Q_OBJECT
  Q_PROPERTY(Phase phase READ phase NOTIFY changed)
  Q_PROPERTY(QString card READ card WRITE setCard NOTIFY changed)
  Q_PROPERTY(QStringList caps READ capList NOTIFY changed)
  Q_PROPERTY(bool sharedApproval READ sharedApproval WRITE setSharedApproval NOTIFY changed)
  Q_PROPERTY(QString controllerFingerprint READ controllerFingerprint NOTIFY changed)
  Q_PROPERTY(QString hostFingerprint READ hostFingerprint NOTIFY changed)
  Q_PROPERTY(QString challenge READ challenge NOTIFY changed)
  Q_PROPERTY(QString request READ request WRITE setRequest NOTIFY changed)
  Q_PROPERTY(QString sealed READ sealed NOTIFY changed)
  Q_PROPERTY(bool working READ working NOTIFY changed)
  Q_PROPERTY(QString message READ messageText NOTIFY changed)
  Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY changed)

 public:
  enum class Phase { card, request, sealed, closed };
  Q_ENUM(Phase)

  // The settings window's end of the enrolment child, as the model uses it.
  class Session {
   public:
    virtual ~Session() = default;
    // The sealed frame (without its line feed) for the request frame.
    virtual QCoro::Task<Expected<std::string, RemoteError>> submit(std::string request,
                                                                   platform::CancellationToken cancellation) = 0;
    // Ends the session and the child; any thread, any number of times.
    virtual void cancel() = 0;
  };
  struct Started {
    std::shared_ptr<Session> session;
    std::string challenge;  // without its line feed
  };
  // Starts the child with the begin frame; `onTermination` may run on any
  // thread, at most once, when the session ends before the sealed reply.
  using Start = std::function<QCoro::Task<Expected<Started, RemoteError>>(
      std::string begin, std::function<void()> onTermination, platform::CancellationToken cancellation)>;

  struct Services {
    Start start;
    // Outlives the model.
    const platform::Clock* clock = nullptr;
    // The build's own enrolment child, on the system clock.
    static Services standard();
  };

  static constexpr double setupLifetime = 600;     // seconds, both clocks
  static constexpr double challengeLongest = 300;  // seconds of uptime
  static constexpr std::chrono::nanoseconds monitorInterval{100'000'000};

  static constexpr const char* beginFailed =
      "연결을 준비하지 못했습니다. 이 Mac의 원격 연결과 기기 정보를 확인해 주세요.";
  static constexpr const char* approvalExpired = "승인 시간이 지났습니다. 새 연결을 시작해 주세요.";
  static constexpr const char* childEnded = "연결이 종료됐습니다. 새 연결을 시작해 주세요.";
  static constexpr const char* submitFailed =
      "발급을 완료하지 못했습니다. 요청이 전송됐다면 기존 위임이 교체됐을 수 있습니다. 새 시도는 직접 "
      "시작해 주세요.";

  explicit RemoteExternalEnrollmentPresentation(Services services = Services::standard(), QObject* parent = nullptr);
  // Ends the attempt: a model that goes leaves no child behind.
  ~RemoteExternalEnrollmentPresentation() override;

  // Pasted text to the bytes of one frame: one trailing line feed dropped;
  // protocolError for nothing left, more than 16,384 bytes, or any line feed
  // or carriage return still in it. Nothing else is trimmed.
  static Expected<std::string, RemoteError> line(const std::string& text);

  // ---- What the sheet calls ----
  Q_INVOKABLE void begin();
  Q_INVOKABLE void submit();
  Q_INVOKABLE void cancel();
  void setCard(const QString& card);
  void setRequest(const QString& request);
  void setSharedApproval(bool on);
  Q_INVOKABLE void setCapability(const QString& name, bool on);

  // ---- What the sheet reads ----
  Phase phase() const { return phase_; }
  QString card() const { return card_; }
  const std::set<std::string>& caps() const { return caps_; }
  QStringList capList() const;
  bool sharedApproval() const { return sharedApproval_; }
  QString controllerFingerprint() const { return controllerFingerprint_; }
  QString hostFingerprint() const { return hostFingerprint_; }
  QString challenge() const { return challenge_; }
  QString request() const { return request_; }
  QString sealed() const { return sealed_; }
  bool working() const { return working_; }
  const std::optional<QString>& message() const { return message_; }
  // In the Mac's language: the model keeps the Korean message it ended with.
  QString messageText() const {
    return message_ ? QString::fromStdString(AppText::message(message_->toStdString())) : QString();
  }
  bool hasMessage() const { return message_.has_value(); }

  // The begin frame of the accepted `cardObject` and the chosen scope:
  // sorted keys at every depth, "caps" ascending, "/" unescaped.
  Expected<std::string, RemoteError> beginFrame(const nlohmann::json& cardObject) const;

  // ---- Inside the model, open to its tests ----
  // Ends the attempt with `text`; the ending task settles `working`.
  void fail(const QString& text);
  // The child of attempt `id` ended.
  void terminated(const std::string& id);
  // Watches the uptime limit `deadline` and the wall limit `wall` (seconds)
  // for attempt `id`, replacing the monitor that runs.
  void monitorExpiry(const std::string& id, double deadline, double wall);
  const std::optional<std::string>& attempt() const { return attempt_; }
  bool monitoring() const { return expiry_.has_value(); }
  bool submitted() const { return submitted_; }
  double challengeDeadline() const { return challengeDeadline_; }

 Q_SIGNALS:
  void changed();

 private:
  struct Clocks;
  Clocks clocks() const;

  // Every write of a published member notifies.
  template <class T>
  void publish(T& member, T value);

  static QCoro::Task<> runBegin(QPointer<RemoteExternalEnrollmentPresentation> self, std::string id,
                                platform::CancellationToken cancellation);
  static QCoro::Task<Expected<void, RemoteError>> beginSteps(QPointer<RemoteExternalEnrollmentPresentation> self,
                                                             std::string id, platform::CancellationToken cancellation);
  static QCoro::Task<> runSubmit(QPointer<RemoteExternalEnrollmentPresentation> self, std::string id,
                                 RemoteExternalEnrollmentProtocol::Challenge pending,
                                 std::shared_ptr<Session> session, platform::CancellationToken cancellation);
  static QCoro::Task<Expected<void, RemoteError>> submitSteps(QPointer<RemoteExternalEnrollmentPresentation> self,
                                                              std::string id,
                                                              RemoteExternalEnrollmentProtocol::Challenge pending,
                                                              std::shared_ptr<Session> session,
                                                              platform::CancellationToken cancellation);
  static QCoro::Task<> runMonitor(QPointer<RemoteExternalEnrollmentPresentation> self, std::string id,
                                  double deadline, double wall, platform::CancellationToken cancellation);
  // Whether a step of attempt `id` may still act.
  bool current(const std::string& id, const platform::CancellationToken& cancellation) const;
  // A step's end: `working` and the task go only while its attempt stands.
  void settle(const std::string& id);
  // The end of the child or a passed limit: the message by `submitted`.
  void endWith(const char* beforeSubmit);
  void stopExpiry();

  Services services_;
  Phase phase_ = Phase::card;
  QString card_;
  std::set<std::string> caps_{"status.read"};
  bool sharedApproval_ = false;
  QString controllerFingerprint_;
  QString hostFingerprint_;
  QString challenge_;
  QString request_;
  QString sealed_;
  bool working_ = false;
  std::optional<QString> message_;

  std::shared_ptr<Session> session_;
  std::optional<RemoteExternalEnrollmentProtocol::Challenge> pending_;
  std::optional<platform::CancellationToken> task_;
  std::optional<platform::CancellationToken> expiry_;
  std::optional<std::string> attempt_;
  double setupDeadline_ = 0;
  double challengeDeadline_ = 0;
  double setupWallDeadline_ = 0;
  bool submitted_ = false;
};

}  // namespace tw
