// `--remote-disable` and the recovery of a disable that did not finish, in
// this process: the simulated Mac's keychain and the test relay answering
// "relay.example".

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/sim/cli/commands.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/relay/testing_remote_deployment.hpp"
#include "tests/remote_mode_fixture.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int64_t kDisableNow = RemoteModeFixture::kModeNow;

class RemoteDisableModeTest : public RemoteModeFixture {
 protected:
  // Disabling takes no consent, shows nothing and reads no request.
  RemoteModeEnvironment environment() { return modeEnvironment(); }

  int disable() {
    out_.clear();
    err_.clear();
    const auto modeEnvironment = environment();
    return finish(RemoteMacConfiguration::run(std::string(RemoteMacConfiguration::disable), modeEnvironment));
  }
  Expected<bool, RemoteError> retry() {
    const auto modeEnvironment = environment();
    return finish(RemoteMacConfiguration::retryPendingDisable(modeEnvironment));
  }

  // An enabled record with a host credential of `generation`.
  RemoteConfiguration enrolled(int64_t generation = 7) const {
    RemoteConfiguration record = configurationOf(5, 6);
    record.enabled = true;
    record.hostCredential = hostCredentialOf(generation, kDisableNow + 86'400);
    return record;
  }
  void save(const RemoteConfiguration& record) { ASSERT_TRUE(finish(store().save(record))); }
  std::optional<RemoteConfiguration> stored() { return finish(store().load()).value(); }

  std::string disablePath() const { return "/v1/remote/" + configurationOf(5, 6).identity()->id() + "/host-disable"; }
  // The generations the relay was asked to disable, in order.
  std::vector<int64_t> disabledGenerations() const {
    std::vector<int64_t> generations;
    for (const auto& request : relay_->requests()) {
      if (request.path == disablePath()) generations.push_back(Json::parse(request.body).at("generation"));
    }
    return generations;
  }
  static std::string line(const std::string& state) {
    return R"({"disabled":true,"serverRevocation":")" + state + "\"}\n";
  }
};

TEST_F(RemoteDisableModeTest, WithoutARecordTheAuthorityIsRotatedAnyway) {
  EXPECT_EQ(disable(), 0) << err_;
  EXPECT_EQ(out_, line("no-local-identity"));
  const std::string authority = fileContents(authorityPath());
  EXPECT_EQ(authority.size(), 43u);
  EXPECT_TRUE(RemoteBytes::decode(authority, 32));
  EXPECT_NE(authority, RemoteAuthority::tag(enrolled()).value());
  EXPECT_EQ(delivered(), 1u);
  EXPECT_TRUE(relay_->requests().empty());
}

TEST_F(RemoteDisableModeTest, ABuildWithoutADeploymentChangesNothing) {
  save(enrolled());
  const auto before = stored();
  {
    const ScopedRemoteDeployment none(std::nullopt);
    EXPECT_EQ(disable(), 1);
  }
  EXPECT_EQ(err_, "Remote setup failed: indeterminate\n");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(stored(), before);
}

TEST_F(RemoteDisableModeTest, TheRelayHalfSettlesAsTheRelayAnswers) {
  struct Row {
    std::string name;
    RemoteConfiguration record;
    std::vector<TestRelay::Reply> replies;
    std::string state;
    std::vector<int64_t> generations;
    std::optional<int64_t> pending;
    std::optional<bool> needsLogin;
  };
  // The keys a pairing stores before the relay learns them.
  const RemoteConfiguration neverEnrolled = configurationOf(5, 6);
  // An enrolment that stopped before the relay gave its credential.
  RemoteConfiguration rebased = configurationOf(5, 6);
  rebased.pendingHostDisable = 7;
  rebased.pendingEnrollmentBase = 6;
  const std::vector<Row> rows = {
      {"never enrolled", neverEnrolled, {}, "not-enrolled", {}, std::nullopt, std::nullopt},
      {"confirmed", enrolled(), {TestRelay::json(200, R"({"ok":true})")}, "confirmed", {7}, std::nullopt,
       std::nullopt},
      {"the relay unreachable", enrolled(), {TestRelay::json(503, R"({"error":"any"})")}, "pending", {7}, 7,
       std::nullopt},
      {"the host unknown", enrolled(), {TestRelay::json(404, R"({"error":"notFound"})")}, "login-required", {7}, 7,
       true},
      {"a generation conflict, then the base revoked",
       rebased,
       {TestRelay::json(409, R"({"error":"conflict"})"), TestRelay::json(410, R"({"error":"revoked"})")},
       "confirmed",
       {7, 6},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    relay_ = std::make_unique<TestRelay>();
    for (const auto& reply : row.replies) relay_->script(disablePath(), reply);
    save(row.record);
    EXPECT_EQ(disable(), 0) << err_;
    EXPECT_EQ(out_, line(row.state));
    EXPECT_EQ(disabledGenerations(), row.generations);
    for (const auto& connect : relay_->connects()) EXPECT_EQ(connect, "relay.example:443");

    const auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->enabled);
    EXPECT_TRUE(record->nativeToken.empty());
    EXPECT_FALSE(record->hostCredential);
    EXPECT_NE(record->revision, row.record.revision);
    EXPECT_TRUE(RemoteBytes::uuid(record->revision));
    EXPECT_EQ(record->pendingHostDisable, row.pending);
    EXPECT_EQ(record->disableNeedsLogin, row.needsLogin);
    if (!row.pending) EXPECT_FALSE(record->pendingEnrollmentBase);
    EXPECT_EQ(record->pins, row.record.pins);
  }
}

TEST_F(RemoteDisableModeTest, ARecordWaitingForASignInIsAskedAgainOnlyByTheMode) {
  RemoteConfiguration waiting = configurationOf(5, 6);
  waiting.pendingHostDisable = 7;
  waiting.disableNeedsLogin = true;
  save(waiting);
  EXPECT_EQ(retry().value(), false);
  EXPECT_TRUE(relay_->requests().empty());

  relay_->script(disablePath(), TestRelay::json(200, R"({"ok":true})"));
  EXPECT_EQ(disable(), 0) << err_;
  EXPECT_EQ(out_, line("confirmed"));
  EXPECT_EQ(disabledGenerations(), std::vector<int64_t>{7});
  EXPECT_FALSE(stored()->pendingHostDisable);
}

TEST_F(RemoteDisableModeTest, TheRecoveryTakesTheLockAndActsOnlyOnWhatWasLeft) {
  {
    SCOPED_TRACE("no remote folder");
    const auto result = retry();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteFailure::storage);
    EXPECT_FALSE(fs::exists(directory()));
  }
  fs::create_directories(directory());
  fs::permissions(directory(), fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(retry().value(), true) << "no record";

  save(enrolled());
  {
    SCOPED_TRACE("held by another writer");
    auto held = platform::LockFile::acquire(directory() + "/" + std::string(RemoteKeychain::configurationLockName),
                                            platform::LockMode::exclusive, platform::LockWait::tryOnce);
    ASSERT_TRUE(held);
    const auto result = retry();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteFailure::busy);
  }
  EXPECT_EQ(retry().value(), true) << "enabled, its authority in force";
  EXPECT_TRUE(relay_->requests().empty());

  // A disable whose local half stopped after the authority was rotated:
  // the recovery finishes it.
  ASSERT_TRUE(RemoteAuthority::write(std::string(43, 'A'), directory()));
  relay_->script(disablePath(), TestRelay::json(200, R"({"ok":true})"));
  EXPECT_EQ(retry().value(), true);
  EXPECT_EQ(disabledGenerations(), std::vector<int64_t>{7});
  const auto record = stored();
  EXPECT_FALSE(record->enabled);
  EXPECT_FALSE(record->pendingHostDisable);

  // Its save named the record in the authority file: nothing left to do.
  EXPECT_EQ(retry().value(), true);
  EXPECT_EQ(relay_->requests().size(), 1u);
  EXPECT_TRUE(platform::LockFile::acquire(directory() + "/" + std::string(RemoteKeychain::configurationLockName),
                                          platform::LockMode::exclusive, platform::LockWait::tryOnce));
}

TEST_F(RemoteDisableModeTest, ASaveThatFailsAfterTheRotationIsPendingAndTheRecoveryFinishesIt) {
  save(enrolled());
  const auto staged = platform::sim::runCommand(
      {"fault", "add", "api:keychain.update", "--status", "-25291", "--count", "1", "--home", home(), "--quiet"});
  ASSERT_EQ(staged.exit, 0) << staged.err;
  EXPECT_EQ(disable(), 0);
  EXPECT_EQ(out_, line("pending"));
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(stored()->enabled);
  EXPECT_TRUE(relay_->requests().empty());

  relay_->script(disablePath(), TestRelay::json(200, R"({"ok":true})"));
  EXPECT_EQ(retry().value(), true);
  EXPECT_EQ(disabledGenerations(), std::vector<int64_t>{7});
  EXPECT_FALSE(stored()->enabled);
  EXPECT_FALSE(stored()->pendingHostDisable);
}

TEST_F(RemoteDisableModeTest, ARelayResultForARecordChangedMeanwhileIsDropped) {
  RemoteConfiguration pending = configurationOf(5, 6);
  pending.pendingHostDisable = 7;
  save(pending);
  auto modeEnvironment = environment();
  RemoteConfiguration changed = pending;
  changed.revision = "0f8fad5b-d9cb-469f-a165-70867728950e";
  relay_->script(disablePath(), TestRelay::json(200, R"({"ok":true})"));
  const auto make = modeEnvironment.makeManagement;
  modeEnvironment.makeManagement = [&](RemoteConfiguration configuration) {
    // Someone saves another revision while the relay is asked.
    save(changed);
    return make(std::move(configuration));
  };
  EXPECT_EQ(finish(RemoteMacConfiguration::retryPendingDisable(modeEnvironment)).value(), false);
  EXPECT_EQ(disabledGenerations(), std::vector<int64_t>{7});
  EXPECT_EQ(stored(), changed);
}

}  // namespace
}  // namespace tw::testing
