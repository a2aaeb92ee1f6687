#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/remote_mac/views/remote_mac_setup_state.hpp"
#include "base/expected.hpp"
#include "bundle/app_text.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "remote/enrolment/flow/remote_setup_process.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote_modes/remote_mac_login.hpp"

namespace tw {

namespace platform {
class PresentedPanel;
}  // namespace platform

class RemoteExternalEnrollmentPresentation;
class RemoteExternalEnrollmentSheet;
class RemoteMacSetupAnswers;

// The view model of the remote setup sheet: its state, and the four actions
// that change this Mac's remote setup, each through one run of a setup mode
// of the background executable. The sheet holds no keys and writes nothing
// itself. Pairing and retiring sign in first; closing the sheet cancels
// them, while a disable or local approval runs to its end. A task holds the
// model through a QPointer: a child that ends after the sheet went is not
// stopped, and its outcome is dropped. Main thread only.
class RemoteMacSetupModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(QVariantList toggles READ toggleRows NOTIFY changed)
  Q_PROPERTY(QString card READ card WRITE setCard NOTIFY changed)
  Q_PROPERTY(bool working READ working NOTIFY changed)
  Q_PROPERTY(bool paired READ paired NOTIFY changed)
  Q_PROPERTY(bool canPair READ canPair NOTIFY changed)
  Q_PROPERTY(QString hostCard READ hostCard NOTIFY changed)
  Q_PROPERTY(QString hostFingerprint READ hostFingerprint NOTIFY changed)
  Q_PROPERTY(bool hasHostFingerprint READ hasHostFingerprint NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY changed)
  Q_PROPERTY(bool needsRecovery READ needsRecovery NOTIFY changed)
  Q_PROPERTY(QObject* externalEnrollment READ externalEnrollmentObject NOTIFY externalEnrollmentChanged)

 public:
  // One run of a setup mode (`RemoteSetupProcess::modes`) with at most one
  // input object: the child's standard output. It must not keep `input`
  // past its end.
  using Run = std::function<QCoro::Task<Expected<std::string, RemoteSetupProcess::Error>>(
      std::string mode, std::optional<std::span<const uint8_t>> input)>;

  // The sheet's own sign-in.
  class SignIn {
   public:
    virtual ~SignIn() = default;
    virtual QCoro::Task<Expected<RemoteMacLogin::Session, RemoteError>> authorize(
        platform::CancellationToken cancellation) = 0;
    virtual void cancel() = 0;
  };

  struct Services {
    Run run;
    std::shared_ptr<SignIn> signIn;
    // The external enrolment sheet's model, made at each opening.
    std::function<std::unique_ptr<RemoteExternalEnrollmentPresentation>()> enrollment;
    // Sees a request's bytes once they are wiped, just before they are
    // released; for tests.
    std::function<void(std::span<const uint8_t>)> requestWiped;
    // Closes the sheet.
    std::function<void()> dismiss;

    // The build's background executable, each run on a worker thread, and
    // a sign-in of the sheet's own.
    static Services standard(std::function<void()> dismiss);
  };

  explicit RemoteMacSetupModel(Services services, QObject* parent = nullptr);
  // The sheet leaves the screen: the sign-in and a pairing or retire are
  // cancelled.
  ~RemoteMacSetupModel() override;

  const RemoteMacSetupState& state() const { return state_; }

  // A setup mode's output object: the child's standard output read as one
  // JSON object of at most 16,384 bytes. Unless the mode is a disable, a
  // cancelled caller runs nothing; once running, the child is never stopped
  // by a cancellation.
  static QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> setup(Run run, std::string mode,
                                                                       std::optional<std::span<const uint8_t>> input,
                                                                       platform::CancellationToken cancellation);

  // ---- What the person does ----
  void setCard(const QString& card);
  void setCardText(std::string card);
  // A toggle by its place in `RemoteMacSetupState::toggles()`; nothing
  // while working or paired.
  Q_INVOKABLE void setToggle(int place, bool on);
  // The actions; each does nothing while another runs.
  Q_INVOKABLE void pair();
  Q_INVOKABLE void disable();
  Q_INVOKABLE void retireRegistration();
  Q_INVOKABLE void approveAgentMode();
  // "연결 정보 복사": this Mac's card as plain text, whatever runs.
  Q_INVOKABLE void copyHostCard();
  // "외부 MCP 연결…": the enrolment sheet over this one.
  Q_INVOKABLE void showExternalEnrollment();
  // "닫기" and Escape: a pairing or retire and its sign-in end, then the
  // sheet closes.
  Q_INVOKABLE void close();

  // Lists the sheet for answers from outside while it is shown. Fails where
  // this Mac keeps no such list.
  Expected<void, std::string> present();
  std::string presentedID() const;

  // ---- What the view binds to ----
  QVariantMap texts() const;
  QVariantList toggleRows() const;
  QString card() const { return QString::fromStdString(state_.card); }
  bool working() const { return state_.working; }
  bool paired() const { return state_.paired(); }
  bool canPair() const { return state_.canPair(); }
  QString hostCard() const { return QString::fromStdString(state_.hostCard.value_or("")); }
  QString hostFingerprint() const { return QString::fromStdString(state_.hostFingerprint.value_or("")); }
  bool hasHostFingerprint() const { return state_.hostFingerprint.has_value(); }
  // In the Mac's language: the state keeps the Korean message it ended with.
  QString message() const { return QString::fromStdString(AppText::message(state_.message.value_or(""))); }
  bool hasMessage() const { return state_.message.has_value(); }
  bool needsRecovery() const { return state_.needsRecovery; }
  RemoteExternalEnrollmentSheet* externalEnrollment() const { return enrollment_.get(); }
  QObject* externalEnrollmentObject() const;

 Q_SIGNALS:
  void changed();
  void externalEnrollmentChanged();

 private:
  void publish();
  // Takes the action guard: false while one runs.
  bool begin(bool clearsMessage);
  void cancelAuthentication();
  void hideExternalEnrollment();

  static QCoro::Task<> runPair(QPointer<RemoteMacSetupModel> self, platform::CancellationToken cancellation);
  static QCoro::Task<Expected<void, RemoteError>> pairSteps(QPointer<RemoteMacSetupModel> self,
                                                            platform::CancellationToken cancellation);
  static QCoro::Task<> runRetire(QPointer<RemoteMacSetupModel> self, platform::CancellationToken cancellation);
  static QCoro::Task<Expected<void, RemoteError>> retireSteps(QPointer<RemoteMacSetupModel> self,
                                                              platform::CancellationToken cancellation);
  static QCoro::Task<> runDisable(QPointer<RemoteMacSetupModel> self, Run run);
  static QCoro::Task<> runAgentConfig(QPointer<RemoteMacSetupModel> self, Run run);
  // Signs in for `self`, then runs `mode` with `members` and the token as
  // its request, wiped once the child has returned.
  static QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> signedSetup(QPointer<RemoteMacSetupModel> self,
                                                                            std::string mode, nlohmann::json members,
                                                                            platform::CancellationToken cancellation);
  // A pairing or retire has ended: the guard goes, and the failure's
  // message unless it was cancelled.
  void settle(const platform::CancellationToken& cancellation, const Expected<void, RemoteError>& outcome,
              const char* failure);

  RemoteMacSetupState state_;
  Services services_;
  std::optional<platform::CancellationToken> authentication_;
  bool closed_ = false;
  std::unique_ptr<RemoteMacSetupAnswers> answers_;
  std::unique_ptr<platform::PresentedPanel> presented_;
  std::unique_ptr<RemoteExternalEnrollmentSheet> enrollment_;
};

}  // namespace tw
