#include "helper/native/mac_lock_authorization_session.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

// A credential the fake framework made, named after the password it came from.
struct LockSessionTestCredential final : platform::KeyBagCredential {
  explicit LockSessionTestCredential(std::string from) : from(std::move(from)) {}
  std::string from;
};

std::string credentialName(const MacLockCredential& credential) {
  const auto* own = dynamic_cast<const LockSessionTestCredential*>(credential.get());
  return own == nullptr ? "none" : own->from;
}

// Hooks over a hand-moved clock and console scope that record every write.
struct LockSessionTestWorld {
  double now = 1000;
  std::optional<std::string> scope = "501:SESSION-A";
  int32_t status = 0;
  bool mirroringWriter = true;
  std::vector<std::string> created;
  std::vector<std::pair<std::string, int32_t>> writes;
  std::vector<std::pair<std::string, int32_t>> mirroringWrites;
  std::vector<std::pair<double, std::function<void()>>> scheduled;
  int cancelled = 0;

  std::shared_ptr<MacLockAuthorizationSession> session() {
    MacLockAuthorizationSession::Hooks hooks;
    hooks.now = [this] { return now; };
    hooks.scope = [this] { return scope; };
    hooks.create = [this](std::string_view password) -> MacLockCredential {
      created.emplace_back(password);
      return std::make_shared<LockSessionTestCredential>(std::string(password));
    };
    hooks.write = [this](const MacLockCredential& credential, int32_t seconds) {
      writes.emplace_back(credentialName(credential), seconds);
      return status;
    };
    if (mirroringWriter) {
      hooks.writeResolvingMirroring = [this](const MacLockCredential& credential, int32_t seconds) {
        mirroringWrites.emplace_back(credentialName(credential), seconds);
        return status;
      };
    }
    return MacLockAuthorizationSession::make(std::move(hooks), 300, [this](double delay, std::function<void()> work) {
      scheduled.emplace_back(delay, std::move(work));
      return std::function<void()>([this] { ++cancelled; });
    });
  }
};

// A proven write with the password: the grant every case starts from.
void grantWithPassword(MacLockAuthorizationSession& session) {
  ASSERT_EQ(session.write(300, "secret\n", false), 0);
  session.confirm(true);
  ASSERT_TRUE(session.grant());
}

TEST(MacLockAuthorizationSession, GrantIsReusedOnlyInItsScopeUntilItsOwnExpiry) {
  struct Case {
    const char* name;
    double secondAt;
    std::optional<std::string> secondScope;
    std::string credentialUsed;
  };
  const Case cases[] = {
      {"same scope within the lifetime", 1200, "501:SESSION-A", "secret"},
      {"past the lifetime", 1300, "501:SESSION-A", "none"},
      {"screen locked meanwhile", 1100, std::nullopt, "none"},
      {"another session", 1100, "501:SESSION-B", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockSessionTestWorld world;
    auto session = world.session();
    grantWithPassword(*session);
    EXPECT_EQ(world.created, std::vector<std::string>{"secret"});  // without its line feed
    world.now = c.secondAt;
    world.scope = c.secondScope;
    EXPECT_EQ(session->write(60, std::nullopt, false), 0);
    EXPECT_EQ(world.writes.back(), std::make_pair(c.credentialUsed, 60));
  }
}

TEST(MacLockAuthorizationSession, ReuseNeverExtendsTheExpiry) {
  LockSessionTestWorld world;
  auto session = world.session();
  grantWithPassword(*session);
  ASSERT_EQ(world.scheduled.size(), 1u);
  EXPECT_DOUBLE_EQ(world.scheduled[0].first, 300);

  world.now = 1200;  // reused at T + 200
  ASSERT_EQ(session->write(60, std::nullopt, false), 0);
  session->confirm(true);
  EXPECT_DOUBLE_EQ(session->grant()->expires, 1300);

  world.now = 1300;
  ASSERT_EQ(session->write(5, std::nullopt, false), 0);
  EXPECT_EQ(world.writes.back(), std::make_pair(std::string("none"), 5));
}

TEST(MacLockAuthorizationSession, FailuresDropTheGrantAndThePending) {
  {
    SCOPED_TRACE("password without its line feed");
    LockSessionTestWorld world;
    auto session = world.session();
    grantWithPassword(*session);
    EXPECT_EQ(session->write(60, "secret", false), MacLockStatus::unavailable);
    EXPECT_FALSE(session->grant());
    EXPECT_EQ(world.writes.size(), 1u);
  }
  {
    SCOPED_TRACE("a non-zero write status");
    LockSessionTestWorld world;
    auto session = world.session();
    grantWithPassword(*session);
    world.status = -3;
    EXPECT_EQ(session->write(60, std::nullopt, false), -3);
    EXPECT_FALSE(session->grant());
    EXPECT_FALSE(session->pending());
  }
  {
    SCOPED_TRACE("a write that was not proven");
    LockSessionTestWorld world;
    auto session = world.session();
    ASSERT_EQ(session->write(300, "secret\n", false), 0);
    EXPECT_TRUE(session->pending());
    session->confirm(false);
    EXPECT_FALSE(session->grant());
    EXPECT_FALSE(session->pending());
  }
}

TEST(MacLockAuthorizationSession, MirroringChangesNeedACredentialAndOffIsTheLargestValue) {
  LockSessionTestWorld world;
  auto session = world.session();
  EXPECT_EQ(session->write(300, std::nullopt, true), MacLockStatus::credentialMissing);
  EXPECT_TRUE(world.mirroringWrites.empty());

  EXPECT_EQ(session->write(std::nullopt, std::nullopt, false), 0);
  EXPECT_EQ(world.writes.back(), std::make_pair(std::string("none"), MacLockAuthorizationSession::offSeconds));
  EXPECT_EQ(session->write(std::nullopt, "secret\n", true), 0);
  EXPECT_EQ(world.mirroringWrites.back(),
            std::make_pair(std::string("secret"), MacLockAuthorizationSession::offSeconds));

  LockSessionTestWorld without;
  without.mirroringWriter = false;
  auto older = without.session();
  grantWithPassword(*older);
  EXPECT_EQ(older->write(300, std::nullopt, true), MacLockStatus::unavailable);
  EXPECT_FALSE(older->grant());
}

TEST(MacLockAuthorizationSession, ExpiryDropsTheGrantAndNeverTouchesAReleasedSession) {
  LockSessionTestWorld world;
  auto session = world.session();
  grantWithPassword(*session);
  auto expiry = world.scheduled.back().second;
  world.now = 1299;
  expiry();
  EXPECT_TRUE(session->grant());  // early: nothing to drop yet
  world.now = 1300;
  expiry();
  EXPECT_FALSE(session->grant());

  grantWithPassword(*session);
  expiry = world.scheduled.back().second;
  const int cancelledBefore = world.cancelled;
  session.reset();
  EXPECT_GT(world.cancelled, cancelledBefore);
  world.now = 5000;
  expiry();  // the session is gone: the work item must not reach it
}

}  // namespace
}  // namespace tw
