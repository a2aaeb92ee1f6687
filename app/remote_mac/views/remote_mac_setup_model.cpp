#include "app/remote_mac/views/remote_mac_setup_model.hpp"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/remote_mac/views/remote_external_enrollment_presentation.hpp"
#include "app/remote_mac/views/remote_external_enrollment_sheet.hpp"
#include "app/remote_mac/views/remote_mac_setup_answers.hpp"
#include "base/scope_exit.hpp"
#include "bundle/app_build_scope.hpp"
#include "platform/mac/apps/pasteboard.hpp"
#include "platform/mac/apps/presented_panel.hpp"
#include "remote/relay/remote_deployment.hpp"

namespace tw {
namespace {

constexpr const char* kRemoteSetupPairMode = "--remote-pair";
constexpr const char* kRemoteSetupDisableMode = "--remote-disable";
constexpr const char* kRemoteSetupResetMode = "--remote-reset";
constexpr const char* kRemoteSetupAgentConfigMode = "--remote-agent-config";

QString remoteSetupLabel(const char* key) { return QString::fromStdString(remoteMacSetupText(key)); }

RemoteError remoteSetupCancelled() { return RemoteError::Cancelled{}; }
bool remoteSetupWasCancelled(const RemoteError& error) { return error == RemoteError(RemoteError::Cancelled{}); }

// A failed run as the sheet's actions see it: only whether it failed
// matters to them, never why.
RemoteError remoteSetupRunFailure(const RemoteSetupProcess::Error& error) {
  return error.failure().value_or(RemoteFailure::forbidden);
}

// The build's background executable, run on a worker thread so that the
// main thread stays free for up to the five minutes a child may take.
QCoro::Task<Expected<std::string, RemoteSetupProcess::Error>> remoteSetupChildRun(
    std::string mode, std::optional<std::span<const uint8_t>> input) {
  std::filesystem::path root = AppBuildScope::rootURL();
  auto running = QtConcurrent::run([root = std::move(root), mode = std::move(mode), input] {
    return RemoteSetupProcess::run(root, mode, input, RemoteSetupProcess::largestTimeout);
  });
  auto output = co_await running;
  co_return output;
}

class RemoteSetupLogin final : public RemoteMacSetupModel::SignIn {
 public:
  QCoro::Task<Expected<RemoteMacLogin::Session, RemoteError>> authorize(
      platform::CancellationToken cancellation) override {
    return login_.authorize(std::move(cancellation));
  }
  void cancel() override { login_.cancel(); }

 private:
  RemoteMacLogin login_;
};

}  // namespace

RemoteMacSetupModel::Services RemoteMacSetupModel::Services::standard(std::function<void()> dismiss) {
  Services services;
  services.run = remoteSetupChildRun;
  services.signIn = std::make_shared<RemoteSetupLogin>();
  services.enrollment = [] { return std::make_unique<RemoteExternalEnrollmentPresentation>(); };
  services.dismiss = std::move(dismiss);
  return services;
}

RemoteMacSetupModel::RemoteMacSetupModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

RemoteMacSetupModel::~RemoteMacSetupModel() {
  // The listings go before the views of them.
  presented_.reset();
  enrollment_.reset();
  cancelAuthentication();
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteMacSetupModel::setup(
    Run run, std::string mode, std::optional<std::span<const uint8_t>> input,
    platform::CancellationToken cancellation) {
  // A disable is never refused for a cancellation.
  if (mode != kRemoteSetupDisableMode && cancellation.isCancelled()) co_return Unexpected{remoteSetupCancelled()};
  if (!run) co_return Unexpected{RemoteError(RemoteFailure::forbidden)};
  auto running = run(std::move(mode), input);
  const auto output = co_await running;
  if (!output) co_return Unexpected{remoteSetupRunFailure(output.error())};
  co_return RemoteJSON::object(*output, RemoteMacSetupState::outputMaximum);
}

// ---- What the person does ----

void RemoteMacSetupModel::setCard(const QString& card) { setCardText(card.toStdString()); }

void RemoteMacSetupModel::setCardText(std::string card) {
  if (state_.working || state_.paired() || card == state_.card) return;
  state_.card = std::move(card);
  publish();
}

void RemoteMacSetupModel::setToggle(int place, bool on) {
  const auto& toggles = RemoteMacSetupState::toggles();
  if (place < 0 || size_t(place) >= toggles.size() || state_.working || state_.paired()) return;
  state_.*toggles[size_t(place)].member = on;
  publish();
}

bool RemoteMacSetupModel::begin(bool clearsMessage) {
  if (state_.working) return false;
  state_.working = true;
  if (clearsMessage) state_.message = std::nullopt;
  publish();
  return true;
}

void RemoteMacSetupModel::pair() {
  if (!state_.canPair() || !begin(/*clearsMessage=*/true)) return;
  const platform::CancellationToken cancellation;
  authentication_ = cancellation;
  runPair(QPointer(this), cancellation);
}

void RemoteMacSetupModel::disable() {
  if (!begin(/*clearsMessage=*/true)) return;
  runDisable(QPointer(this), services_.run);
}

void RemoteMacSetupModel::retireRegistration() {
  if (!state_.needsRecovery || !begin(/*clearsMessage=*/true)) return;
  const platform::CancellationToken cancellation;
  authentication_ = cancellation;
  runRetire(QPointer(this), cancellation);
}

void RemoteMacSetupModel::approveAgentMode() {
  // The last outcome stays until this one replaces it.
  if (!begin(/*clearsMessage=*/false)) return;
  runAgentConfig(QPointer(this), services_.run);
}

void RemoteMacSetupModel::copyHostCard() {
  if (!state_.hostCard) return;
  (void)platform::Pasteboard::clear();
  (void)platform::Pasteboard::putPlainText(*state_.hostCard);
}

void RemoteMacSetupModel::showExternalEnrollment() {
  if (state_.working || enrollment_) return;
  auto model = services_.enrollment ? services_.enrollment()
                                    : std::make_unique<RemoteExternalEnrollmentPresentation>();
  enrollment_ = std::make_unique<RemoteExternalEnrollmentSheet>(
      std::move(model), [self = QPointer(this)] {
        if (self) self->hideExternalEnrollment();
      });
  (void)enrollment_->present();
  state_.showingExternalEnrollment = true;
  publish();
  Q_EMIT externalEnrollmentChanged();
}

void RemoteMacSetupModel::hideExternalEnrollment() {
  if (!enrollment_) return;
  // Its own close asks for this: it goes once the call has returned.
  enrollment_.release()->deleteLater();
  state_.showingExternalEnrollment = false;
  publish();
  Q_EMIT externalEnrollmentChanged();
}

void RemoteMacSetupModel::close() {
  cancelAuthentication();
  if (closed_) return;
  closed_ = true;
  if (services_.dismiss) services_.dismiss();
}

void RemoteMacSetupModel::cancelAuthentication() {
  if (authentication_) authentication_->cancel();
  authentication_.reset();
  if (services_.signIn) services_.signIn->cancel();
}

Expected<void, std::string> RemoteMacSetupModel::present() {
  if (presented_) return {};
  if (!answers_) answers_ = std::make_unique<RemoteMacSetupAnswers>(*this);
  auto presented = platform::PresentedPanel::present(*answers_, "sheet", {});
  if (!presented) return Unexpected{presented.error()};
  presented_ = std::move(*presented);
  return {};
}

std::string RemoteMacSetupModel::presentedID() const { return presented_ ? presented_->id() : std::string(); }

void RemoteMacSetupModel::publish() {
  if (presented_) presented_->refresh();
  Q_EMIT changed();
}

// ---- The tasks ----

void RemoteMacSetupModel::settle(const platform::CancellationToken& cancellation,
                                 const Expected<void, RemoteError>& outcome, const char* failure) {
  if (authentication_ == cancellation) authentication_.reset();
  state_.working = false;
  if (!outcome && !remoteSetupWasCancelled(outcome.error())) state_.message = failure;
  publish();
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteMacSetupModel::signedSetup(
    QPointer<RemoteMacSetupModel> self, std::string mode, nlohmann::json members,
    platform::CancellationToken cancellation) {
  const auto origins = RemoteDeployment::origins();
  if (!origins) co_return Unexpected{origins.error()};
  members["origin"] = origins->relay;
  // The sign-in and the run outlive the model they were started for.
  const std::shared_ptr<SignIn> signIn = self->services_.signIn;
  const Run run = self->services_.run;
  const auto wiped = self->services_.requestWiped;
  if (!signIn) co_return Unexpected{RemoteError(RemoteFailure::forbidden)};
  auto authorizing = signIn->authorize(cancellation);
  auto session = co_await authorizing;
  if (!session) co_return Unexpected{session.error()};
  if (!self || cancellation.isCancelled()) co_return Unexpected{remoteSetupCancelled()};
  // The session wipes its copy of the token when the frame ends.
  auto request = remoteMacSetupRequest(members, session->accessToken);
  if (!request) co_return Unexpected{request.error()};
  platform::crypto::SecretBytes& bytes = *request;
  // However the child ends, its request is zeros before it is released.
  const ScopeExit wipe([&bytes, &wiped] {
    platform::crypto::wipeSecret(bytes.bytes());
    if (wiped) wiped(bytes.bytes());
  });
  const std::optional<std::span<const uint8_t>> input = std::span<const uint8_t>(bytes.bytes());
  auto running = setup(run, std::move(mode), input, cancellation);
  auto output = co_await running;
  co_return output;
}

QCoro::Task<> RemoteMacSetupModel::runPair(QPointer<RemoteMacSetupModel> self,
                                           platform::CancellationToken cancellation) {
  auto pairing = pairSteps(self, cancellation);
  const auto outcome = co_await pairing;
  if (self) self->settle(cancellation, outcome, RemoteMacSetupState::pairFailed);
}

QCoro::Task<Expected<void, RemoteError>> RemoteMacSetupModel::pairSteps(QPointer<RemoteMacSetupModel> self,
                                                                        platform::CancellationToken cancellation) {
  // Every check of the card comes before any sign-in.
  auto card = self->state_.controllerCard();
  if (!card) co_return Unexpected{card.error()};
  nlohmann::json members = nlohmann::json::object();
  members["controllerCard"] = std::move(*card);
  members["caps"] = self->state_.capabilityNames();
  members["sharedApproval"] = self->state_.sharedApproval;
  auto pairing = signedSetup(self, kRemoteSetupPairMode, std::move(members), cancellation);
  const auto output = co_await pairing;
  if (!output) co_return Unexpected{output.error()};
  // A child that ended after the sheet closed changes nothing here.
  if (!self || cancellation.isCancelled()) co_return Unexpected{remoteSetupCancelled()};
  co_return self->state_.acceptPairing(*output);
}

QCoro::Task<> RemoteMacSetupModel::runRetire(QPointer<RemoteMacSetupModel> self,
                                             platform::CancellationToken cancellation) {
  auto retiring = retireSteps(self, cancellation);
  const auto outcome = co_await retiring;
  if (self) self->settle(cancellation, outcome, RemoteMacSetupState::retireFailed);
}

QCoro::Task<Expected<void, RemoteError>> RemoteMacSetupModel::retireSteps(QPointer<RemoteMacSetupModel> self,
                                                                          platform::CancellationToken cancellation) {
  auto resetting = signedSetup(self, kRemoteSetupResetMode, nlohmann::json::object(), cancellation);
  const auto output = co_await resetting;
  if (!output) co_return Unexpected{output.error()};
  if (!self || cancellation.isCancelled()) co_return Unexpected{remoteSetupCancelled()};
  co_return self->state_.acceptReset(*output);
}

QCoro::Task<> RemoteMacSetupModel::runDisable(QPointer<RemoteMacSetupModel> self, Run run) {
  auto disabling = setup(std::move(run), kRemoteSetupDisableMode, std::nullopt, platform::CancellationToken());
  const auto output = co_await disabling;
  if (!self) co_return;
  self->state_.acceptDisable(output ? &*output : nullptr);
  self->state_.working = false;
  self->publish();
}

QCoro::Task<> RemoteMacSetupModel::runAgentConfig(QPointer<RemoteMacSetupModel> self, Run run) {
  // The child does the whole configuration; what it prints is not examined.
  auto configuring = setup(std::move(run), kRemoteSetupAgentConfigMode, std::nullopt, platform::CancellationToken());
  const auto output = co_await configuring;
  if (!self) co_return;
  self->state_.message = output ? RemoteMacSetupState::agentConfigSaved : RemoteMacSetupState::agentConfigFailed;
  self->state_.working = false;
  self->publish();
}

// ---- What the view binds to ----

QVariantMap RemoteMacSetupModel::texts() const {
  return {{"title", remoteSetupLabel("원격 연결")},
          {"hostPrompt", remoteSetupLabel("이 Mac의 연결 정보를 iPhone에 붙여 넣어 주세요.")},
          {"copy", remoteSetupLabel("연결 정보 복사")},
          {"cardPrompt", remoteSetupLabel("iPhone의 연결 정보를 붙여 넣어 주세요.")},
          {"cardPlaceholder", remoteSetupLabel("iPhone에서 복사한 연결 정보")},
          {"retire", remoteSetupLabel("로그인하고 기존 기기 등록 폐기")},
          {"external", remoteSetupLabel("외부 MCP 연결…")},
          {"agentMode", remoteSetupLabel("모니터 절전 중 작업의 로컬 승인…")},
          {"pair", remoteSetupLabel("로그인하고 연결")},
          {"disable", remoteSetupLabel("이 Mac 원격 연결 끄기")},
          {"close", remoteSetupLabel("닫기")}};
}

QVariantList RemoteMacSetupModel::toggleRows() const {
  QVariantList rows;
  for (const auto& toggle : RemoteMacSetupState::toggles()) {
    rows.push_back(QVariantMap{{"label", QString::fromStdString(remoteMacSetupText(std::string(toggle.label)))},
                               {"on", state_.*toggle.member}});
  }
  return rows;
}

QObject* RemoteMacSetupModel::externalEnrollmentObject() const { return enrollment_.get(); }

}  // namespace tw

#include "moc_remote_mac_setup_model.cpp"
