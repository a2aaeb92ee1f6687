#include "remote/permits/remote_native_permit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/mac/displays/displays.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "base/uuid_text.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_leases.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kNow = 1'800'000'000;
const std::string kDisplayA = "11111111-1111-4111-8111-111111111111";
const std::string kDisplayB = "22222222-2222-4222-8222-222222222222";
const std::string kWork = "33333333-3333-4333-8333-333333333333";
const std::string kWorkToken = "44444444-4444-4444-8444-444444444444";

void writePermitFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// A display list of fixed numbers, each with the UUID given (none for "").
class PermitTestDisplays final : public platform::Displays {
 public:
  std::optional<std::vector<std::string>> uuids;

  platform::DisplayListing online() const override {
    if (!uuids) return {1000, {}};
    platform::DisplayListing listing;
    for (uint32_t i = 0; i < uuids->size(); ++i) listing.numbers.push_back(i + 1);
    return listing;
  }
  platform::DisplayListing active() const override { return online(); }
  std::optional<platform::DisplayFacts> facts(uint32_t number) const override {
    if (!uuids || number == 0 || number > uuids->size()) return std::nullopt;
    platform::DisplayFacts facts;
    facts.online = true;
    if (!(*uuids)[number - 1].empty()) facts.uuid = (*uuids)[number - 1];
    return facts;
  }
  std::vector<platform::DisplayMode> modes(uint32_t, bool) const override { return {}; }
  std::optional<platform::DisplayMode> currentMode(uint32_t) const override { return std::nullopt; }
  std::vector<platform::RegistryService> registry(uint32_t) const override { return {}; }
  std::vector<platform::ScreenEntry> screens() const override { return {}; }
};

class RemoteNativePermitTest : public ::testing::Test {
 protected:
  RemoteNativePermitTest()
      : directory_((fs::canonical(temporary_.path().toStdString()) / "remote-host/com.vesk.Quorvane").string()),
        clock_(std::chrono::seconds(kNow), 1000s),
        leases_(directory_, clock_) {
    EXPECT_TRUE(platform::makePrivateDirectory(directory_));
    writePermitFile(file(RemoteLocalConsent::generationName), generation_);
    EXPECT_TRUE(RemoteAuthority::write(tag_, directory_));
    context_.peer = "peer-A";
    context_.scope = console_;
    context_.expiresAt = kNow + 300;
    context_.consentGeneration = generation_;
    context_.clock = &clock_;
  }

  fs::path file(std::string_view name) const { return fs::path(directory_) / name; }
  fs::path leaseFile(const RemoteNativePermit& permit) const {
    return file(RemoteNativePermit::leasesFolder) / permit.id;
  }

  RemoteNativePermit issue(const RemoteExecutionContext& context) {
    const auto permit = leases_.create(context, tag_, leases_.currentGeneration(context.peer), digest_);
    EXPECT_TRUE(permit) << (permit ? "" : permit.error().description());
    return permit ? *permit : RemoteNativePermit{};
  }
  RemoteNativePermit issue() { return issue(context_); }

  // The lease file rewritten for a changed permit, so that a check reaches
  // the step the change is about.
  void relet(const RemoteNativePermit& permit) const { writePermitFile(leaseFile(permit), *permit.canonical()); }

  RemoteNativePermit::Check check() const {
    RemoteNativePermit::Check value;
    value.directory = directory_;
    value.scope = console_;
    value.parentPID = static_cast<int32_t>(::getpid());
    value.now = kNow;
    value.trusted = true;
    value.requestDigest = digest_;
    value.displayUUIDs = std::set<std::string>{kDisplayA, kDisplayB};
    value.clock = &clock_;
    return value;
  }

  static ControlPublicationPlan plan() {
    ControlPublicationPlan plan;
    plan.action = "setAgentMode";
    plan.screens = {{"owner", "owner/" + kDisplayA, kDisplayA, std::nullopt, std::nullopt},
                    {"owner", "owner/" + kDisplayB, kDisplayB, std::nullopt, std::nullopt}};
    ControlWorkPublicationBinding work;
    work.identity.expectedWorkUUID = kWork;
    work.expectedAllocationToken = kWorkToken;
    plan.work = work;
    return plan;
  }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  QTemporaryDir temporary_;
  std::string directory_;
  platform::ManualClock clock_;
  RemoteNativeLeases leases_;
  RemoteConsoleScope console_{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked,
                              "AAAAAQ.100007", 100007, false};
  std::string generation_ = "5D0C1E2F-3A4B-4C5D-8E6F-708192A3B4C5";
  std::string tag_ = RemoteBytes::id(std::vector<uint8_t>{1, 2, 3});
  std::string digest_ = RemoteBytes::id(std::vector<uint8_t>{4, 5, 6});
  RemoteExecutionContext context_;
};

TEST_F(RemoteNativePermitTest, TheLeaseHoldsTheCanonicalFormThatEveryDecodingGivesBack) {
  RemoteExecutionContext context = context_;
  context.monotonicDeadline = 1030.25;
  context.publicationPlan = plan();
  const RemoteNativePermit permit = issue(context);
  ASSERT_TRUE(RemoteBytes::uuid(permit.id)) << permit.id;
  EXPECT_EQ(permit.deadline, kNow + 30);
  EXPECT_EQ(permit.parentPID, ::getpid());
  EXPECT_EQ(permit.consoleEpoch, console_.epoch);

  const std::string bytes = testing::fileContents(leaseFile(permit));
  EXPECT_EQ(bytes, *permit.canonical());
  EXPECT_EQ(bytes.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(bytes.rfind("{\"authority\":\"" + tag_ + "\",\"consentGeneration\":", 0), 0u) << bytes;
  EXPECT_EQ(testing::fileStatus(leaseFile(permit)).st_mode & 07777, 0600u);
  EXPECT_EQ(testing::fileStatus(file(RemoteNativePermit::leasesFolder)).st_mode & 07777, 0700u);
  EXPECT_TRUE(permit.require(check()));

  // Keys in reverse order and one that is no field: the same permit, the same bytes.
  const json::Json sorted = *json::parse(bytes);
  json::Json shuffled = json::Json::object();
  shuffled["extra"] = "dropped";
  std::vector<std::string> keys;
  for (const auto& [key, value] : sorted.items()) keys.push_back(key);
  std::reverse(keys.begin(), keys.end());
  for (const std::string& key : keys) shuffled[key] = sorted[key];
  const RemoteNativePermit decoded = RemoteNativePermit::fromJson(shuffled);
  EXPECT_EQ(decoded, permit);
  EXPECT_EQ(*decoded.canonical(), bytes);
  EXPECT_TRUE(decoded.require(check()));

  // One changed value no earlier step looks at, and a trailing line feed.
  RemoteNativePermit changed = decoded;
  changed.deadline -= 1;
  EXPECT_EQ(changed.require(check()).error(), RemoteFailure::expired);
  writePermitFile(leaseFile(permit), bytes + "\n");
  EXPECT_EQ(permit.require(check()).error(), RemoteFailure::expired);

  // Fields 1 to 7 are required.
  json::Json missing = sorted;
  missing.erase("requestDigest");
  EXPECT_THROW(RemoteNativePermit::fromJson(missing), json::DecodeError);
}

TEST_F(RemoteNativePermitTest, EachLaterConditionEndsThePermit) {
  const RemoteNativePermit permit = issue();
  ASSERT_TRUE(permit.require(check()));

  struct Row {
    const char* label;
    std::function<void(RemoteNativePermit&, RemoteNativePermit::Check&)> change;
    RemoteFailure failure;
  };
  const Row rows[] = {
      {"deadline is T", [](auto& p, auto& c) { c.now = p.deadline; }, RemoteFailure::expired},
      {"deadline beyond the window",
       [this](auto&, auto& c) {
         c.now = kNow - 1;
         clock_.setWall(std::chrono::seconds(kNow - 1));
       },
       RemoteFailure::expired},
      {"parent 1", [](auto&, auto& c) { c.parentPID = 1; }, RemoteFailure::expired},
      {"parent 1 named by the permit",
       [this](auto& p, auto& c) {
         p.parentPID = 1;
         c.parentPID = 1;
         relet(p);
       },
       RemoteFailure::expired},
      {"another parent", [](auto&, auto& c) { c.parentPID += 1; }, RemoteFailure::expired},
      {"untrusted", [](auto&, auto& c) { c.trusted = false; }, RemoteFailure::expired},
      {"no request digest", [](auto&, auto& c) { c.requestDigest.reset(); }, RemoteFailure::expired},
      {"another request", [this](auto&, auto& c) { c.requestDigest = tag_; }, RemoteFailure::expired},
      {"local agent without an uptime bound",
       [this](auto& p, auto&) {
         p.localAuthorityID = "66666666-6666-4666-8666-666666666666";
         relet(p);
       },
       RemoteFailure::expired},
      {"uptime bound passed",
       [this](auto& p, auto&) {
         p.monotonicDeadline = 1000.0;
         relet(p);
       },
       RemoteFailure::expired},
      {"consent generation changed",
       [this](auto&, auto&) {
         writePermitFile(file(RemoteLocalConsent::generationName), "6D0C1E2F-3A4B-4C5D-8E6F-708192A3B4C5");
       },
       RemoteFailure::expired},
      {"authority file changed",
       [this](auto&, auto&) { ASSERT_TRUE(RemoteAuthority::write(digest_, directory_)); }, RemoteFailure::expired},
      {"lease removed", [this](auto& p, auto&) { fs::remove(leaseFile(p)); }, RemoteFailure::expired},
      {"console locked", [](auto&, auto& c) { c.scope->state = RemoteConsoleScope::State::locked; },
       RemoteFailure::expired},
      {"another session", [](auto&, auto& c) { c.scope->sessionID = "other"; }, RemoteFailure::expired},
      {"another epoch", [](auto&, auto& c) { c.scope->epoch = "AAAAAQ.100008"; }, RemoteFailure::expired},
      {"an id that is not lower-case", [](auto& p, auto&) { p.id = "ABC"; }, RemoteFailure::expired},
      {"record digest without a record",
       [this](auto& p, auto&) { p.authorityRecordDigest = digest_; }, RemoteFailure::forbidden},
      {"work token without a plan", [](auto&, auto& c) { c.ownedWorkToken = kWorkToken; },
       RemoteFailure::forbidden},
  };
  for (const Row& row : rows) {
    RemoteNativePermit changed = permit;
    RemoteNativePermit::Check arguments = check();
    row.change(changed, arguments);
    const auto result = changed.require(arguments);
    ASSERT_FALSE(result) << row.label;
    EXPECT_EQ(result.error(), row.failure) << row.label;
    // Each row leaves the files as they were.
    clock_.setWall(std::chrono::seconds(kNow));
    relet(permit);
    writePermitFile(file(RemoteLocalConsent::generationName), generation_);
    ASSERT_TRUE(RemoteAuthority::write(tag_, directory_));
    ASSERT_TRUE(permit.require(check())) << row.label;
  }

  // A window of exactly 30 seconds passes.
  RemoteNativePermit::Check last = check();
  last.now = permit.deadline - RemoteNativePermit::window;
  EXPECT_TRUE(permit.require(last));

  // A consent running: its lock held exclusively.
  {
    auto consent = platform::LockFile::acquire(file(RemoteLocalConsent::consentLockName).string(),
                                               platform::LockMode::exclusive);
    ASSERT_TRUE(consent);
    EXPECT_EQ(permit.require(check()).error(), RemoteFailure::expired);
  }
  EXPECT_TRUE(permit.require(check()));
}

TEST_F(RemoteNativePermitTest, ASharedAuthorityRecordMustStayAsItWas) {
  const std::string record = "{\"record\":1}";
  const std::string recordID = "77777777-7777-4777-8777-777777777777";
  const fs::path recordFile = file(RemoteNativePermit::sharedAuthorityFolder) / (recordID + ".json");
  writePermitFile(recordFile, record);

  RemoteExecutionContext context = context_;
  ControlSharedGrant grant;
  grant.authorityRecordID = recordID;
  grant.authorityRecordDigest = RemoteBytes::id(std::vector<uint8_t>(record.begin(), record.end()));
  context.sharedGrant = grant;
  const RemoteNativePermit permit = issue(context);
  EXPECT_EQ(permit.authorityRecordID, recordID);
  EXPECT_TRUE(permit.require(check()));

  RemoteNativePermit upper = permit;
  upper.authorityRecordID = "77777777-7777-4777-8777-77777777777A";
  EXPECT_EQ(upper.require(check()).error(), RemoteFailure::forbidden);

  writePermitFile(recordFile, "{\"record\":2}");
  EXPECT_EQ(permit.require(check()).error(), RemoteFailure::forbidden);
  fs::remove(recordFile);
  EXPECT_EQ(permit.require(check()).error(), RemoteFailure::forbidden);
}

TEST_F(RemoteNativePermitTest, ThePlanHoldsAgainstTheOnlineDisplays) {
  RemoteExecutionContext context = context_;
  context.publicationPlan = plan();
  const RemoteNativePermit owned = issue(context);
  context.publicationAllocationToken = kWorkToken;
  const RemoteNativePermit allocated = issue(context);

  const std::set<std::string> ab{kDisplayA, kDisplayB}, abw{kDisplayA, kDisplayB, kWork}, a{kDisplayA};
  struct Row {
    const RemoteNativePermit* permit;
    std::optional<std::string> ownedWorkToken;
    std::set<std::string> online;
    std::optional<RemoteFailure> failure;
  };
  const Row rows[] = {
      {&owned, kWorkToken, ab, std::nullopt},
      {&owned, kWorkToken, abw, std::nullopt},
      {&owned, kWorkToken, a, RemoteFailure::conflict},
      {&owned, std::nullopt, ab, std::nullopt},
      {&owned, std::nullopt, abw, RemoteFailure::conflict},
      {&owned, kDisplayA, ab, RemoteFailure::forbidden},
      {&allocated, std::nullopt, abw, std::nullopt},
      {&allocated, std::nullopt, ab, RemoteFailure::conflict},
      {&allocated, std::nullopt, a, RemoteFailure::conflict},
      {&allocated, kWorkToken, abw, RemoteFailure::forbidden},
  };
  for (const Row& row : rows) {
    RemoteNativePermit::Check arguments = check();
    arguments.ownedWorkToken = row.ownedWorkToken;
    arguments.displayUUIDs = row.online;
    const auto result = row.permit->require(arguments);
    const std::string label = std::string(row.permit == &owned ? "owned " : "allocated ") +
                              std::to_string(row.online.size()) + (row.ownedWorkToken ? " token" : "");
    if (row.failure) {
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(result.error(), *row.failure) << label;
    } else {
      EXPECT_TRUE(result) << label << ": " << result.error();
    }
  }

  // The online displays, read from the platform.
  PermitTestDisplays displays;
  RemoteNativePermit::Check arguments = check();
  arguments.displayUUIDs.reset();
  arguments.displays = &displays;
  displays.uuids = std::vector<std::string>{kDisplayB, kDisplayA};
  EXPECT_TRUE(owned.require(arguments));
  displays.uuids = std::vector<std::string>{kDisplayA, kDisplayA};
  EXPECT_EQ(owned.require(arguments).error(), RemoteFailure::conflict);
  displays.uuids = std::vector<std::string>{kDisplayA, ""};
  EXPECT_EQ(owned.require(arguments).error(), RemoteFailure::indeterminate);
  displays.uuids.reset();
  EXPECT_EQ(owned.require(arguments).error(), RemoteFailure::indeterminate);
}

TEST_F(RemoteNativePermitTest, LeasesFollowTheirPeersGenerations) {
  // A generation never taken, or one replaced meanwhile.
  EXPECT_EQ(leases_.create(context_, tag_, "5D0C1E2F-3A4B-4C5D-8E6F-708192A3B4C5", digest_).error(),
            RemoteFailure::expired);
  RemoteExecutionContext other = context_;
  other.peer = "peer-B";
  const RemoteNativePermit kept = issue(other);
  const std::string generation = leases_.currentGeneration(context_.peer);
  EXPECT_TRUE(isUuidText(generation, UuidCase::upper)) << generation;
  EXPECT_EQ(leases_.currentGeneration(context_.peer), generation);
  leases_.invalidate(context_.peer);
  EXPECT_EQ(leases_.create(context_, tag_, generation, digest_).error(), RemoteFailure::expired);
  EXPECT_NE(leases_.currentGeneration(context_.peer), generation);
  EXPECT_TRUE(fs::exists(leaseFile(kept)));
  EXPECT_TRUE(kept.require(check()));

  // A stale or missing consent generation.
  RemoteExecutionContext stale = context_;
  stale.consentGeneration = "6D0C1E2F-3A4B-4C5D-8E6F-708192A3B4C5";
  EXPECT_EQ(leases_.create(stale, tag_, leases_.currentGeneration(stale.peer), digest_).error(),
            RemoteFailure::expired);
  stale.consentGeneration.reset();
  EXPECT_EQ(leases_.create(stale, tag_, leases_.currentGeneration(stale.peer), digest_).error(),
            RemoteFailure::expired);

  // Removing twice deletes once; a file the registry never wrote stays.
  const RemoteNativePermit removed = issue();
  leases_.remove(removed.id);
  EXPECT_FALSE(fs::exists(leaseFile(removed)));
  writePermitFile(leaseFile(removed), "planted");
  leases_.remove(removed.id);
  EXPECT_TRUE(fs::exists(leaseFile(removed)));

  // Invalidating every peer removes every file and forgets every generation.
  const RemoteNativePermit mine = issue();
  const std::string before = leases_.currentGeneration(context_.peer);
  leases_.invalidate();
  EXPECT_FALSE(fs::exists(leaseFile(mine)));
  EXPECT_FALSE(fs::exists(leaseFile(kept)));
  EXPECT_EQ(kept.require(check()).error(), RemoteFailure::expired);
  EXPECT_NE(leases_.currentGeneration(context_.peer), before);

  // Letting the registry go invalidates too.
  RemoteNativePermit last;
  {
    RemoteNativeLeases scoped(directory_, clock_);
    last = *scoped.create(context_, tag_, scoped.currentGeneration(context_.peer), digest_);
    EXPECT_TRUE(fs::exists(leaseFile(last)));
  }
  EXPECT_FALSE(fs::exists(leaseFile(last)));
}

TEST_F(RemoteNativePermitTest, DeadlinesTakeTheEarliestBoundAndIssuesAreSerialised) {
  RemoteExecutionContext granted = context_;
  ControlSharedGrant grant;
  grant.expiresAt = kNow + 10;
  granted.sharedGrant = grant;
  EXPECT_EQ(issue(granted).deadline, kNow + 10);
  RemoteExecutionContext brief = context_;
  brief.expiresAt = kNow + 5;
  EXPECT_EQ(issue(brief).deadline, kNow + 5);

  const std::string generation = leases_.currentGeneration(context_.peer);
  Expected<RemoteNativePermit, RemoteError> first = RemoteNativePermit{}, second = RemoteNativePermit{};
  std::thread one([&] { first = leases_.create(context_, tag_, generation, digest_); });
  std::thread two([&] { second = leases_.create(context_, tag_, generation, digest_); });
  one.join();
  two.join();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  EXPECT_TRUE(fs::exists(leaseFile(*first)));
  EXPECT_TRUE(fs::exists(leaseFile(*second)));
}

}  // namespace
}  // namespace tw
