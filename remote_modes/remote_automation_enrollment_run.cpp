// One run of a delegate mode: the request read, the owner's state settled,
// the configuration checked, the local consent held, then the grant issued
// in the contract's fixed order and delivered once.

#include <poll.h>

#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/tasks/task_context.hpp"
#include "remote/automation/remote_automation_delegate.hpp"
#include "remote/automation/remote_automation_grant_issue.hpp"
#include "remote/automation/remote_automation_issuance_id.hpp"
#include "remote/automation/remote_automation_private_pipe.hpp"
#include "remote/automation/remote_issuer_node_channel.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote_modes/remote_automation_enrollment.hpp"
#include "remote_modes/remote_mac_configuration.hpp"

namespace tw {
namespace {

namespace Contract = RemoteAutomationGrantContract;
using Failed = Unexpected<RemoteError>;
using Check = Contract::Check;
using Mode = RemoteAutomationEnrollment::Mode;

std::string_view textOf(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Everything one run holds, released when it ends. Used by the one task on
// the main thread and by the node mode's watch, which runs there too.
class AutomationRun {
 public:
  AutomationRun(Mode mode, RemoteAutomationEnrollment::Environment environment)
      : mode_(mode), environment_(std::move(environment)) {}
  AutomationRun(const AutomationRun&) = delete;
  AutomationRun& operator=(const AutomationRun&) = delete;

  QCoro::Task<int> perform() {
    auto issuing = issueGrant();
    auto issued = co_await issuing;
    if (!issued) co_return fail();
    cleanUp();
    co_return 0;
  }

 private:
  const RemoteModeEnvironment& mode() const { return environment_.mode; }
  const std::string directory() const { return mode().directory.string(); }

  int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(mode().clock->wallNow()).count();
  }

  // The clean-up slot: ends the consent and says the state may have moved.
  void cleanUp() {
    if (!consent_) return;
    consent_->finish();
    consent_.reset();
    if (mode().center) RemoteMacConfiguration::postChanged(*mode().center, mode().bundleID);
  }

  int fail() {
    cleanUp();
    mode().writeError(RemoteAutomationEnrollment::failureMessage);
    return 1;
  }

  QCoro::Task<Expected<void, RemoteError>> issueGrant() {
    if (auto read = mode_ == Mode::node ? readNodeRequest() : readPipeRequest(); !read) co_return read;
    Check output = [this] { return requireRecoveryOutput(); };
    auto recovering = Contract::recoverOwnerState(
        output, [this](Check cancelled) { return recoverPinMerge(std::move(cancelled)); }, cancellation_);
    auto recovered = co_await recovering;
    if (!recovered) co_return recovered;
    auto configured = co_await loadConfiguration();
    if (!configured) co_return configured;
    auto held = co_await holdConsent();
    if (!held) co_return held;

    Contract::IssueSteps steps;
    steps.now = [this] { return now(); };
    steps.current = [this] { return current(); };
    steps.approve = [this] { return approve(); };
    steps.send = [this] { return send(); };
    steps.beforeDeliver = [this](std::span<const uint8_t>) { return beforeDeliver(); };
    steps.delivery = [this](std::span<const uint8_t> bytes) { return deliver(bytes); };
    auto issuing = Contract::issue(*request_, pins_, std::move(steps));
    auto issued = co_await issuing;
    co_return issued;
  }

  // Reading the request.

  Expected<void, RemoteError> readNodeRequest() {
    auto channel = RemoteIssuerNodeChannel::Channel::create(*mode().clock, cancellation_);
    if (!channel) return Failed{channel.error()};
    channel_.emplace(std::move(*channel));
    if (auto started = channel_->start(); !started) return started;
    auto request = channel_->request(now());
    if (!request) return Failed{request.error()};
    nodeRequest_.emplace(std::move(*request));
    request_.emplace(nodeRequest_->value());
    watchOutput();
    return {};
  }

  Expected<void, RemoteError> readPipeRequest() {
    auto bytes = RemoteAutomationEnrollment::readRequest(mode().input, *mode().clock);
    if (!bytes) return Failed{bytes.error()};
    if (!Contract::isExclusivePrivateOutputPipe(environment_.output)) return Failed{RemoteFailure::forbidden};
    auto object = RemoteJSON::object(textOf(bytes->bytes()), RemoteAutomationEnrollment::requestMaximum);
    if (!object) return Failed{object.error()};
    auto request = Contract::Request::init(*object, now());
    if (!request) return Failed{request.error()};
    request_.emplace(std::move(*request));
    return {};
  }

  // The node mode's watch: the parent gone or the request's time over ends
  // the run at once, an open alert included.
  void watchOutput() {
    watch_ = std::make_unique<QTimer>();
    watch_->setInterval(RemoteAutomationEnrollment::watchInterval);
    QObject::connect(watch_.get(), &QTimer::timeout, [this] {
      if (auto alive = requireNodeOutput(); alive) return;
      watch_->stop();
      cancellation_.cancel();
      cleanUp();
      mode().writeError(RemoteAutomationEnrollment::failureMessage);
      std::_Exit(1);
    });
    watch_->start();
  }

  // The output checks.

  Expected<void, RemoteError> requireNodeOutput() {
    if (auto live = channel_->requireLive(request_->expiresAt()); !live) return live;
    return channel_->requireOutput();
  }

  Expected<void, RemoteError> requireRecoveryOutput() {
    if (mode_ == Mode::node) return requireNodeOutput();
    const int output = environment_.output;
    if (!Contract::isExclusivePrivateOutputPipe(output)) return Failed{RemoteFailure::forbidden};
    pollfd descriptor{output, POLLOUT, 0};
    if (::poll(&descriptor, 1, 0) < 0 || (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return Failed{RemoteFailure::offline};
    }
    return {};
  }

  QCoro::Task<Expected<bool, RemoteError>> recoverPinMerge(Check cancelled) {
    auto store = mode().makeStore();
    auto recovering = store.recoverExternalPinMerge(std::move(cancelled), cancellation_);
    auto recovered = co_await recovering;
    co_return recovered;
  }

  // The configuration and the consent.

  QCoro::Task<Expected<void, RemoteError>> loadConfiguration() {
    console_ = mode().currentConsole();
    if (!console_.permitsGUI()) co_return Failed{RemoteFailure::authenticationRequired};
    auto store = mode().makeStore();
    auto loading = store.load();
    auto loaded = co_await loading;
    if (!loaded) co_return Failed{loaded.error()};
    if (!*loaded || !(*loaded)->enabled || !(*loaded)->hostCredential) {
      co_return Failed{RemoteFailure::authenticationRequired};
    }
    configuration_.emplace(std::move(**loaded));
    hostCredential_ = *configuration_->hostCredential;
    if (auto live = hostCredential_.requireLive(now()); !live) co_return live;
    if (auto valid = configuration_->validate(); !valid) co_return valid;
    if (mode_ == Mode::node) {
      const RemotePin* pin = pinOfDevice();
      if (!pin) co_return Failed{RemoteFailure::forbidden};
      auto identity = configuration_->identity();
      if (!identity) co_return Failed{identity.error()};
      auto authentic = nodeRequest_->authenticate(configuration_->origin, identity->id(), pin->signKey);
      if (!authentic) co_return authentic;
      co_return requireNodeOutput();
    }
    co_return Expected<void, RemoteError>();
  }

  QCoro::Task<Expected<void, RemoteError>> holdConsent() {
    auto begun = mode().beginConsent(directory(), mode().currentConsole);
    if (!begun) co_return Failed{begun.error()};
    consent_ = std::move(*begun);
    const platform::TaskContext task{cancellation_};
    auto draining = consent_->drain(RemoteLocalConsent::defaultDrainMaximum, *mode().clock, task);
    auto drained = co_await draining;
    if (!drained) co_return drained;
    if (auto same = consent_->requireSameConsole(); !same) co_return same;
    auto tag = RemoteAuthority::tag(*configuration_);
    if (!tag) co_return Failed{tag.error()};
    authorityTag_ = std::move(*tag);
    auto management = mode().makeManagement(*configuration_);
    if (!management) co_return Failed{management.error()};
    management_ = std::move(*management);
    const auto& caps = request_->caps();
    if (std::find(caps.begin(), caps.end(), "control.read") != caps.end()) {
      const RemotePin* pin = pinOfDevice();
      if (!pin || pin->controlVersion != 1) co_return Failed{RemoteFailure::forbidden};
    }
    for (const RemotePin& pin : configuration_->pins) {
      auto& names = pins_[pin.id()];
      for (const RemoteCapability capability : pin.caps) names.emplace(rawValue(capability));
    }
    co_return Expected<void, RemoteError>();
  }

  const RemotePin* pinOfDevice() const {
    const auto& pins = configuration_->pins;
    const auto found = std::find_if(pins.begin(), pins.end(),
                                    [&](const RemotePin& pin) { return pin.id() == request_->deviceID(); });
    return found == pins.end() ? nullptr : &*found;
  }

  // The closures handed to the grant's issuance.

  Expected<void, RemoteError> notCancelled() const {
    if (cancellation_.isCancelled()) return Failed{RemoteError(RemoteError::Cancelled{})};
    return {};
  }

  // Nothing the run was admitted under has moved: its task, its console,
  // its host credential and, in node mode, its parent's channel.
  Expected<void, RemoteError> unmoved() {
    if (auto going = notCancelled(); !going) return going;
    if (auto same = consent_->requireSameConsole(); !same) return same;
    if (auto live = hostCredential_.requireLive(now()); !live) return live;
    if (mode_ == Mode::node) return requireNodeOutput();
    return {};
  }

  bool authorityUnchanged() const {
    return mode().currentConsole() == console_ && RemoteAuthority::matches(authorityTag_, directory());
  }

  QCoro::Task<Expected<bool, RemoteError>> current() {
    if (auto still = unmoved(); !still) co_return Failed{still.error()};
    if (!authorityUnchanged()) co_return false;
    auto store = mode().makeStore();
    auto loading = store.load();
    auto reloaded = co_await loading;
    if (!reloaded) co_return Failed{reloaded.error()};
    if (!*reloaded) co_return false;
    if (auto still = unmoved(); !still) co_return Failed{still.error()};
    if (auto valid = (*reloaded)->validate(); !valid) co_return Failed{valid.error()};
    const auto tag = RemoteAuthority::tag(**reloaded);
    if (mode().currentConsole() != console_ || !tag || *tag != authorityTag_) co_return false;
    co_return RemoteAuthority::matches(authorityTag_, directory());
  }

  Expected<bool, RemoteError> approve() {
    if (auto same = consent_->requireSameConsole(); !same) return Failed{same.error()};
    const auto answer = mode().showAlert(RemoteAutomationEnrollment::consentAlert(*request_), cancellation_);
    if (auto same = consent_->requireSameConsole(); !same) return Failed{same.error()};
    if (!answer.answered(1)) return false;
    const RemotePin* pin = pinOfDevice();
    if (!pin || !Contract::needsSharedPreparation(pin->controlVersion, request_->caps())) return true;
    RemoteCapabilitySet caps;
    for (const std::string& name : request_->caps()) {
      const auto capability = remoteCapabilityFromRawValue(name);
      if (!capability) return Failed{RemoteFailure::unsupported};
      caps.insert(*capability);
    }
    auto prepared = RemoteSharedAuthority::prepare(environment_.shared, *configuration_, request_->deviceID(), caps,
                                                   request_->expiresAt(), std::nullopt, cancellation_);
    if (!prepared) return Failed{prepared.error()};
    prepared_ = std::move(*prepared);
    return true;
  }

  QCoro::Task<Expected<std::shared_ptr<platform::crypto::SecretBytes>, RemoteError>> send() {
    auto signingIn = environment_.signIn(cancellation_);
    auto session = co_await signingIn;
    if (!session) co_return Failed{session.error()};
    if (auto going = notCancelled(); !going) co_return Failed{going.error()};
    auto checking = current();
    auto fresh = co_await checking;
    if (!fresh) co_return Failed{fresh.error()};
    if (!*fresh) co_return Failed{RemoteFailure::forbidden};
    if (now() >= session->expiresAt) co_return Failed{RemoteFailure::expired};
    if (auto allowed = request_->requirePair(pins_, now()); !allowed) co_return Failed{allowed.error()};
    auto granting = RemoteAutomationDelegate::automationGrant(*management_, *request_, session->accessToken,
                                                              std::nullopt);
    auto granted = co_await granting;
    if (!granted) co_return Failed{granted.error()};
    auto reply = std::make_shared<platform::crypto::SecretBytes>(std::move(*granted));
    auto issuance = issuanceOf(reply->bytes());
    if (!issuance) co_return Failed{issuance.error()};
    issuanceID_ = std::move(*issuance);
    co_return reply;
  }

  Expected<std::string, RemoteError> issuanceOf(std::span<const uint8_t> reply) const {
    static constexpr std::array<std::string_view, 2> keys = {"credential", "expiresAt"};
    auto object = RemoteJSON::object(textOf(reply), keys, RemoteAutomationDelegate::replyMaximum);
    if (!object) return Failed{object.error()};
    auto id = Contract::delegateIssuanceID(*object, *request_, management_->identity().id(), now());
    if (auto& credential = object->at("credential"); credential.is_string()) {
      platform::crypto::wipeSecret(credential.get_ref<std::string&>());
    }
    return id;
  }

  Expected<void, RemoteError> beforeDeliver() {
    if (auto going = notCancelled(); !going) return going;
    if (auto same = consent_->requireSameConsole(); !same) return same;
    if (auto live = hostCredential_.requireLive(now()); !live) return live;
    if (mode_ == Mode::node) {
      if (auto alive = requireNodeOutput(); !alive) return alive;
    } else if (!Contract::isPrivateOutputPipe(environment_.output)) {
      return Failed{RemoteFailure::forbidden};
    }
    if (!prepared_) return {};
    return RemoteSharedAuthority::publishDelegation(environment_.shared, *prepared_, *configuration_, issuanceID_,
                                                    request_->expiresAt(), RemoteAdmission());
  }

  // The last checks, run right before the bytes leave.
  Expected<void, RemoteError> lastChecks() {
    if (auto going = notCancelled(); !going) return going;
    if (auto same = consent_->requireSameConsole(); !same) return same;
    if (auto live = hostCredential_.requireLive(now()); !live) return live;
    if (auto allowed = request_->requirePair(pins_, now()); !allowed) return allowed;
    if (!authorityUnchanged()) return Failed{RemoteFailure::forbidden};
    return {};
  }

  Expected<void, RemoteError> deliver(std::span<const uint8_t> bytes) {
    const Check validate = [this] { return lastChecks(); };
    if (mode_ == Mode::pipe) return Contract::writePrivatePacket(bytes, environment_.output, validate);
    auto identity = configuration_->identity();
    if (!identity) return Failed{identity.error()};
    auto sealed = nodeRequest_->seal(bytes, identity->agreement());
    if (!sealed) return Failed{sealed.error()};
    return channel_->send(*sealed, request_->expiresAt(), validate);
  }

  const Mode mode_;
  const RemoteAutomationEnrollment::Environment environment_;
  platform::CancellationToken cancellation_;
  std::optional<RemoteIssuerNodeChannel::Channel> channel_;
  std::optional<RemoteIssuerNodeChannel::Request> nodeRequest_;
  std::unique_ptr<QTimer> watch_;
  std::optional<Contract::Request> request_;
  RemoteConsoleScope console_;
  std::optional<RemoteConfiguration> configuration_;
  RemoteHostCredential hostCredential_;
  std::unique_ptr<RemoteLocalConsent> consent_;
  std::string authorityTag_;
  std::unique_ptr<RemoteManagement> management_;
  Contract::Pins pins_;
  std::optional<RemoteSharedAuthority::Prepared> prepared_;
  std::string issuanceID_;
};

}  // namespace

QCoro::Task<int> RemoteAutomationEnrollment::run(Mode mode, Environment environment) {
  AutomationRun run(mode, std::move(environment));
  auto performing = run.perform();
  const int status = co_await performing;
  co_return status;
}

}  // namespace tw
