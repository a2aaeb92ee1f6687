#include "remote/shared/remote_shared_authority_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/shared/remote_shared_canonical.hpp"

namespace tw {
namespace shared_store_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kHost = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU";
constexpr const char* kDevice = "BgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgY";
constexpr const char* kGeneration = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kLaterGeneration = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
constexpr const char* kNativeKey = "TX8abBp8VEdUis6ykFVypkWdaOUdJlIe75c0v7yZAu4";
constexpr int64_t kNow = 1'800'000'000;

std::string idOfFill(uint8_t first, uint8_t second = 0) {
  std::vector<uint8_t> bytes(32, 6);
  bytes[0] = first;
  bytes[1] = second;
  return RemoteBytes::encode(bytes);
}

std::string newApprovalId() { return platform::crypto::newUuid(platform::crypto::LetterCase::lower); }

// A marker that reads display names for one controller; delegated ("a1")
// markers end at `expiresAt`, which native ones may too.
RemoteSharedAuthorityMarker markerFor(std::string approvalId, std::string device = kDevice,
                                      std::string kind = "native", std::string generation = kGeneration,
                                      std::optional<int64_t> expiresAt = std::nullopt, std::string host = kHost) {
  RemoteSharedAuthorityMarker marker;
  auto& scope = marker.scope;
  scope.approvalId = std::move(approvalId);
  scope.sid = {std::move(kind), std::move(host), std::move(device), std::move(generation), std::nullopt};
  scope.caps = {"settings.read"};
  scope.installation = "com.vesk.Quorvane";
  scope.userID = 501;
  scope.consoleSessionID = "session-1";
  scope.storage = "/Users/a/Library/Quorvane";
  scope.profileName = "Desk";
  scope.actions = {"displayNames"};
  scope.reads = {"names"};
  scope.screens = {"d1/11111111-2222-4333-8444-555555555555"};
  scope.expiresAt = expiresAt;
  if (scope.sid.kind == "a1") {
    scope.sid.issuanceId = idOfFill(8);
    if (!scope.expiresAt) scope.expiresAt = kNow + 3600;
    marker.issuance = RemoteSharedIssuanceRecord{1, scope.sid, scope.caps, *scope.expiresAt, scope.approvalId};
  }
  return marker;
}

std::string canonical(const RemoteSharedAuthorityMarker& marker) {
  return RemoteSharedCanonical::encode(marker.toJson()).value();
}

std::string code(const Expected<void, RemoteError>& result) {
  return result ? "passes" : std::string(result.error().code());
}
template <class T>
std::string code(const Expected<T, RemoteError>& result) {
  return result ? "passes" : std::string(result.error().code());
}

class SharedAuthorityStoreTest : public ::testing::Test {
 protected:
  std::string directory() const { return temporary_.path().toStdString() + "/remote-host/app"; }
  fs::path folder() const { return fs::path(directory()) / "shared-authority"; }
  fs::path markerFile(const std::string& approvalId) const { return folder() / (approvalId + ".json"); }
  std::string indexBytes() const { return testing::fileContents(folder() / "index.json"); }

  RemoteKeychain::LockWait steppedWait() {
    return {&clock_, [this](std::chrono::nanoseconds step) { clock_.advance(step); }};
  }
  RemoteSharedAuthorityStore store() { return RemoteSharedAuthorityStore(directory(), steppedWait()); }

  // Writes a private file into the folder as the store would find it.
  void plant(const std::string& name, const std::string& bytes) const {
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path path = folder() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  void plantIndex(const std::map<std::string, std::string>& active) const {
    json::Json value = json::Json::object();
    json::put(value, "active", active);
    json::put(value, "v", 1);
    plant("index.json", RemoteSharedCanonical::encode(value).value());
  }

  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::ManualClock clock_{std::chrono::seconds(kNow), 1000s};
  QTemporaryDir temporary_;
};

TEST_F(SharedAuthorityStoreTest, AFirstPublicationLaysOutThePrivateFolder) {
  const std::string approvalId = newApprovalId();
  const auto marker = markerFor(approvalId);
  ASSERT_TRUE(store().publish(marker, nullptr));

  EXPECT_EQ(testing::fileStatus(folder()).st_mode & 07777, 0700u);
  const auto lock = testing::fileStatus(folder() / ".lock");
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  EXPECT_EQ(lock.st_size, 0);
  EXPECT_EQ(testing::fileStatus(markerFile(approvalId)).st_mode & 07777, 0600u);
  EXPECT_EQ(testing::fileContents(markerFile(approvalId)), canonical(marker));
  EXPECT_EQ(indexBytes(), std::string(R"({"active":{")") + kNativeKey + R"(":")" + approvalId + R"("},"v":1})");
  EXPECT_EQ(folderNames(), (std::vector<std::string>{".lock", approvalId + ".json", "index.json"}));

  const auto found = store().evidence(marker.scope.sid).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->marker, marker);
  EXPECT_EQ(found->digest, RemoteBytes::encode(platform::crypto::sha256(canonical(marker))));
  EXPECT_TRUE(store().isCurrent(*found).value());
}

TEST_F(SharedAuthorityStoreTest, AFolderOrLockFileThatIsNotPrivateIsStorage) {
  const auto marker = markerFor(newApprovalId());
  ASSERT_TRUE(store().publish(marker, nullptr));
  const auto everyOperation = [&] {
    return std::vector<std::string>{code(store().publish(markerFor(newApprovalId()), nullptr)),
                                    code(store().evidence(marker.scope.sid)), code(store().revoke(marker.scope.sid)),
                                    code(store().retireAll())};
  };
  const std::vector<std::string> storage(4, "storage");

  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  EXPECT_EQ(everyOperation(), storage) << "0755";
  fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);

  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder().c_str(), 1, 1), 0);
    EXPECT_EQ(everyOperation(), storage) << "another owner";
    ASSERT_EQ(::chown(folder().c_str(), 0, 0), 0);
  }

  // A lock file that fails its check stops a writer before the lock is
  // tried, so the admission never runs.
  const fs::path lock = folder() / ".lock";
  const std::pair<const char*, std::function<void()>> badLocks[] = {
      {"not empty", [&] { std::ofstream(lock) << "x"; }},
      {"two links", [&] { fs::create_hard_link(lock, folder() / "second"); }},
      {"mode 0644",
       [&] {
         fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read,
                         fs::perm_options::replace);
       }},
  };
  for (const auto& [name, spoil] : badLocks) {
    spoil();
    int admissions = 0;
    const auto admission = [&]() -> Expected<void, RemoteError> {
      ++admissions;
      return {};
    };
    EXPECT_EQ(code(store().publish(markerFor(newApprovalId()), admission)), "storage") << name;
    EXPECT_EQ(code(store().revoke(marker.scope.sid)), "storage") << name;
    EXPECT_EQ(admissions, 0) << name;
    fs::remove(folder() / "second");
    fs::remove(lock);
    std::ofstream{lock};
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  EXPECT_TRUE(store().publish(markerFor(newApprovalId()), nullptr));
}

// Another process holds the writers' lock until it is told to go.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& lock) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(lock.c_str(), O_RDWR);
      char byte = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    held_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

TEST_F(SharedAuthorityStoreTest, ALockHeldElsewhereIsBusyAfterFiveSecondsOfUptime) {
  ASSERT_TRUE(store().publish(markerFor(newApprovalId()), nullptr));
  const LockHolder holder(folder() / ".lock");
  ASSERT_TRUE(holder.held());

  int admissions = 0;
  std::vector<std::chrono::nanoseconds> admittedAt;
  const auto counting = [&]() -> Expected<void, RemoteError> {
    admittedAt.push_back(clock_.uptime());
    return {};
  };
  const auto started = clock_.uptime();
  EXPECT_EQ(code(store().publish(markerFor(newApprovalId()), counting)), "busy");
  EXPECT_GE(clock_.uptime() - started, 5s);
  EXPECT_LE(clock_.uptime() - started, 5010ms);
  ASSERT_GE(admittedAt.size(), 499u);
  EXPECT_LE(admittedAt.size(), 501u);
  EXPECT_EQ(admittedAt[1] - admittedAt[0], 10ms);

  const auto refusing = [&]() -> Expected<void, RemoteError> {
    ++admissions;
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  };
  const auto refusedAt = clock_.uptime();
  EXPECT_EQ(code(store().publish(markerFor(newApprovalId()), refusing)), "forbidden");
  EXPECT_EQ(admissions, 1);
  EXPECT_EQ(clock_.uptime(), refusedAt);
}

TEST_F(SharedAuthorityStoreTest, AnApprovalIdIsPublishedOnce) {
  const std::string approvalId = newApprovalId();
  ASSERT_TRUE(store().publish(markerFor(approvalId), nullptr));
  const std::string markerBefore = testing::fileContents(markerFile(approvalId));
  const std::string indexBefore = indexBytes();

  EXPECT_EQ(code(store().publish(markerFor(approvalId, idOfFill(9)), nullptr)), "conflict");
  EXPECT_EQ(testing::fileContents(markerFile(approvalId)), markerBefore);
  EXPECT_EQ(indexBytes(), indexBefore);
}

TEST_F(SharedAuthorityStoreTest, APublicationRetiresWhatItSupersedes) {
  struct Case {
    const char* name;
    RemoteSharedAuthorityMarker earlier;
    bool stays;
  };
  const Case cases[] = {
      {"earlier pair generation", markerFor(newApprovalId(), idOfFill(1)), false},
      {"another host", markerFor(newApprovalId(), idOfFill(2), "native", kLaterGeneration, std::nullopt, idOfFill(3)),
       false},
      {"same device, other kind", markerFor(newApprovalId(), kDevice, "a1", kLaterGeneration), true},
      {"same device and kind", markerFor(newApprovalId(), kDevice, "native", kLaterGeneration), false},
      {"other device, expiring this second", markerFor(newApprovalId(), idOfFill(4), "native", kLaterGeneration, kNow),
       false},
      {"other device, expiring next second",
       markerFor(newApprovalId(), idOfFill(5), "native", kLaterGeneration, kNow + 1), true},
  };
  std::map<std::string, std::string> active;
  for (const auto& c : cases) {
    plant(c.earlier.scope.approvalId + ".json", canonical(c.earlier));
    active[c.earlier.scope.sid.key().value()] = c.earlier.scope.approvalId;
  }
  plantIndex(active);

  const auto marker = markerFor(newApprovalId(), kDevice, "native", kLaterGeneration);
  ASSERT_TRUE(store().publish(marker, nullptr));
  const auto index = json::parse(indexBytes()).value();
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(markerFile(c.earlier.scope.approvalId)), c.stays) << c.name;
    const std::string key = c.earlier.scope.sid.key().value();
    const bool named = index["active"].contains(key) && index["active"][key] == c.earlier.scope.approvalId;
    EXPECT_EQ(named, c.stays) << c.name;
  }
  EXPECT_EQ(index["active"][marker.scope.sid.key().value()], marker.scope.approvalId);
  EXPECT_EQ(index["active"].size(), 3u);
}

TEST_F(SharedAuthorityStoreTest, AnIndexPastTwoHundredFiftySixMembersIsLimited) {
  std::map<std::string, std::string> active;
  for (int i = 0; i < 256; ++i) {
    const auto other = markerFor(newApprovalId(), idOfFill(10 + i / 200, static_cast<uint8_t>(i)));
    plant(other.scope.approvalId + ".json", canonical(other));
    active[other.scope.sid.key().value()] = other.scope.approvalId;
  }
  plantIndex(active);
  const std::string indexBefore = indexBytes();

  const auto marker = markerFor(newApprovalId());
  EXPECT_EQ(code(store().publish(marker, nullptr)), "limited");
  EXPECT_FALSE(fs::exists(markerFile(marker.scope.approvalId)));
  EXPECT_EQ(indexBytes(), indexBefore);

  // One member fewer leaves room, and the full index reads back.
  fs::remove(markerFile(active.begin()->second));
  ASSERT_TRUE(store().publish(marker, nullptr));
  EXPECT_EQ(json::parse(indexBytes()).value()["active"].size(), 256u);
  EXPECT_TRUE(store().evidence(marker.scope.sid).value());
}

TEST_F(SharedAuthorityStoreTest, AFailedAdmissionBeforeTheIndexWriteTakesTheNewMarkerBack) {
  const auto first = markerFor(newApprovalId(), idOfFill(1));
  ASSERT_TRUE(store().publish(first, nullptr));
  const std::string indexBefore = indexBytes();

  // The admission runs once the lock is taken, before the marker is
  // written, before it is moved into place, before the index is made and
  // before that is moved into place: the last two are refused here.
  for (const int refusedCall : {4, 5}) {
    int calls = 0;
    const auto admission = [&]() -> Expected<void, RemoteError> {
      if (++calls == refusedCall) return Unexpected{RemoteError(RemoteFailure::forbidden)};
      return {};
    };
    const auto marker = markerFor(newApprovalId());
    EXPECT_EQ(code(store().publish(marker, admission)), "forbidden") << refusedCall;
    EXPECT_EQ(calls, refusedCall);
    EXPECT_FALSE(fs::exists(markerFile(marker.scope.approvalId))) << refusedCall;
    EXPECT_EQ(indexBytes(), indexBefore) << refusedCall;
  }
  EXPECT_EQ(folderNames(), (std::vector<std::string>{".lock", first.scope.approvalId + ".json", "index.json"}));
}

TEST_F(SharedAuthorityStoreTest, AMalformedIndexFailsEveryReaderButRetirement) {
  const std::string approvalId = newApprovalId();
  const auto marker = markerFor(approvalId);
  const std::string shortKey = "BgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBg";  // 31 bytes
  const std::pair<std::string, const char*> cases[] = {
      {R"({"active":{},"v":2})", "storage"},
      {R"({"active":{},"extra":1,"v":1})", "protocolError"},
      {R"({"active":{")" + shortKey + R"(":")" + approvalId + R"("},"v":1})", "protocolError"},
  };
  for (const auto& [bytes, expected] : cases) {
    plant(approvalId + ".json", canonical(marker));
    plant("index.json", bytes);
    plant(".pending-" + newApprovalId(), "partial");
    EXPECT_EQ(code(store().publish(markerFor(newApprovalId()), nullptr)), expected) << bytes;
    EXPECT_EQ(code(store().revoke(marker.scope.sid)), expected) << bytes;
    EXPECT_EQ(code(store().evidence(marker.scope.sid)), expected) << bytes;

    ASSERT_TRUE(store().retireAll()) << bytes;
    for (const auto& name : folderNames()) {
      EXPECT_TRUE(name == ".lock" || name.starts_with(".pending-")) << name;
    }
    EXPECT_TRUE(fs::exists(folder() / ".lock"));
  }
}

TEST_F(SharedAuthorityStoreTest, AMarkerFileOfTheWrongShapeIsStorage) {
  const std::string approvalId = newApprovalId();
  const auto marker = markerFor(approvalId);
  plantIndex({{kNativeKey, approvalId}});
  auto scopeExtra = marker.toJson();
  scopeExtra["scope"]["comment"] = "x";
  auto sidShort = marker.toJson();
  sidShort["scope"]["sid"].erase("pairGeneration");
  auto nullWork = marker.toJson();
  nullWork["scope"]["workIdentity"] = nullptr;
  for (const auto& [name, bytes] : {std::pair{"extra scope member", scopeExtra}, std::pair{"three sid members", sidShort},
                                    std::pair{"null work identity", nullWork}}) {
    plant(approvalId + ".json", RemoteSharedCanonical::encode(bytes).value());
    EXPECT_EQ(code(store().evidence(marker.scope.sid)), "storage") << name;
  }
}

TEST_F(SharedAuthorityStoreTest, AMarkerThatSpeaksForAnotherSelectorIsNoEvidence) {
  const std::string approvalId = newApprovalId();
  const auto marker = markerFor(approvalId);
  const auto renamed = markerFor(newApprovalId());
  const auto otherDevice = markerFor(approvalId, idOfFill(1));
  for (const auto* stored : {&renamed, &otherDevice}) {
    plantIndex({{kNativeKey, approvalId}});
    plant(approvalId + ".json", canonical(*stored));
    const auto found = store().evidence(marker.scope.sid);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
  }
}

TEST_F(SharedAuthorityStoreTest, EvidenceLastsUntilItsSelectorIsPublishedAgainOrRevoked) {
  const auto first = markerFor(newApprovalId());
  ASSERT_TRUE(store().publish(first, nullptr));
  const auto earlier = store().evidence(first.scope.sid).value().value();
  const auto second = markerFor(newApprovalId());
  ASSERT_TRUE(store().publish(second, nullptr));
  EXPECT_FALSE(store().isCurrent(earlier).value());
  EXPECT_FALSE(fs::exists(markerFile(first.scope.approvalId)));
  const auto later = store().evidence(second.scope.sid).value().value();
  EXPECT_TRUE(store().isCurrent(later).value());

  // Revoking a selector the index lacks writes nothing.
  const auto indexBefore = testing::fileStatus(folder() / "index.json");
  ASSERT_TRUE(store().revoke(markerFor(newApprovalId(), idOfFill(1)).scope.sid));
  EXPECT_TRUE(testing::untouched(indexBefore, testing::fileStatus(folder() / "index.json")));

  ASSERT_TRUE(store().revoke(second.scope.sid));
  EXPECT_FALSE(fs::exists(markerFile(second.scope.approvalId)));
  EXPECT_EQ(indexBytes(), R"({"active":{},"v":1})");
  EXPECT_FALSE(store().isCurrent(later).value());
}

TEST_F(SharedAuthorityStoreTest, RetirementWithoutTheFolderCreatesNothing) {
  ASSERT_TRUE(store().retireAll());
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(store().evidence(markerFor(newApprovalId()).scope.sid).value());
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace shared_store_test
}  // namespace tw
