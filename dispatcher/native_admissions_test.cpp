#include "dispatcher/native_admissions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dispatcher/testing_native_issuing.hpp"

namespace tw {
namespace {

// This Mac's console as the simulated Mac has it, with secure event input
// as the test sets it, counting the reads of the session (each re-check
// reads it).
class WatchedConsole final : public platform::Console {
 public:
  explicit WatchedConsole(const platform::Console& inner) : inner_(inner) {}
  std::optional<nlohmann::ordered_json> currentSession() const override {
    ++sessionReads;
    return inner_.currentSession();
  }
  std::optional<nlohmann::ordered_json> consoleUsers() const override { return inner_.consoleUsers(); }
  std::optional<nlohmann::ordered_json> consoleLocked() const override { return inner_.consoleLocked(); }
  std::optional<nlohmann::ordered_json> consoleUsersSeed() const override { return inner_.consoleUsersSeed(); }
  bool secureEventInput() const override { return secure; }
  uint32_t effectiveUserID() const override { return inner_.effectiveUserID(); }

  mutable int sessionReads = 0;
  bool secure = false;

 private:
  const platform::Console& inner_;
};

class NativeAdmissionTest : public testing::NativeIssuingTest {
 protected:
  void SetUp() override {
    NativeIssuingTest::SetUp();
    watched_.emplace(*console_);
    auto& model = make();
    auto issued = await(issueNativePermit(issuing(&model), context(), {{"action", "dismiss"}}, false));
    ASSERT_TRUE(issued) << issued.error();
    permit_ = *issued;
  }

  PermitRecheck recheck() const { return {permit_, directory().string(), &*watched_, nullptr}; }

  std::optional<WatchedConsole> watched_;
  RemoteNativePermit permit_;
};

TEST_F(NativeAdmissionTest, TheRecheckPassesWhileTheLeaseLivesAndRefusesOnceItIsGone) {
  const DeviceAdmission admission = deviceAdmission(recheck());
  EXPECT_TRUE(admission());
  leases_->remove(permit_.id);
  const auto refused = admission();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RemoteFailure::expired);
}

TEST_F(NativeAdmissionTest, TheDismissalIsRefusedWithoutARecheckUnlessTrustedAndFreeOfSecureInput) {
  const struct {
    const char* name;
    bool trusted;
    bool secure;
    bool leaseLives;
    bool admitted;
    bool rechecked;
  } cases[] = {
      {"trusted, no secure input, live lease", true, false, true, true, true},
      {"trusted, no secure input, lease gone", true, false, false, false, true},
      {"secure input on", true, true, true, false, false},
      {"not trusted for Accessibility", false, false, true, false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto issued = await(issueNativePermit(issuing(model_.get()), context(), {}, false));
    ASSERT_TRUE(issued) << issued.error();
    if (!row.leaseLives) leases_->remove(issued->id);
    watched_->secure = row.secure;
    watched_->sessionReads = 0;
    const auto admission =
        dismissalAdmission({*issued, directory().string(), &*watched_, nullptr}, [&] { return row.trusted; });
    EXPECT_EQ(admission(), row.admitted);
    EXPECT_EQ(watched_->sessionReads > 0, row.rechecked);
  }
}

TEST_F(NativeAdmissionTest, TheShortcutAdmissionStopsAtTheFirstStepThatRefuses) {
  std::vector<std::string> steps;
  std::optional<RemoteError> sharedRefusal;
  // This Mac alone: the sole member of its desk.
  RemoteSharedMembership membership{.localOwners = {"mac-a"}, .activeOwners = {"mac-a"}, .coordinatorIsLocal = true};
  RemoteSharedControlAdapter adapter{[&] {
    steps.push_back("commit");
    return membership;
  }};
  const auto admission = shortcutAdmission(
      [&]() -> Expected<void, RemoteError> {
        steps.push_back("shared");
        if (sharedRefusal) return Unexpected{*sharedRefusal};
        return {};
      },
      adapter, recheck());

  EXPECT_TRUE(admission());
  EXPECT_EQ(steps, (std::vector<std::string>{"shared", "commit"}));
  EXPECT_GT(watched_->sessionReads, 0);

  steps.clear();
  watched_->sessionReads = 0;
  sharedRefusal = RemoteError(RemoteFailure::forbidden);
  EXPECT_EQ(admission().error(), RemoteFailure::forbidden);
  EXPECT_EQ(steps, std::vector<std::string>{"shared"});
  EXPECT_EQ(watched_->sessionReads, 0);

  steps.clear();
  sharedRefusal.reset();
  membership.configuredPeers = true;  // the desk is shared: this Mac alone may not commit
  EXPECT_EQ(admission().error(), RemoteFailure::unsupported);
  EXPECT_EQ(steps, (std::vector<std::string>{"shared", "commit"}));
  EXPECT_EQ(watched_->sessionReads, 0);

  membership.configuredPeers = false;
  leases_->remove(permit_.id);
  EXPECT_EQ(admission().error(), RemoteFailure::expired);
}

}  // namespace
}  // namespace tw
