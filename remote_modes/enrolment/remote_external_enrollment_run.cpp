// One enrolment run: the begin frame, the owner's state settled, the stored
// configuration captured and checked, the local consent held, then the flow
// with every effect it asks for, and one clean-up on every way out.

#include <unistd.h>

#include <QTimer>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/automation/remote_automation_delegate.hpp"
#include "remote/automation/remote_automation_issuance_id.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_begin.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_clocks.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_flow.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_peer.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_pending.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_resolve.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_tool_map.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote_modes/enrolment/remote_external_enrollment.hpp"
#include "remote_modes/remote_mac_configuration.hpp"
#include "remote_modes/remote_mac_login.hpp"

namespace tw {
namespace {

namespace Protocol = RemoteExternalEnrollmentProtocol;
namespace Pairing = RemoteExternalEnrollmentPairing;
using Failed = Unexpected<RemoteError>;
using Check = Expected<void, RemoteError>;

std::string_view textOf(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A finished sign-in: the bearer token, wiped when it goes or the process
// ends, and the second it stops counting.
struct SignedIn {
  platform::crypto::SecretBytes token;
  int64_t expiresAt = 0;

  std::string text() const { return std::string(textOf(token.bytes())); }
};

// What must be let go of however the process ends, shared by the run, its
// watchdog and every end path: the sign-in started last, the consent, the
// cancellation of the run's alerts and sign-ins, and the secrets that an
// exit, which runs no destructors of the running task, would leave in memory.
class Lifetime {
 public:
  std::unique_ptr<RemoteMacLogin> login;
  std::unique_ptr<RemoteLocalConsent> consent;
  platform::CancellationToken cancellation;
  std::optional<SignedIn> pairingSignIn;
  std::optional<SignedIn> credentialSignIn;
  std::shared_ptr<platform::crypto::SecretBytes> credential;

  void wipeSecrets() {
    if (pairingSignIn) platform::crypto::wipeSecret(pairingSignIn->token.bytes());
    if (credentialSignIn) platform::crypto::wipeSecret(credentialSignIn->token.bytes());
    if (credential) platform::crypto::wipeSecret(credential->bytes());
  }
};

class EnrollmentRun {
 public:
  EnrollmentRun(std::unique_ptr<RemoteExternalEnrollmentChannel> channel, RemoteExternalEnrollment::Environment environment)
      : environment_(std::move(environment)), channel_(std::move(channel)) {}
  EnrollmentRun(const EnrollmentRun&) = delete;
  EnrollmentRun& operator=(const EnrollmentRun&) = delete;

  QCoro::Task<int> perform() {
    startWatchdog();
    auto enrolling = enroll();
    auto enrolled = co_await enrolling;
    end(!enrolled);
    if (!enrolled) {
      mode().writeError(RemoteExternalEnrollment::failureLine(enrolled.error()));
      co_return 1;
    }
    co_return 0;
  }

 private:
  const RemoteModeEnvironment& mode() const { return environment_.mode; }
  std::string directory() const { return mode().directory.string(); }
  int64_t now() const { return std::chrono::duration_cast<std::chrono::seconds>(mode().clock->wallNow()).count(); }

  void postChanged() const {
    if (mode().center) RemoteMacConfiguration::postChanged(*mode().center, mode().bundleID);
  }

  // The watchdog: a parent gone, a deadline passed or a channel closed ends
  // the process within one tick, from inside an open alert's loop too.
  void startWatchdog() {
    watchdog_ = std::make_unique<QTimer>();
    watchdog_->setInterval(RemoteExternalEnrollment::watchdogInterval);
    QObject::connect(watchdog_.get(), &QTimer::timeout, [this] {
      if (channel_->requireLive()) return;
      // Cancelling ends an open alert unanswered and a sign-in in flight.
      lifetime_.cancellation.cancel();
      end(true);
      mode().writeError(RemoteExternalEnrollment::cancelledLine);
      lifetime_.wipeSecrets();
      std::_Exit(1);
    });
    watchdog_->start();
  }

  // The one clean-up of every end.
  void end(bool failed) {
    if (ended_) return;
    ended_ = true;
    watchdog_->stop();
    if (failed && lifetime_.login) lifetime_.login->cancel();
    if (lifetime_.consent) {
      lifetime_.consent->finish();
      lifetime_.consent.reset();
    }
    postChanged();
    channel_->close();
    lifetime_.wipeSecrets();
  }

  QCoro::Task<Expected<void, RemoteError>> enroll() {
    auto reading = channel_->next(true, lifetime_.cancellation);
    auto frame = co_await reading;
    if (!frame) co_return Failed{frame.error()};
    auto begin = Protocol::parseBegin(*frame);
    if (!begin) co_return Failed{begin.error()};
    begin_.emplace(std::move(*begin));

    auto settling = settleOwnerState();
    auto settled = co_await settling;
    if (!settled) co_return settled;
    auto capturing = capture();
    auto captured = co_await capturing;
    if (!captured) co_return captured;
    auto holding = holdConsent();
    auto held = co_await holding;
    if (!held) co_return held;

    auto identity = configuration_->identity();
    if (!identity) co_return Failed{identity.error()};
    identity_.emplace(std::move(*identity));
    auto running = RemoteExternalEnrollmentFlow::run(*begin_, effects(), identity_->agreement(),
                                                     RemoteExternalEnrollmentClocks::of(*mode().clock),
                                                     platform::TaskContext{lifetime_.cancellation});
    auto ran = co_await running;
    co_return ran;
  }

  // Before anything: a pin merge that a stopped run left behind is finished
  // or undone, and only a console that can show an alert goes on.
  QCoro::Task<Expected<void, RemoteError>> settleOwnerState() {
    auto store = mode().makeStore();
    auto recovering = store.recoverExternalPinMerge([this] { return channel_->requireLive(); },
                                                    lifetime_.cancellation);
    auto recovered = co_await recovering;
    if (!recovered) co_return Failed{recovered.error()};
    if (!*recovered) co_return Failed{RemoteFailure::forbidden};
    if (auto live = channel_->requireLive(); !live) co_return live;
    startScope_ = mode().currentConsole();
    if (!startScope_.permitsGUI()) co_return Failed{RemoteFailure::authenticationRequired};
    co_return Check();
  }

  static bool usable(const RemoteConfiguration& configuration) {
    return configuration.enabled && !configuration.pendingHostDisable && !configuration.pendingEnrollmentBase &&
           configuration.disableNeedsLogin != true;
  }

  QCoro::Task<Expected<void, RemoteError>> capture() {
    auto store = mode().makeStore();
    auto loading = store.load();
    auto loaded = co_await loading;
    if (!loaded) co_return Failed{loaded.error()};
    if (!*loaded) co_return Failed{RemoteFailure::authenticationRequired};
    if (auto live = channel_->requireLive(); !live) co_return live;
    RemoteConfiguration& configuration = **loaded;
    if (auto valid = configuration.validate(); !valid) co_return valid;
    if (auto origin = Protocol::requireOrigin(configuration.origin); !origin) co_return origin;
    if (!usable(configuration) || !configuration.nativeToken.empty() || !configuration.hostCredential) {
      co_return Failed{RemoteFailure::authenticationRequired};
    }
    hostCredential_ = *configuration.hostCredential;
    configuration_.emplace(std::move(configuration));
    if (auto live = hostCredential_.requireLive(now()); !live) co_return live;
    co_return channel_->limit(hostCredential_.expiresAt);
  }

  QCoro::Task<Expected<void, RemoteError>> holdConsent() {
    auto begun = mode().beginConsent(directory(), mode().currentConsole);
    if (!begun) co_return Failed{begun.error()};
    lifetime_.consent = std::move(*begun);
    auto draining = lifetime_.consent->drain(RemoteLocalConsent::defaultDrainMaximum, *mode().clock,
                                             platform::TaskContext{lifetime_.cancellation});
    auto drained = co_await draining;
    if (!drained) co_return drained;
    if (auto live = channel_->requireLive(); !live) co_return live;
    if (auto same = lifetime_.consent->requireSameConsole(); !same) co_return same;
    auto tag = RemoteAuthority::tag(*configuration_);
    if (!tag) co_return Failed{tag.error()};
    authorityTag_ = std::move(*tag);
    co_return Check();
  }

  // The checks every step repeats.

  Check precondition() const {
    if (lifetime_.cancellation.isCancelled()) return Failed{RemoteError(RemoteError::Cancelled{})};
    if (auto live = channel_->requireLive(); !live) return live;
    if (auto same = lifetime_.consent->requireSameConsole(); !same) return same;
    const int64_t second = now();
    if (auto live = hostCredential_.requireLive(second); !live) return live;
    for (const auto* signedIn : {&lifetime_.pairingSignIn, &lifetime_.credentialSignIn}) {
      if (*signedIn && !(second < (*signedIn)->expiresAt)) return Failed{RemoteFailure::expired};
    }
    if (!(mode().currentConsole() == startScope_) || !RemoteAuthority::matches(authorityTag_, directory())) {
      return Failed{RemoteFailure::forbidden};
    }
    return {};
  }

  // The stored record is still the one captured, and still usable.
  QCoro::Task<Expected<void, RemoteError>> current() {
    if (auto cheap = precondition(); !cheap) co_return cheap;
    auto store = mode().makeStore();
    auto loading = store.load();
    auto loaded = co_await loading;
    if (!loaded) co_return Failed{loaded.error()};
    if (!*loaded) co_return Failed{RemoteFailure::forbidden};
    if (auto cheap = precondition(); !cheap) co_return cheap;
    const RemoteConfiguration& stored = **loaded;
    if (auto valid = stored.validate(); !valid) co_return valid;
    if (stored.hostCredential) {
      if (auto live = stored.hostCredential->requireLive(now()); !live) co_return live;
    }
    const auto tag = RemoteAuthority::tag(stored);
    if (!usable(stored) || stored.hostCredential != std::optional(hostCredential_) || !tag || *tag != authorityTag_) {
      co_return Failed{RemoteFailure::forbidden};
    }
    co_return Check();
  }

  // Shows `alert` until a person answers; only "허용" goes on.
  Check approve(std::string title, std::string message) const {
    const auto alert = RemoteExternalEnrollment::consentAlert(std::move(title), std::move(message));
    const auto answer = mode().showAlert(alert, lifetime_.cancellation);
    if (!answer.answered(1)) return Failed{RemoteFailure::forbidden};
    return {};
  }

  // A new sign-in replaces the last one; its session is kept as bytes only.
  QCoro::Task<Expected<SignedIn, RemoteError>> signIn() {
    lifetime_.login = std::make_unique<RemoteMacLogin>();
    auto authorizing = lifetime_.login->authorize(lifetime_.cancellation);
    auto session = co_await authorizing;
    if (!session) co_return Failed{session.error()};
    const std::string& token = session->accessToken;
    SignedIn signedIn{platform::crypto::SecretBytes(std::span(reinterpret_cast<const uint8_t*>(token.data()),
                                                              token.size())),
                      session->expiresAt};
    if (auto limited = channel_->limit(signedIn.expiresAt); !limited) co_return Failed{limited.error()};
    co_return signedIn;
  }

  Expected<std::shared_ptr<Protocol::Pending>, RemoteError> makePending(const RemotePin& pin) const {
    const auto clocks = RemoteExternalEnrollmentClocks::of(*mode().clock);
    const int64_t second = clocks.now();
    const double uptime = clocks.uptime();
    return Protocol::Pending::make(*identity_, configuration_->origin, pin, second, uptime, std::nullopt,
                                   clocks.wallTime());
  }

  // The closures of the pin's resolution.

  Check pairingConsent(const RemotePin& pin) const {
    // The real challenge's checks run before the person is asked.
    if (auto pending = makePending(pin); !pending) return Failed{pending.error()};
    if (auto cheap = precondition(); !cheap) return cheap;
    const auto host = Protocol::Peer::of(*identity_);
    if (!host) return Failed{host.error()};
    const auto controller = Protocol::Peer::of(pin);
    if (!controller) return Failed{controller.error()};
    const auto hostPrint = Protocol::fingerprint(*host);
    if (!hostPrint) return Failed{hostPrint.error()};
    const auto controllerPrint = Protocol::fingerprint(*controller);
    if (!controllerPrint) return Failed{controllerPrint.error()};
    return approve(std::string(RemoteExternalEnrollment::pairingTitle),
                   RemoteExternalEnrollment::pairingMessage(*hostPrint, *controllerPrint, begin_->caps));
  }

  QCoro::Task<Expected<Pairing::Authorization, RemoteError>> pairingSignIn() {
    auto signingIn = signIn();
    auto signedIn = co_await signingIn;
    if (!signedIn) co_return Failed{signedIn.error()};
    lifetime_.pairingSignIn.emplace(std::move(*signedIn));
    co_return Pairing::Authorization{lifetime_.pairingSignIn->text(), lifetime_.pairingSignIn->expiresAt};
  }

  QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> send(std::string path, RemoteJSON::Object body,
                                                              std::string_view token) const {
    RemoteConfiguration bearing = *configuration_;
    bearing.nativeToken = std::string(token);
    auto management = mode().makeManagement(std::move(bearing));
    if (!management) co_return Failed{management.error()};
    auto requesting = (*management)->request(path, std::move(body));
    auto reply = co_await requesting;
    co_return reply;
  }

  QCoro::Task<Expected<void, RemoteError>> commit(const RemotePin& pin) {
    const RemoteAdmission admission = [this]() -> Check {
      const bool admitted = !lifetime_.cancellation.isCancelled() && channel_->requireLive() &&
                            mode().currentConsole() == startScope_ && now() < hostCredential_.expiresAt;
      if (!admitted) return Failed{RemoteFailure::expired};
      return {};
    };
    auto store = mode().makeStore();
    auto merging = store.mergeExternalPin(pin, *configuration_, authorityTag_, admission, lifetime_.cancellation);
    auto merged = co_await merging;
    if (!merged) co_return Failed{merged.error()};
    auto tag = RemoteAuthority::tag(*merged);
    if (!tag) co_return Failed{tag.error()};
    configuration_.emplace(std::move(*merged));
    authorityTag_ = std::move(*tag);
    postChanged();
    co_return Check();
  }

  QCoro::Task<Expected<RemotePin, RemoteError>> resolvePair(Protocol::Begin begin) {
    Pairing::ResolveEffects effects;
    effects.current = [this] { return current(); };
    effects.requireCheap = [this] { return precondition(); };
    effects.approve = [this](const RemotePin& pin) { return pairingConsent(pin); };
    effects.authorize = [this] { return pairingSignIn(); };
    effects.send = [this](std::string path, RemoteJSON::Object body, std::string_view token) {
      return send(std::move(path), std::move(body), token);
    };
    effects.commit = [this](const RemotePin& pin) { return commit(pin); };
    effects.now = [this] { return now(); };
    auto resolving = Pairing::resolve(std::move(begin), configuration_->pins, std::move(effects));
    auto resolved = co_await resolving;
    co_return resolved;
  }

  // The closures of the flow from the challenge on.

  Expected<std::shared_ptr<Protocol::Pending>, RemoteError> challengeFor(const RemotePin& pin) {
    if (auto cheap = precondition(); !cheap) return Failed{cheap.error()};
    auto pending = makePending(pin);
    if (!pending) return pending;
    controllerID_ = (*pending)->challenge().controller.id();
    if (auto limited = channel_->limit((*pending)->challenge().expiresAt); !limited) return Failed{limited.error()};
    return pending;
  }

  Check credentialConsent(const Protocol::Request& request) {
    if (auto limited = channel_->limit(request.expiresAt); !limited) return limited;
    if (auto cheap = precondition(); !cheap) return cheap;
    if (auto allowed = approve(std::string(RemoteExternalEnrollment::credentialTitle),
                               RemoteExternalEnrollment::credentialMessage(controllerID_, request));
        !allowed) {
      return allowed;
    }
    if (auto cheap = precondition(); !cheap) return cheap;
    if (!request.scope.requiresSharedApproval()) return {};
    if (!begin_->sharedApproval) return Failed{RemoteFailure::forbidden};
    RemoteCapabilitySet caps;
    for (const std::string& name : request.scope.caps()) {
      const auto capability = remoteCapabilityFromRawValue(name);
      if (!capability) return Failed{RemoteFailure::forbidden};
      caps.insert(*capability);
    }
    const auto& actions = request.scope.actions();
    const std::set<std::string> requested(actions.begin(), actions.end());
    auto prepared = RemoteSharedAuthority::prepare(environment_.shared, *configuration_, controllerID_, caps,
                                                   request.expiresAt, requested, lifetime_.cancellation);
    // Whatever kept the approval from being given, the request goes no further.
    if (!prepared || !*prepared) return Failed{RemoteFailure::forbidden};
    prepared_.emplace(std::move(**prepared));
    std::set<std::string> shared;
    for (const std::string& action : actions) {
      if (Protocol::sharedDeskActions().contains(action)) shared.insert(action);
    }
    if (auto approved = prepared_->requireActions(shared); !approved) return approved;
    return precondition();
  }

  QCoro::Task<Expected<void, RemoteError>> credentialSignIn() {
    auto signingIn = signIn();
    auto signedIn = co_await signingIn;
    if (!signedIn) co_return Failed{signedIn.error()};
    lifetime_.credentialSignIn.emplace(std::move(*signedIn));
    co_return precondition();
  }

  Expected<RemoteAutomationGrantContract::Request, RemoteError> grantRequest(const Protocol::Request& request) const {
    const RemoteJSON::Object object = {
        {"deviceId", controllerID_}, {"caps", request.scope.caps()}, {"expiresAt", request.expiresAt}};
    return RemoteAutomationGrantContract::Request::init(object, now());
  }

  QCoro::Task<Expected<std::shared_ptr<platform::crypto::SecretBytes>, RemoteError>> delegate(
      const Protocol::Request& request) {
    if (!lifetime_.credentialSignIn || !(now() < lifetime_.credentialSignIn->expiresAt)) {
      co_return Failed{RemoteFailure::expired};
    }
    if (prepared_) {
      if (auto held = RemoteSharedAuthority::requireDelegationPrepared(environment_.shared, *prepared_,
                                                                       *configuration_);
          !held) {
        co_return Failed{held.error()};
      }
    }
    if (auto cheap = precondition(); !cheap) co_return Failed{cheap.error()};
    auto grant = grantRequest(request);
    if (!grant) co_return Failed{grant.error()};
    auto management = mode().makeManagement(*configuration_);
    if (!management) co_return Failed{management.error()};
    auto granting = RemoteAutomationDelegate::automationGrant(**management, std::move(*grant),
                                                              lifetime_.credentialSignIn->text(), std::nullopt);
    auto granted = co_await granting;
    if (!granted) co_return Failed{granted.error()};
    lifetime_.credential = std::make_shared<platform::crypto::SecretBytes>(std::move(*granted));
    co_return lifetime_.credential;
  }

  Check publish(const Protocol::Request& request, std::span<const uint8_t> response) const {
    if (auto cheap = precondition(); !cheap) return cheap;
    if (prepared_) {
      auto grant = grantRequest(request);
      if (!grant) return Failed{grant.error()};
      static constexpr std::array<std::string_view, 2> keys = {"credential", "expiresAt"};
      auto object = RemoteJSON::object(textOf(response), keys, 256);
      if (!object) return Failed{object.error()};
      auto issuance = RemoteAutomationGrantContract::delegateIssuanceID(*object, *grant, identity_->id(), now());
      if (auto& credential = object->at("credential"); credential.is_string()) {
        platform::crypto::wipeSecret(credential.get_ref<std::string&>());
      }
      if (!issuance) return Failed{issuance.error()};
      auto published = RemoteSharedAuthority::publishDelegation(environment_.shared, *prepared_, *configuration_,
                                                                *issuance, request.expiresAt,
                                                                [this] { return precondition(); });
      if (!published) return published;
    }
    return precondition();
  }

  Check beforeSealed() const {
    if (prepared_) {
      if (auto held = RemoteSharedAuthority::requireDelegationPrepared(environment_.shared, *prepared_,
                                                                       *configuration_);
          !held) {
        return held;
      }
    }
    return precondition();
  }

  RemoteExternalEnrollmentFlow::Effects effects() {
    RemoteExternalEnrollmentFlow::Effects effects;
    effects.current = [this] { return current(); };
    effects.requireCheap = [this] { return precondition(); };
    effects.resolvePair = [this](const Protocol::Begin& begin) { return resolvePair(begin); };
    effects.makePending = [this](const RemotePin& pin) { return challengeFor(pin); };
    effects.outputChallenge = [this](std::string_view line) {
      return channel_->challenge(line, [this] { return precondition(); });
    };
    effects.readRequest = [this] { return channel_->next(false, lifetime_.cancellation); };
    effects.approve = [this](const Protocol::Request& request) { return credentialConsent(request); };
    effects.authorize = [this] { return credentialSignIn(); };
    effects.delegate = [this](const Protocol::Request& request) { return delegate(request); };
    effects.publish = [this](const Protocol::Request& request, std::span<const uint8_t> response) {
      return publish(request, response);
    };
    effects.outputSealed = [this](std::string_view sealed) {
      return channel_->sealed(sealed, [this] { return beforeSealed(); });
    };
    return effects;
  }

  const RemoteExternalEnrollment::Environment environment_;
  const std::unique_ptr<RemoteExternalEnrollmentChannel> channel_;
  Lifetime lifetime_;
  std::unique_ptr<QTimer> watchdog_;
  bool ended_ = false;
  std::optional<Protocol::Begin> begin_;
  RemoteConsoleScope startScope_;
  std::optional<RemoteConfiguration> configuration_;
  RemoteHostCredential hostCredential_;
  std::string authorityTag_;
  std::optional<RemoteIdentity> identity_;
  std::string controllerID_;
  std::optional<RemoteSharedAuthority::Prepared> prepared_;
};

}  // namespace

QCoro::Task<int> RemoteExternalEnrollment::run(std::unique_ptr<RemoteExternalEnrollmentChannel> channel,
                                               Environment environment) {
  EnrollmentRun run(std::move(channel), std::move(environment));
  auto performing = run.perform();
  const int status = co_await performing;
  co_return status;
}

}  // namespace tw
