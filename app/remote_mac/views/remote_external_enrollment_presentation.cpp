#include "app/remote_mac/views/remote_external_enrollment_presentation.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bundle/app_build_scope.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_begin.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_peer.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_request.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_sealed.hpp"
#include "remote/enrolment/flow/remote_setup_external_session.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/remote_pin.hpp"

namespace tw {
namespace {

namespace protocol = RemoteExternalEnrollmentProtocol;
using Presentation = RemoteExternalEnrollmentPresentation;

Unexpected<RemoteError> refused(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

QString utf8Text(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The build's enrolment child behind the model's view of a session.
class ChildSession final : public Presentation::Session {
 public:
  explicit ChildSession(std::shared_ptr<RemoteSetupProcess::ExternalSession> session) : session_(std::move(session)) {}
  QCoro::Task<Expected<std::string, RemoteError>> submit(std::string request,
                                                         platform::CancellationToken cancellation) override {
    return session_->submit(std::move(request), std::move(cancellation));
  }
  void cancel() override { session_->cancel(); }

 private:
  std::shared_ptr<RemoteSetupProcess::ExternalSession> session_;
};

QCoro::Task<Expected<Presentation::Started, RemoteError>> startChild(std::string begin,
                                                                     std::function<void()> onTermination,
                                                                     platform::CancellationToken cancellation) {
  auto starting = RemoteSetupProcess::startExternal(AppBuildScope::rootURL(), std::move(begin),
                                                    std::move(onTermination), std::move(cancellation),
                                                    platform::Clock::system());
  auto started = co_await starting;
  if (!started) co_return Unexpected{started.error()};
  Presentation::Started result{std::make_shared<ChildSession>(std::move(started->session)),
                               std::move(started->challenge)};
  co_return result;
}

}  // namespace

// Both clocks read at one moment, in seconds.
struct RemoteExternalEnrollmentPresentation::Clocks {
  double wall = 0;
  double uptime = 0;
  int64_t now() const { return static_cast<int64_t>(wall); }
};

Presentation::Services Presentation::Services::standard() { return {startChild, &platform::Clock::system()}; }

Presentation::RemoteExternalEnrollmentPresentation(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  if (!services_.clock) services_.clock = &platform::Clock::system();
}

Presentation::~RemoteExternalEnrollmentPresentation() {
  if (attempt_ || session_) cancel();
}

Expected<std::string, RemoteError> Presentation::line(const std::string& text) {
  std::string bytes = text;
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  if (bytes.empty() || bytes.size() > protocol::maximum || bytes.find_first_of("\n\r") != std::string::npos) {
    return refused(RemoteFailure::protocolError);
  }
  return bytes;
}

template <class T>
void Presentation::publish(T& member, T value) {
  member = std::move(value);
  Q_EMIT changed();
}

Presentation::Clocks Presentation::clocks() const {
  Clocks read;
  read.uptime = std::chrono::duration<double>(services_.clock->uptime()).count();
  read.wall = std::chrono::duration<double>(services_.clock->wallNow()).count();
  return read;
}

// ---- What the sheet calls ----

void Presentation::setCard(const QString& card) { publish(card_, card); }
void Presentation::setRequest(const QString& request) { publish(request_, request); }
void Presentation::setSharedApproval(bool on) { publish(sharedApproval_, on); }

void Presentation::setCapability(const QString& name, bool on) {
  auto caps = caps_;
  if (on) {
    caps.insert(name.toStdString());
  } else {
    caps.erase(name.toStdString());
  }
  publish(caps_, std::move(caps));
}

QStringList Presentation::capList() const {
  QStringList list;
  for (const auto& name : caps_) list.push_back(QString::fromStdString(name));
  return list;
}

void Presentation::begin() {
  if (working_ || phase_ != Phase::card) return;
  const std::string id = platform::crypto::newUuid();
  publish(attempt_, std::optional<std::string>(id));
  publish(working_, true);
  publish(message_, std::optional<QString>());
  const Clocks now = clocks();
  setupDeadline_ = now.uptime + setupLifetime;
  setupWallDeadline_ = now.wall + setupLifetime;
  platform::CancellationToken token;
  task_ = token;
  runBegin(QPointer(this), id, token);
}

void Presentation::submit() {
  if (working_ || phase_ != Phase::request || !session_ || !pending_ || !attempt_) return;
  publish(working_, true);
  publish(message_, std::optional<QString>());
  platform::CancellationToken token;
  task_ = token;
  runSubmit(QPointer(this), *attempt_, *pending_, session_, token);
}

void Presentation::cancel() {
  attempt_.reset();
  if (task_) task_->cancel();
  task_.reset();
  stopExpiry();
  if (auto session = std::exchange(session_, nullptr)) session->cancel();
  pending_.reset();
  publish(working_, false);
  publish(phase_, Phase::closed);
  publish(request_, QString());
  publish(challenge_, QString());
}

// ---- Inside the model ----

Expected<std::string, RemoteError> Presentation::beginFrame(const nlohmann::json& cardObject) const {
  // std::set keeps the names ascending.
  const std::vector<std::string> caps(caps_.begin(), caps_.end());
  const nlohmann::json frame{
      {"v", 1}, {"phase", "begin"}, {"card", cardObject}, {"caps", caps}, {"sharedApproval", sharedApproval_}};
  return RemoteCanonicalJSON::encode(frame, RemoteCanonicalJSON::Solidus::plain);
}

void Presentation::fail(const QString& text) {
  if (auto session = std::exchange(session_, nullptr)) session->cancel();
  pending_.reset();
  stopExpiry();
  publish(phase_, Phase::closed);
  publish(challenge_, QString());
  publish(request_, QString());
  publish(message_, std::optional<QString>(text));
}

void Presentation::terminated(const std::string& id) {
  if (attempt_ != id || (phase_ != Phase::card && phase_ != Phase::request)) return;
  endWith(childEnded);
}

void Presentation::endWith(const char* beforeSubmit) {
  const bool wasSubmitted = submitted_;
  cancel();
  publish(message_, std::optional<QString>(QString::fromUtf8(wasSubmitted ? submitFailed : beforeSubmit)));
}

void Presentation::monitorExpiry(const std::string& id, double deadline, double wall) {
  stopExpiry();
  platform::CancellationToken token;
  expiry_ = token;
  runMonitor(QPointer(this), id, deadline, wall, token);
}

void Presentation::stopExpiry() {
  if (expiry_) expiry_->cancel();
  expiry_.reset();
}

bool Presentation::current(const std::string& id, const platform::CancellationToken& cancellation) const {
  return attempt_ == id && !cancellation.isCancelled();
}

void Presentation::settle(const std::string& id) {
  if (attempt_ != id) return;
  publish(working_, false);
  task_.reset();
}

// ---- The steps ----

QCoro::Task<> Presentation::runBegin(QPointer<Presentation> self, std::string id,
                                     platform::CancellationToken cancellation) {
  auto stepping = beginSteps(self, id, cancellation);
  const auto outcome = co_await stepping;
  if (!self) co_return;
  if (!outcome && self->current(id, cancellation)) self->fail(QString::fromUtf8(beginFailed));
  self->settle(id);
}

QCoro::Task<Expected<void, RemoteError>> Presentation::beginSteps(QPointer<Presentation> self, std::string id,
                                                                  platform::CancellationToken cancellation) {
  auto frameLine = line(self->card_.toStdString());
  if (!frameLine) co_return Unexpected{frameLine.error()};
  auto card = RemotePairingCard::decode(*frameLine, "controller");
  if (!card) co_return Unexpected{card.error()};
  const RemotePin pin{card->signKey, card->boxKey, RemoteCapabilitySet{RemoteCapability::statusRead}, std::nullopt};
  auto controller = protocol::Peer::of(pin);
  if (!controller) co_return Unexpected{controller.error()};
  auto controllerPrint = protocol::fingerprint(*controller);
  if (!controllerPrint) co_return Unexpected{controllerPrint.error()};
  self->publish(self->controllerFingerprint_, QString::fromStdString(*controllerPrint));
  auto frame = self->beginFrame(card->toJson());
  if (!frame) co_return Unexpected{frame.error()};
  if (auto checked = protocol::parseBegin(*frame); !checked) co_return Unexpected{checked.error()};

  // The handler may run on the session's thread: it only carries the
  // identity over to the main thread, where the model is looked at.
  std::function<void()> onTermination = [weak = QPointer(self.data()), id] {
    platform::postToMainThread([weak, id] {
      if (weak) weak->terminated(id);
    });
  };
  const Start start = self->services_.start;
  auto starting = start(*frame, std::move(onTermination), cancellation);
  auto started = co_await starting;
  if (!self || !self->current(id, cancellation)) {
    if (started) started->session->cancel();
    co_return Expected<void, RemoteError>{};
  }
  if (!started) co_return Unexpected{started.error()};
  self->session_ = started->session;

  const Clocks arrival = self->clocks();
  auto challenge = protocol::parseChallenge(started->challenge, protocol::deploymentOrigin(), *controller,
                                            arrival.now());
  if (!challenge) co_return Unexpected{challenge.error()};
  const Clocks checked = self->clocks();
  if (!(checked.wall < self->setupWallDeadline_ && checked.uptime < self->setupDeadline_)) {
    co_return refused(RemoteFailure::expired);
  }
  auto hostPrint = protocol::fingerprint(challenge->host);
  if (!hostPrint) co_return Unexpected{hostPrint.error()};

  self->pending_ = *challenge;
  self->publish(self->hostFingerprint_, QString::fromStdString(*hostPrint));
  self->publish(self->challenge_, utf8Text(started->challenge));
  self->publish(self->card_, QString());
  self->publish(self->phase_, Phase::request);
  const Clocks shown = self->clocks();
  const double remaining = std::clamp(static_cast<double>(challenge->expiresAt) - shown.wall, 0.0, challengeLongest);
  self->challengeDeadline_ = std::min(shown.uptime + remaining, self->setupDeadline_);
  self->monitorExpiry(id, self->challengeDeadline_,
                      std::min(static_cast<double>(challenge->expiresAt), self->setupWallDeadline_));
  co_return Expected<void, RemoteError>{};
}

QCoro::Task<> Presentation::runSubmit(QPointer<Presentation> self, std::string id,
                                      protocol::Challenge pending, std::shared_ptr<Session> session,
                                      platform::CancellationToken cancellation) {
  auto stepping = submitSteps(self, id, std::move(pending), std::move(session), cancellation);
  const auto outcome = co_await stepping;
  if (!self) co_return;
  if (!outcome && self->current(id, cancellation)) self->fail(QString::fromUtf8(submitFailed));
  self->settle(id);
}

QCoro::Task<Expected<void, RemoteError>> Presentation::submitSteps(QPointer<Presentation> self, std::string id,
                                                                   protocol::Challenge pending,
                                                                   std::shared_ptr<Session> session,
                                                                   platform::CancellationToken cancellation) {
  auto frameLine = line(self->request_.toStdString());
  if (!frameLine) co_return Unexpected{frameLine.error()};
  auto request = protocol::parseRequest(*frameLine, pending, self->clocks().now());
  if (!request) co_return Unexpected{request.error()};
  auto requestHash = request->hash();
  if (!requestHash) co_return Unexpected{requestHash.error()};

  const Clocks asked = self->clocks();
  const double wallLimit = std::min({self->setupWallDeadline_, static_cast<double>(pending.expiresAt),
                                     static_cast<double>(request->expiresAt)});
  const double uptimeLimit =
      std::min(asked.uptime + std::max(0.0, static_cast<double>(request->expiresAt) - asked.wall),
               self->challengeDeadline_);
  const auto within = [&] {
    const Clocks fresh = self->clocks();
    return fresh.wall < wallLimit && fresh.uptime < uptimeLimit;
  };
  if (!within()) co_return refused(RemoteFailure::expired);
  self->submitted_ = true;
  self->monitorExpiry(id, uptimeLimit, wallLimit);

  auto submitting = session->submit(*frameLine, cancellation);
  auto sealed = co_await submitting;
  // A cancelled step ends silently, whatever the failure says.
  if (cancellation.isCancelled()) co_return refused(RemoteFailure::indeterminate);
  if (!self || self->attempt_ != id) co_return Expected<void, RemoteError>{};
  if (!sealed) co_return Unexpected{sealed.error()};
  if (auto checked = protocol::parseSealed(*sealed, *requestHash); !checked) co_return Unexpected{checked.error()};
  if (!within()) co_return refused(RemoteFailure::expired);

  self->publish(self->sealed_, utf8Text(*sealed));
  self->publish(self->request_, QString());
  self->publish(self->challenge_, QString());
  self->pending_.reset();
  // The session has handed back its reply and ended on its own.
  self->session_.reset();
  self->stopExpiry();
  self->publish(self->phase_, Phase::sealed);
  co_return Expected<void, RemoteError>{};
}

QCoro::Task<> Presentation::runMonitor(QPointer<Presentation> self, std::string id, double deadline, double wall,
                                       platform::CancellationToken cancellation) {
  while (self && self->current(id, cancellation)) {
    const Clocks now = self->clocks();
    if (!(now.uptime < deadline && now.wall < wall)) {
      self->endWith(approvalExpired);
      co_return;
    }
    const platform::Clock& clock = *self->services_.clock;
    const bool slept = co_await platform::ClockSleep::forDuration(clock, monitorInterval, cancellation);
    if (!slept) co_return;
  }
}

}  // namespace tw

#include "moc_remote_external_enrollment_presentation.cpp"
