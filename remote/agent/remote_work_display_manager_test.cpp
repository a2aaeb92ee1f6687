#include "remote/agent/remote_work_display_manager.hpp"

#include <gtest/gtest.h>

#include <coroutine>
#include <limits>
#include <vector>

#include "base/uuid_text.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/control/testing_work_identity.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Started = Expected<RemoteWorkDisplayTarget, RemoteError>;
using Checked = Expected<void, RemoteError>;

constexpr int64_t kWorkNow = 1'800'000'000;
constexpr const char* kWorkIdentity = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";  // that of validWorkIdentity()
constexpr const char* kWorkUUID = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr const char* kWorkToken = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// Makes, lists and removes displays as scripted: a display is listed once
// the clock's uptime reaches `listedFrom`, as `listing` shows it.
class ScriptedProvider final : public RemoteWorkDisplayProvider {
 public:
  explicit ScriptedProvider(const platform::Clock& clock) : clock_(clock) {}

  RemoteWorkDisplayEligibility eligibility() override { return answer; }
  Expected<RemoteWorkDisplayAllocation, RemoteFailure> create(const RemoteWorkDisplayConfiguration&) override {
    ++created;
    if (createFailure) return Unexpected{*createFailure};
    return RemoteWorkDisplayAllocation{token, 40 + static_cast<uint32_t>(created)};
  }
  using RemoteWorkDisplayProvider::create;
  Expected<std::optional<RemoteWorkDisplayObservation>, RemoteFailure> observe(
      const RemoteWorkDisplayAllocation& allocation) override {
    ++observations;
    if (observeFailure) return Unexpected{*observeFailure};
    if (isDestroyed(allocation) || unlisted || clock_.uptime() < listedFrom) {
      return std::optional<RemoteWorkDisplayObservation>();
    }
    RemoteWorkDisplayObservation shown{allocation.displayID, kWorkUUID,
                                       RemoteWorkDisplayConfiguration{kWorkIdentity}.hardwareIdentity(),
                                       {1920, 0, 1920, 1080}};
    if (listing) listing(shown);
    return std::optional<RemoteWorkDisplayObservation>(shown);
  }
  void destroy(const RemoteWorkDisplayAllocation& allocation) override { destroyed.push_back(allocation); }

  bool isDestroyed(const RemoteWorkDisplayAllocation& allocation) const {
    return std::find(destroyed.begin(), destroyed.end(), allocation) != destroyed.end();
  }

  RemoteWorkDisplayEligibility answer{true, "available"};
  std::string token = kWorkToken;
  std::optional<RemoteFailure> createFailure;
  std::optional<RemoteFailure> observeFailure;
  platform::Clock::Nanoseconds listedFrom{0};
  bool unlisted = false;  // the system stopped listing the display
  std::function<void(RemoteWorkDisplayObservation&)> listing;
  int created = 0;
  int observations = 0;
  std::vector<RemoteWorkDisplayAllocation> destroyed;

 private:
  const platform::Clock& clock_;
};

// An authority question answered with `answer`; while `hold` is set, a
// question is answered only when the test calls `release`.
class ScriptedAuthority {
 public:
  RemoteExecutionContext::Authority function() {
    return [this] { return ask(this); };
  }
  void release() {
    hold = false;
    for (auto waiting : std::exchange(waiting_, {})) waiting.resume();
  }
  size_t waiting() const { return waiting_.size(); }

  bool answer = true;
  bool hold = false;
  int calls = 0;

 private:
  struct Wait {
    ScriptedAuthority* authority;
    bool await_ready() const { return !authority->hold; }
    void await_suspend(std::coroutine_handle<> handle) { authority->waiting_.push_back(handle); }
    void await_resume() const {}
  };
  static QCoro::Task<bool> ask(ScriptedAuthority* self) {
    ++self->calls;
    co_await Wait{self};
    co_return self->answer;
  }
  std::vector<std::coroutine_handle<>> waiting_;
};

RemoteConsoleScope unlockedConsole() {
  return {501, "session-1", RemoteConsoleScope::State::unlocked, "epoch-1", 100007, false};
}

class RemoteWorkDisplayManagerTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.advance(1000s);
    clock_.setWall(std::chrono::seconds(kWorkNow));
    provider = std::make_shared<ScriptedProvider>(clock_);
    manager = std::make_unique<RemoteWorkDisplayManager>(
        provider, [this] { return consent; }, [this] { return console; }, clock_);
  }
  void TearDown() override {
    authority.release();
    manager.reset();
    drain();
  }

  RemoteWorkDisplayOwner owner(std::string peer = "peer") const { return {std::move(peer), "agent-1", unlockedConsole()}; }
  RemoteExecutionContext context(std::string peer = "peer") {
    RemoteExecutionContext made;
    made.peer = std::move(peer);
    made.scope = unlockedConsole();
    made.expiresAt = kWorkNow + 600;
    made.stillAuthorized = authority.function();
    made.clock = &clock_;
    return made;
  }
  static RemoteWorkDisplayConfiguration configuration() { return {kWorkIdentity, 1920, 1080, std::nullopt}; }

  std::shared_ptr<std::optional<Started>> begin(RemoteWorkDisplayConfiguration config, RemoteWorkDisplayOwner who,
                                                RemoteExecutionContext with, int64_t lease = 120,
                                                RemoteWorkDisplayManager::CreationAdmission admission = nullptr) {
    return start(manager->start(std::move(config), std::move(who), std::move(with), lease, std::move(admission),
                                task));
  }
  std::shared_ptr<std::optional<Started>> begin(int64_t lease = 120) {
    return begin(configuration(), owner(), context(), lease);
  }
  // A session that is active, its display listed at once.
  RemoteWorkDisplayTarget activeSession() {
    auto started = begin();
    drain();
    EXPECT_TRUE(*started && **started) << (*started ? (*started)->error().description() : "still running");
    return (*started && **started) ? ***started : RemoteWorkDisplayTarget{};
  }
  template <class T>
  T finished(const std::shared_ptr<std::optional<T>>& result) {
    drain();
    EXPECT_TRUE(result->has_value());
    return std::move(**result);
  }

  static std::optional<RemoteFailure> code(const RemoteError& error) { return error.failure(); }

  std::shared_ptr<ScriptedProvider> provider;
  std::unique_ptr<RemoteWorkDisplayManager> manager;
  ScriptedAuthority authority;
  platform::TaskContext task;
  bool consent = true;
  RemoteConsoleScope console = unlockedConsole();
};

TEST_F(RemoteWorkDisplayManagerTest, AdmissionRefusesMalformedStartsBeforeMakingAnything) {
  struct Case {
    const char* name;
    RemoteWorkDisplayConfiguration configuration;
    int64_t lease;
  };
  auto config = [](std::string identity, uint32_t width, uint32_t height, std::optional<std::string> token = {}) {
    return RemoteWorkDisplayConfiguration{std::move(identity), width, height, std::move(token)};
  };
  const Case cases[] = {
      {"lease 0", configuration(), 0},
      {"lease 301", configuration(), 301},
      {"negative lease", configuration(), -1},
      {"too narrow", config(kWorkIdentity, 639, 1080), 120},
      {"too tall", config(kWorkIdentity, 1920, 2161), 120},
      {"identity not a UUID", config("work-display", 1920, 1080), 120},
      {"expected token not a UUID", config(kWorkIdentity, 1920, 1080, "token"), 120},
  };
  for (const Case& c : cases) {
    auto started = finished(begin(c.configuration, owner(), context(), c.lease));
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(code(started.error()), RemoteFailure::protocolError) << c.name;
  }
  EXPECT_EQ(provider->created, 0);
  EXPECT_EQ(authority.calls, 0);
  EXPECT_FALSE(manager->hasPendingStart());
}

TEST_F(RemoteWorkDisplayManagerTest, LeasesOfOneAndThreeHundredSecondsAreAccepted) {
  for (int64_t lease : {int64_t{1}, int64_t{300}}) {
    auto started = finished(begin(lease));
    ASSERT_TRUE(started) << lease << ": " << started.error();
    ASSERT_TRUE(manager->close(started->sessionID, started->owner)) << lease;
  }
}

TEST_F(RemoteWorkDisplayManagerTest, SuccessfulStartGivesALowerCaseSessionOnTheListedDisplay) {
  provider->listedFrom = clock_.uptime() + 2s;
  auto started = begin();
  EXPECT_TRUE(finish(started, 20ms));
  ASSERT_TRUE(**started) << (*started)->error();
  const RemoteWorkDisplayTarget& target = ***started;
  EXPECT_TRUE(isUuidText(target.sessionID, UuidCase::lower)) << target.sessionID;
  EXPECT_EQ(target.owner, owner());
  EXPECT_EQ(target.configuration, configuration());
  EXPECT_EQ(target.allocation, (RemoteWorkDisplayAllocation{kWorkToken, 41}));
  EXPECT_EQ(target.observation.displayUUID, kWorkUUID);
  EXPECT_EQ(manager->activeTarget(), target);
  EXPECT_FALSE(manager->hasPendingStart());
  EXPECT_TRUE(provider->destroyed.empty());
}

TEST_F(RemoteWorkDisplayManagerTest, SecondStartIsBusyAndLeavesTheFirstAlone) {
  provider->listedFrom = clock_.uptime() + 1s;
  auto first = begin();
  drain();
  ASSERT_TRUE(manager->hasPendingStart());
  auto whilePending = finished(begin());
  ASSERT_FALSE(whilePending);
  EXPECT_EQ(code(whilePending.error()), RemoteFailure::busy);

  EXPECT_TRUE(finish(first, 20ms));
  ASSERT_TRUE(**first) << (*first)->error();
  auto whileActive = finished(begin());
  ASSERT_FALSE(whileActive);
  EXPECT_EQ(code(whileActive.error()), RemoteFailure::busy);
  EXPECT_EQ(provider->created, 1);
  EXPECT_TRUE(provider->destroyed.empty());
  EXPECT_EQ(manager->activeTarget(), ***first);
}

TEST_F(RemoteWorkDisplayManagerTest, SecondStartWhileTheFirstAwaitsItsAuthorityIsBusy) {
  authority.hold = true;
  auto first = begin();
  drain();
  ASSERT_EQ(authority.waiting(), 1u);
  auto second = finished(begin());
  ASSERT_FALSE(second);
  EXPECT_EQ(code(second.error()), RemoteFailure::busy);
  authority.release();
  auto started = finished(first);
  EXPECT_TRUE(started) << started.error();
}

TEST_F(RemoteWorkDisplayManagerTest, EligibilityNamesTheLocalReasonBeforeTheProvider) {
  provider->answer = {false, "virtualDisplayUnavailable:CGVirtualDisplay"};
  EXPECT_EQ(manager->eligibility(), provider->answer);
  console.state = RemoteConsoleScope::State::locked;
  EXPECT_EQ(manager->eligibility(), (RemoteWorkDisplayEligibility{false, "unlockedOwnerConsoleRequired"}));
  consent = false;
  EXPECT_EQ(manager->eligibility(), (RemoteWorkDisplayEligibility{false, "localWorkDisplayConsentRequired"}));
}

TEST_F(RemoteWorkDisplayManagerTest, UnavailableProviderIsUnsupported) {
  provider->answer = {false, "virtualDisplayUnavailable:CGVirtualDisplay"};
  auto started = finished(begin());
  ASSERT_FALSE(started);
  EXPECT_EQ(code(started.error()), RemoteFailure::unsupported);
  EXPECT_EQ(provider->created, 0);
  EXPECT_FALSE(manager->hasPendingStart());
}

TEST_F(RemoteWorkDisplayManagerTest, OwnerAndConsoleChecksRefuseBeforeCreation) {
  struct Case {
    const char* name;
    std::function<void(RemoteWorkDisplayOwner&, RemoteExecutionContext&)> change;
    RemoteFailure failure;
  };
  const Case cases[] = {
      {"empty owner session", [](auto& o, auto&) { o.sessionID.clear(); }, RemoteFailure::forbidden},
      {"another peer", [](auto& o, auto&) { o.peer = "other"; }, RemoteFailure::forbidden},
      {"another console scope", [](auto& o, auto&) { o.scope.epoch = "epoch-2"; }, RemoteFailure::forbidden},
      {"consent withdrawn", [this](auto&, auto&) { consent = false; }, RemoteFailure::authenticationRequired},
      {"console locked",
       [](auto& o, auto& c) { o.scope.state = c.scope.state = RemoteConsoleScope::State::locked; },
       RemoteFailure::authenticationRequired},
      {"console changed", [this](auto&, auto&) { console.sessionID = "session-2"; },
       RemoteFailure::authenticationRequired},
      {"authority lapsed", [this](auto&, auto&) { authority.answer = false; }, RemoteFailure::expired},
      {"context expired", [](auto&, auto& c) { c.expiresAt = kWorkNow; }, RemoteFailure::expired},
  };
  for (const Case& c : cases) {
    consent = true;
    console = unlockedConsole();
    authority.answer = true;
    RemoteWorkDisplayOwner who = owner();
    RemoteExecutionContext with = context();
    c.change(who, with);
    auto started = finished(begin(configuration(), who, with));
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(code(started.error()), c.failure) << c.name << ": " << started.error();
    EXPECT_FALSE(manager->hasPendingStart()) << c.name;
  }
  EXPECT_EQ(provider->created, 0);
}

class RemoteWorkDisplayManagerBindingTest : public RemoteWorkDisplayManagerTest {
 protected:
  static ControlWorkPublicationBinding binding() { return {testing::validWorkIdentity(), kWorkToken}; }
  RemoteExecutionContext boundContext(ControlWorkPublicationBinding work) {
    RemoteExecutionContext made = context();
    made.publicationPlan = ControlPublicationPlan{};
    made.publicationPlan->work = std::move(work);
    return made;
  }
  static RemoteWorkDisplayConfiguration tokenConfiguration(std::string token = kWorkToken) {
    RemoteWorkDisplayConfiguration config = configuration();
    config.expectedAllocationToken = std::move(token);
    return config;
  }
};

TEST_F(RemoteWorkDisplayManagerBindingTest, MatchingBindingStartsTheDisplayItNames) {
  // Letter case of the UUID texts makes no difference to the match.
  RemoteWorkDisplayConfiguration config = tokenConfiguration("1B4E28BA-2FA1-41D2-883F-0016D3CCA427");
  config.identity = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  auto started = finished(begin(config, owner(), boundContext(binding())));
  EXPECT_TRUE(started) << started.error();
}

TEST_F(RemoteWorkDisplayManagerBindingTest, BindingThatDescribesAnotherDisplayIsForbidden) {
  struct Case {
    const char* name;
    std::function<void(ControlWorkPublicationBinding&, RemoteWorkDisplayConfiguration&)> change;
    std::optional<RemoteFailure> failure;
  };
  const Case cases[] = {
      {"another allocation token",
       [](auto&, auto& c) { c.expectedAllocationToken = "2c5f39cb-3fb2-42e3-994a-1127e4ddb538"; },
       RemoteFailure::forbidden},
      {"no expected token", [](auto&, auto& c) { c.expectedAllocationToken.reset(); }, RemoteFailure::forbidden},
      {"another configuration identity",
       [](auto& b, auto&) {
         b.identity.configurationIdentity = "4a2504e0-4f89-41d3-9a0c-0305e82c3301";
         const auto hardware = RemoteWorkDisplayConfiguration{b.identity.configurationIdentity}.hardwareIdentity();
         b.identity.product = hardware.product;
         b.identity.serial = hardware.serial;
       },
       RemoteFailure::forbidden},
      // The binding's own check refuses a hardware identity that is not that
      // of its configuration identity, and a token of another form.
      {"another vendor", [](auto& b, auto&) { b.identity.vendor += 1; }, std::nullopt},
      {"another product", [](auto& b, auto&) { b.identity.product += 1; }, std::nullopt},
      {"another serial", [](auto& b, auto&) { b.identity.serial += 1; }, std::nullopt},
      {"another width", [](auto&, auto& c) { c.width = 1280; }, RemoteFailure::forbidden},
      {"another height", [](auto&, auto& c) { c.height = 800; }, RemoteFailure::forbidden},
      {"another configuration", [](auto&, auto& c) { c.identity = "4a2504e0-4f89-41d3-9a0c-0305e82c3301"; },
       RemoteFailure::forbidden},
      {"token not lower-case", [](auto& b, auto&) { b.expectedAllocationToken = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427"; },
       std::nullopt},
  };
  for (const Case& c : cases) {
    ControlWorkPublicationBinding work = binding();
    RemoteWorkDisplayConfiguration config = tokenConfiguration();
    c.change(work, config);
    const auto own = work.validate();
    auto started = finished(begin(config, owner(), boundContext(work)));
    ASSERT_FALSE(started) << c.name;
    if (c.failure) {
      ASSERT_TRUE(own) << c.name;
      EXPECT_EQ(code(started.error()), *c.failure) << c.name << ": " << started.error();
    } else {
      ASSERT_FALSE(own) << c.name;
      EXPECT_EQ(started.error(), own.error()) << c.name;
    }
    EXPECT_FALSE(manager->hasPendingStart()) << c.name;
  }
  EXPECT_EQ(provider->created, 0);
}

TEST_F(RemoteWorkDisplayManagerBindingTest, ListedUnderAnotherUUIDThanTheBindingExpectsIsAConflict) {
  provider->listing = [](RemoteWorkDisplayObservation& o) { o.displayUUID = "5b8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"; };
  auto started = finished(begin(tokenConfiguration(), owner(), boundContext(binding())));
  ASSERT_FALSE(started);
  EXPECT_EQ(code(started.error()), RemoteFailure::conflict);
  EXPECT_EQ(provider->destroyed.size(), 1u);
}

TEST_F(RemoteWorkDisplayManagerTest, AllocationWithAnotherTokenIsAConflictAndIsDestroyed) {
  RemoteWorkDisplayConfiguration config = configuration();
  config.expectedAllocationToken = "2c5f39cb-3fb2-42e3-994a-1127e4ddb538";
  auto started = finished(begin(config, owner(), context()));
  ASSERT_FALSE(started);
  EXPECT_EQ(code(started.error()), RemoteFailure::conflict);
  ASSERT_EQ(provider->destroyed.size(), 1u);
  EXPECT_EQ(provider->destroyed[0].token, kWorkToken);
  EXPECT_FALSE(manager->hasPendingStart());
}

TEST_F(RemoteWorkDisplayManagerTest, ListingThatDiffersFromTheRequestIsAConflictAndIsDestroyed) {
  struct Case {
    const char* name;
    std::function<void(RemoteWorkDisplayObservation&)> change;
  };
  const Case cases[] = {
      {"1920 x 1200", [](auto& o) { o.bounds.height = 1200; }},
      {"another display number", [](auto& o) { o.displayID += 1; }},
      {"another hardware identity", [](auto& o) { o.hardwareIdentity.serial += 1; }},
      {"UUID not a UUID", [](auto& o) { o.displayUUID = "9a8b7c6d5e4f4a3b8c2d1e0f9a8b7c6d"; }},
      {"infinite bounds", [](auto& o) { o.bounds.x = std::numeric_limits<double>::infinity(); }},
  };
  size_t destroyed = 0;
  for (const Case& c : cases) {
    provider->listing = c.change;
    auto started = finished(begin());
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(code(started.error()), RemoteFailure::conflict) << c.name;
    EXPECT_EQ(provider->destroyed.size(), ++destroyed) << c.name;
    EXPECT_FALSE(manager->hasPendingStart()) << c.name;
  }
}

TEST_F(RemoteWorkDisplayManagerTest, DisplayNotListedWithinTheWindowIsDestroyed) {
  provider->listedFrom = clock_.uptime() + 4s;
  auto started = begin();
  EXPECT_TRUE(finish(started, 20ms));
  ASSERT_FALSE(**started);
  const auto failure = code((*started)->error());
  EXPECT_TRUE(failure == RemoteFailure::indeterminate || failure == RemoteFailure::expired)
      << (*started)->error();
  EXPECT_EQ(provider->destroyed.size(), 1u);
  EXPECT_FALSE(manager->hasPendingStart());
  // The window closed at 3 s.
  EXPECT_LT(clock_.uptime(), provider->listedFrom - 900ms);
}

TEST_F(RemoteWorkDisplayManagerTest, ProviderAndAdmissionFailuresArePassedOnWithoutADisplayLeft) {
  provider->createFailure = RemoteFailure::offline;
  auto refusedCreation = finished(begin());
  ASSERT_FALSE(refusedCreation);
  EXPECT_EQ(code(refusedCreation.error()), RemoteFailure::offline);
  provider->createFailure.reset();

  provider->observeFailure = RemoteFailure::storage;
  auto refusedObservation = finished(begin());
  ASSERT_FALSE(refusedObservation);
  EXPECT_EQ(code(refusedObservation.error()), RemoteFailure::storage);
  EXPECT_EQ(provider->destroyed.size(), 1u);
  provider->observeFailure.reset();

  // An admission that refuses before anything is made: nothing is made, and
  // its own error comes back whole.
  std::vector<bool> asked;
  const RemoteError platformFault = RemoteError::Platform{"lock: Resource temporarily unavailable"};
  auto refuseFirst = [&](const std::optional<RemoteWorkDisplayAllocation>& allocation)
      -> Expected<std::optional<RemoteProfileGuard::Lease>, RemoteError> {
    asked.push_back(allocation.has_value());
    return Unexpected{platformFault};
  };
  const int createdBefore = provider->created;
  auto refusedFirst = finished(begin(configuration(), owner(), context(), 120, refuseFirst));
  ASSERT_FALSE(refusedFirst);
  EXPECT_EQ(refusedFirst.error(), platformFault);
  EXPECT_EQ(asked, std::vector<bool>{false});
  EXPECT_EQ(provider->created, createdBefore);

  // One that refuses the new allocation: the display goes again.
  asked.clear();
  auto refuseMade = [&](const std::optional<RemoteWorkDisplayAllocation>& allocation)
      -> Expected<std::optional<RemoteProfileGuard::Lease>, RemoteError> {
    asked.push_back(allocation.has_value());
    if (allocation) return Unexpected{platformFault};
    return std::optional<RemoteProfileGuard::Lease>();
  };
  auto refusedMade = finished(begin(configuration(), owner(), context(), 120, refuseMade));
  ASSERT_FALSE(refusedMade);
  EXPECT_EQ(refusedMade.error(), platformFault);
  EXPECT_EQ(asked.back(), true);
  EXPECT_EQ(provider->destroyed.size(), 2u);
  EXPECT_EQ(provider->created, createdBefore + 1);
  EXPECT_FALSE(manager->hasPendingStart());
}

TEST_F(RemoteWorkDisplayManagerTest, CloseAllDuringAPendingStartDestroysItsDisplayOnce) {
  // At each suspension of the start: a poll between observations, and the
  // authority check.
  for (const bool inAuthorityCheck : {false, true}) {
    provider->listedFrom = clock_.uptime() + 1s;
    auto started = begin();
    drain();
    if (inAuthorityCheck) {
      authority.hold = true;
      advance(20ms);
      ASSERT_EQ(authority.waiting(), 1u);
    }
    const size_t destroyedBefore = provider->destroyed.size();
    manager->closeAll(std::nullopt);
    EXPECT_EQ(provider->destroyed.size(), destroyedBefore + 1) << inAuthorityCheck;
    authority.release();
    EXPECT_TRUE(finish(started, 20ms));
    ASSERT_FALSE(**started) << inAuthorityCheck;
    EXPECT_EQ(code((*started)->error()), RemoteFailure::expired) << inAuthorityCheck;
    advance(5s);
    EXPECT_EQ(provider->destroyed.size(), destroyedBefore + 1) << inAuthorityCheck;
    EXPECT_FALSE(manager->activeTarget());
  }
}

TEST_F(RemoteWorkDisplayManagerTest, CancellingTheStartingTaskDestroysTheDisplay) {
  provider->listedFrom = clock_.uptime() + 1s;
  auto polling = begin();
  advance(20ms);
  task.cancellation.cancel();
  EXPECT_TRUE(finish(polling, 20ms));
  ASSERT_FALSE(**polling);
  EXPECT_EQ((*polling)->error(), RemoteError(RemoteError::Cancelled{}));
  EXPECT_EQ(provider->destroyed.size(), 1u);
  EXPECT_FALSE(manager->hasPendingStart());
}

TEST_F(RemoteWorkDisplayManagerTest, CancellingTheStartDuringItsAuthorityCheckDestroysTheDisplayAtOnce) {
  provider->listedFrom = clock_.uptime() + 1s;
  auto started = begin();
  drain();
  authority.hold = true;
  advance(20ms);
  ASSERT_EQ(authority.waiting(), 1u);
  task.cancellation.cancel();
  drain();
  // Gone before the authority has answered.
  EXPECT_EQ(provider->destroyed.size(), 1u);
  EXPECT_FALSE(manager->hasPendingStart());
  authority.release();
  auto result = finished(started);
  ASSERT_FALSE(result);
  EXPECT_EQ(code(result.error()), RemoteFailure::expired);
  EXPECT_EQ(provider->destroyed.size(), 1u);
}

TEST_F(RemoteWorkDisplayManagerTest, SessionEndsAtTheContextsExpiryBeforeItsLease) {
  RemoteExecutionContext shortLived = context();
  shortLived.expiresAt = kWorkNow + 10;
  auto started = finished(begin(configuration(), owner(), shortLived, 300));
  ASSERT_TRUE(started) << started.error();
  for (int i = 0; i < 99; ++i) advance(100ms);
  EXPECT_TRUE(manager->activeTarget());
  EXPECT_TRUE(provider->destroyed.empty());
  advance(100ms);
  EXPECT_FALSE(manager->activeTarget());
  EXPECT_EQ(provider->destroyed, std::vector<RemoteWorkDisplayAllocation>{started->allocation});
}

TEST_F(RemoteWorkDisplayManagerTest, DeadlineHoldsOnUptimeWhenTheWallClockIsSetBack) {
  auto started = finished(begin(10));
  ASSERT_TRUE(started) << started.error();
  clock_.setWall(std::chrono::seconds(kWorkNow) - 1h);
  for (int i = 0; i < 99; ++i) advance(100ms);
  EXPECT_TRUE(manager->activeTarget());
  advance(100ms);
  EXPECT_FALSE(manager->activeTarget());
  EXPECT_EQ(provider->destroyed.size(), 1u);
}

TEST_F(RemoteWorkDisplayManagerTest, WatchdogEndsTheSessionWithinOnePass) {
  struct Case {
    const char* name;
    std::function<void()> lapse;
  };
  const Case cases[] = {
      {"console changed", [this] { console.epoch = "epoch-2"; }},
      {"consent withdrawn", [this] { consent = false; }},
      {"display removed", [this] { provider->unlisted = true; }},
      {"display changed", [this] { provider->listing = [](auto& o) { o.bounds.x = 3840; }; }},
      {"authority lapsed", [this] { authority.answer = false; }},
  };
  for (const Case& c : cases) {
    consent = true;
    console = unlockedConsole();
    authority.answer = true;
    provider->unlisted = false;
    provider->listing = nullptr;
    const RemoteWorkDisplayTarget target = activeSession();
    advance(100ms);
    ASSERT_TRUE(manager->activeTarget()) << c.name;
    c.lapse();
    advance(100ms);
    EXPECT_FALSE(manager->activeTarget()) << c.name;
    ASSERT_FALSE(provider->destroyed.empty()) << c.name;
    EXPECT_EQ(provider->destroyed.back(), target.allocation) << c.name;
  }
  EXPECT_EQ(provider->destroyed.size(), std::size(cases));
}

TEST_F(RemoteWorkDisplayManagerTest, WatchdogChecksTheSessionActiveAfterItsAuthorityAnswers) {
  const RemoteWorkDisplayTarget first = activeSession();
  authority.hold = true;
  advance(100ms);
  ASSERT_EQ(authority.waiting(), 1u);
  // While the watchdog waits, the session is closed and a new one starts.
  ASSERT_TRUE(manager->close(first.sessionID, first.owner));
  authority.hold = false;
  const RemoteWorkDisplayTarget second = activeSession();
  // The stale answer "no" concerns the old session only.
  authority.answer = false;
  authority.release();
  drain();
  EXPECT_EQ(manager->activeTarget(), second);
  authority.answer = true;
  advance(100ms);
  EXPECT_EQ(manager->activeTarget(), second);
  EXPECT_EQ(provider->destroyed, std::vector<RemoteWorkDisplayAllocation>{first.allocation});
}

TEST_F(RemoteWorkDisplayManagerTest, TargetAnswersOnlyTheOwnerOfTheLiveSession) {
  const RemoteWorkDisplayTarget session = activeSession();

  auto found = finished(start(manager->target(session.sessionID, owner(), context(), task)));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, session);

  auto otherSession = finished(start(manager->target("other-session", owner(), context(), task)));
  ASSERT_FALSE(otherSession);
  EXPECT_EQ(code(otherSession.error()), RemoteFailure::expired);

  RemoteWorkDisplayOwner stranger = owner("stranger");
  auto otherOwner = finished(start(manager->target(session.sessionID, stranger, context("stranger"), task)));
  ASSERT_FALSE(otherOwner);
  EXPECT_EQ(code(otherOwner.error()), RemoteFailure::expired);

  // Another peer's refused authority does not end the owner's session.
  auto mismatched = finished(start(manager->target(session.sessionID, owner(), context("stranger"), task)));
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(code(mismatched.error()), RemoteFailure::forbidden);
  EXPECT_EQ(manager->activeTarget(), session);
  EXPECT_TRUE(provider->destroyed.empty());
}

TEST_F(RemoteWorkDisplayManagerTest, TargetEndsTheSessionOfARightfulOwnerWhoseConsoleLocked) {
  const RemoteWorkDisplayTarget session = activeSession();
  console.state = RemoteConsoleScope::State::locked;
  auto found = finished(start(manager->target(session.sessionID, owner(), context(), task)));
  ASSERT_FALSE(found);
  EXPECT_EQ(code(found.error()), RemoteFailure::authenticationRequired);
  EXPECT_FALSE(manager->activeTarget());
  EXPECT_EQ(provider->destroyed, std::vector<RemoteWorkDisplayAllocation>{session.allocation});
}

TEST_F(RemoteWorkDisplayManagerTest, TargetEndsASessionWhoseDisplayChangedOrVanished) {
  const std::function<void()> lapses[] = {
      [this] { provider->listing = [](auto& o) { o.displayUUID = "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D"; }; },
      [this] { provider->unlisted = true; },
  };
  for (const auto& lapse : lapses) {
    provider->listing = nullptr;
    provider->unlisted = false;
    const RemoteWorkDisplayTarget session = activeSession();
    lapse();
    auto found = finished(start(manager->target(session.sessionID, owner(), context(), task)));
    ASSERT_FALSE(found);
    EXPECT_EQ(code(found.error()), RemoteFailure::expired);
    EXPECT_FALSE(manager->activeTarget());
    EXPECT_EQ(provider->destroyed.back(), session.allocation);
  }
  EXPECT_EQ(provider->destroyed.size(), 2u);
}

TEST_F(RemoteWorkDisplayManagerTest, PerformRunsTheBodyOnTheLiveTarget) {
  const RemoteWorkDisplayTarget session = activeSession();
  RemoteWorkDisplayManager::Body<uint32_t> body = [&](const RemoteWorkDisplayTarget& target)
      -> Expected<uint32_t, RemoteError> {
    EXPECT_EQ(target, session);
    return target.allocation.displayID;
  };
  auto performed = finished(start(manager->perform(session.sessionID, owner(), context(), body, task)));
  ASSERT_TRUE(performed) << performed.error();
  EXPECT_EQ(*performed, session.allocation.displayID);

  RemoteWorkDisplayManager::Body<void> refusing = [](const RemoteWorkDisplayTarget&) -> Expected<void, RemoteError> {
    return Unexpected{RemoteError(RemoteFailure::permissionRequired)};
  };
  auto refused = finished(start(manager->perform(session.sessionID, owner(), context(), refusing, task)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(code(refused.error()), RemoteFailure::permissionRequired);
}

TEST_F(RemoteWorkDisplayManagerTest, PerformNeverRunsTheBodyForASessionReplacedMeanwhile) {
  const RemoteWorkDisplayTarget first = activeSession();
  int ran = 0;
  RemoteWorkDisplayManager::Body<void> body = [&](const RemoteWorkDisplayTarget&) -> Expected<void, RemoteError> {
    ++ran;
    return {};
  };
  authority.hold = true;
  auto performed = start(manager->perform(first.sessionID, owner(), context(), body, task));
  drain();
  ASSERT_EQ(authority.waiting(), 1u);
  manager->closeAll(std::nullopt);
  authority.hold = false;
  const RemoteWorkDisplayTarget second = activeSession();
  authority.release();
  auto result = finished(performed);
  ASSERT_FALSE(result);
  EXPECT_EQ(code(result.error()), RemoteFailure::expired);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(manager->activeTarget(), second);
}

TEST_F(RemoteWorkDisplayManagerTest, ValidateAcceptsOnlyTheUnchangedTarget) {
  const RemoteWorkDisplayTarget session = activeSession();
  auto same = finished(start(manager->validate(session, context(), task)));
  EXPECT_TRUE(same) << same.error();

  RemoteWorkDisplayTarget altered = session;
  altered.observation.bounds.x = 0;
  auto changed = finished(start(manager->validate(altered, context(), task)));
  ASSERT_FALSE(changed);
  EXPECT_EQ(code(changed.error()), RemoteFailure::expired);
  EXPECT_EQ(manager->activeTarget(), session);
}

TEST_F(RemoteWorkDisplayManagerTest, CloseEndsOnlyTheOwnersSession) {
  EXPECT_TRUE(manager->close("no-session", owner()));

  const RemoteWorkDisplayTarget session = activeSession();
  auto byStranger = manager->close(session.sessionID, owner("stranger"));
  ASSERT_FALSE(byStranger);
  EXPECT_EQ(code(byStranger.error()), RemoteFailure::forbidden);
  auto otherSession = manager->close("other-session", owner());
  ASSERT_FALSE(otherSession);
  EXPECT_EQ(code(otherSession.error()), RemoteFailure::forbidden);
  EXPECT_EQ(manager->activeTarget(), session);

  EXPECT_TRUE(manager->close(session.sessionID, owner()));
  EXPECT_FALSE(manager->activeTarget());
  EXPECT_EQ(provider->destroyed, std::vector<RemoteWorkDisplayAllocation>{session.allocation});
  // The watchdog and the expiry ended with it.
  advance(200s);
  EXPECT_EQ(provider->destroyed.size(), 1u);
}

TEST_F(RemoteWorkDisplayManagerTest, CloseAllOfAPeerEndsOnlyThatPeersSession) {
  const RemoteWorkDisplayTarget session = activeSession();
  manager->closeAll(std::string("stranger"));
  EXPECT_EQ(manager->activeTarget(), session);
  manager->closeAll(std::string("peer"));
  EXPECT_FALSE(manager->activeTarget());
  EXPECT_EQ(provider->destroyed, std::vector<RemoteWorkDisplayAllocation>{session.allocation});
}

TEST_F(RemoteWorkDisplayManagerTest, DestroyingTheManagerDestroysItsDisplays) {
  const RemoteWorkDisplayTarget session = activeSession();
  manager.reset();
  EXPECT_EQ(provider->destroyed, std::vector<RemoteWorkDisplayAllocation>{session.allocation});
  // Its tasks end without it.
  advance(200s);
  EXPECT_EQ(provider->destroyed.size(), 1u);
}

TEST_F(RemoteWorkDisplayManagerTest, DestroyingTheManagerDuringAStartDestroysThePendingDisplay) {
  provider->listedFrom = clock_.uptime() + 1s;
  auto started = begin();
  authority.hold = true;
  advance(20ms);
  ASSERT_EQ(authority.waiting(), 1u);
  manager.reset();
  EXPECT_EQ(provider->destroyed.size(), 1u);
  authority.release();
  auto result = finished(started);
  ASSERT_FALSE(result);
  EXPECT_EQ(code(result.error()), RemoteFailure::offline);
  advance(5s);
  EXPECT_EQ(provider->destroyed.size(), 1u);
}

}  // namespace
}  // namespace tw
