#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/local_mcp/views/local_mcp_setup_state.hpp"
#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "bundle/app_text.hpp"
#include "links/controller_transport.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

namespace platform {
class Clock;
class PresentedPanel;
}  // namespace platform

class LocalMCPSetupAnswers;

// The view model of the approval sheet for one local agent connection:
// the sheet's state, its five operations (lookup, approve, revoke, restart,
// finish) and the pulse that keeps the management lease alive, each a task
// on the main thread. It holds no broker: every exchange is one management
// request through `localMCP`. A task holds the model through a QPointer and
// ends quietly once it is gone. Main thread only.
class LocalMCPSetupModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  Q_PROPERTY(bool codeEditable READ codeEditable NOTIFY changed)
  Q_PROPERTY(bool matched READ matched NOTIFY changed)
  Q_PROPERTY(bool canLookup READ canLookup NOTIFY changed)
  Q_PROPERTY(bool canApprove READ canApprove NOTIFY changed)
  Q_PROPERTY(bool canRevoke READ canRevoke NOTIFY changed)
  Q_PROPERTY(bool showsRestart READ showsRestart NOTIFY changed)
  Q_PROPERTY(bool canRestart READ canRestart NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(QVariantList toolToggles READ toolToggles NOTIFY changed)
  Q_PROPERTY(bool showsSharedSection READ showsSharedSection NOTIFY changed)
  Q_PROPERTY(QString sharedTitle READ sharedTitle NOTIFY changed)
  Q_PROPERTY(QVariantList groupRows READ groupRows NOTIFY changed)
  Q_PROPERTY(bool inventoryOn READ inventoryOn NOTIFY changed)
  Q_PROPERTY(QString workSummary READ workSummary NOTIFY changed)
  Q_PROPERTY(bool showsPublicationCaption READ showsPublicationCaption NOTIFY changed)
  Q_PROPERTY(QVariantList screenToggles READ screenToggles NOTIFY changed)
  Q_PROPERTY(bool showsShortcuts READ showsShortcuts NOTIFY changed)
  Q_PROPERTY(QVariantList shortcutToggles READ shortcutToggles NOTIFY changed)
  Q_PROPERTY(QStringList periodOptions READ periodOptions CONSTANT)
  Q_PROPERTY(int periodIndex READ periodIndex NOTIFY changed)

 public:
  using Reply = Expected<json::Json, ControllerTransportError>;
  // The scene's road to the broker (`SceneServices::localMCP`).
  using LocalMCP = std::function<QCoro::Task<Reply>(json::Json request)>;

  struct Services {
    LocalMCP localMCP;
    // Outlives the model; the pulse sleeps on it.
    const platform::Clock* clock = nullptr;
    // Closes the sheet.
    std::function<void()> dismiss;
  };

  // The sheet as it opens for the lease `managementID` with the broker's
  // `tools`; the pulse starts at once.
  LocalMCPSetupModel(std::string managementID, std::vector<std::string> tools, Services services,
                     QObject* parent = nullptr);
  // Leaves (see `leave`) if it has not.
  ~LocalMCPSetupModel() override;

  const LocalMCPSetupState& state() const { return state_; }

  // ---- What the person does ----
  // Typing in the code field.
  void setCode(const QString& code);
  void setCodeText(std::string code);
  // A toggle by its kind ("tool", "read", "publication", "inventory",
  // "screen", "shortcut") and key.
  Q_INVOKABLE void setToggle(const QString& kind, const QString& key, bool on);
  void setToggle(LocalMCPSetupToggle::Kind kind, const std::string& key, bool on);
  Q_INVOKABLE void choosePeriod(int index);
  // The buttons; each does nothing while it is disabled.
  Q_INVOKABLE void lookup();
  Q_INVOKABLE void approve();
  Q_INVOKABLE void revoke();
  Q_INVOKABLE void restart();
  // "취소" and Escape: always.
  Q_INVOKABLE void finish();

  // The sheet leaves the screen: the pulse stops and "end" goes once more
  // for the current lease, its outcome ignored. Once only.
  void leave();

  // Lists the sheet with this Mac's alerts and sheets, so that a person can
  // answer it from outside the program, for as long as it is shown. Fails
  // where this Mac keeps no such list.
  Expected<void, std::string> present();
  // The identifier it is listed under, once presented.
  std::string presentedID() const;

  // ---- What the view binds to ----
  QVariantMap texts() const;
  QString code() const { return QString::fromStdString(state_.code); }
  bool codeEditable() const { return state_.codeEditable(); }
  bool matched() const { return state_.matched; }
  bool canLookup() const { return state_.canLookup(); }
  bool canApprove() const { return state_.canApprove(); }
  bool canRevoke() const { return state_.canRevoke(); }
  bool showsRestart() const { return state_.showsRestart(); }
  bool canRestart() const { return state_.canRestart(); }
  // In the Mac's language: the state keeps the Korean message.
  QString error() const { return QString::fromStdString(AppText::message(state_.error.value_or(""))); }
  bool hasError() const { return state_.error.has_value(); }
  QVariantList toolToggles() const;
  bool showsSharedSection() const { return state_.showsSharedSection(); }
  QString sharedTitle() const;
  QVariantList groupRows() const;
  bool inventoryOn() const { return state_.publications.count("inventory") != 0; }
  QString workSummary() const { return QString::fromStdString(state_.workSummary.value_or("")); }
  bool showsPublicationCaption() const { return state_.showsPublicationCaption(); }
  QVariantList screenToggles() const;
  bool showsShortcuts() const { return state_.showsShortcuts(); }
  QVariantList shortcutToggles() const;
  QStringList periodOptions() const;
  int periodIndex() const;

 Q_SIGNALS:
  void changed();

 private:
  // Every change of the state goes out through here.
  void publish();
  void startPulse();
  json::Json payload(json::Json body) const;

  static QCoro::Task<Reply> send(LocalMCP call, json::Json request);
  static QCoro::Task<> sendIgnoringOutcome(LocalMCP call, json::Json request);
  static QCoro::Task<> runLookup(QPointer<LocalMCPSetupModel> self, json::Json request);
  static QCoro::Task<> runDecision(QPointer<LocalMCPSetupModel> self, json::Json request,
                                   void (LocalMCPSetupState::*refused)());
  static QCoro::Task<> runRestart(QPointer<LocalMCPSetupModel> self, json::Json end);
  static QCoro::Task<> runFinish(QPointer<LocalMCPSetupModel> self, json::Json end);
  static QCoro::Task<> runPulse(QPointer<LocalMCPSetupModel> self, platform::CancellationToken cancellation);

  LocalMCPSetupState state_;
  Services services_;
  platform::CancellationToken pulseCancellation_;
  bool left_ = false;
  std::unique_ptr<LocalMCPSetupAnswers> answers_;
  std::unique_ptr<platform::PresentedPanel> presented_;
};

}  // namespace tw
