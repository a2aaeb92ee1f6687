#include "remote/native/remote_authority.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/remote_configuration.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr char kAuthorityFile[] = "remote-authority-v1.production";

// The record of the tag vectors: identity (5, 6), enabled, one pin of
// identity (7, 8) with two capabilities and control version 1.
RemoteConfiguration vectorRecord() {
  auto record = testing::configurationOf(5, 6);
  record.enabled = true;
  auto pin = testing::pinOf(testing::identityOf(7, 8), {RemoteCapability::statusRead, RemoteCapability::displayRead});
  pin.controlVersion = 1;
  record.pins.push_back(pin);
  return record;
}

std::string tagText(uint8_t fill) { return RemoteBytes::encode(std::vector<uint8_t>(32, fill)); }

class RemoteAuthorityTest : public ::testing::Test {
 protected:
  fs::path directory() const { return fs::path(temporary_.path().toStdString()) / "remote-host" / "app"; }
  std::string d() const { return directory().string(); }
  fs::path authorityFile() const { return directory() / kAuthorityFile; }
  std::string authorityBytes() const { return testing::fileContents(authorityFile()); }
  size_t temporaryFiles() const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(directory())) {
      if (entry.path().filename().string().starts_with(".authority-")) ++count;
    }
    return count;
  }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  QTemporaryDir temporary_;
};

TEST_F(RemoteAuthorityTest, TagVectors) {
  const auto record = vectorRecord();
  EXPECT_EQ(RemoteAuthority::tag(record).value(), "INe7DD6s5STre3yX67MezdNT55KHqutWlRHJDufaQnA");

  // The transcript's lines: origin, token digest, id, box key, switch,
  // revision, and each pin's keys with its sorted capabilities.
  const auto identity = testing::identityOf(5, 6);
  const auto peer = testing::identityOf(7, 8);
  const std::string pinLine = peer.signKey() + ":" + peer.boxKey() + ":display.read,status.read:controls=1";
  const std::string tokenDigest = RemoteBytes::encode(platform::crypto::sha256(std::string_view()));
  const auto transcript = RemoteBytes::transcript({"https://relay.example", tokenDigest, identity.id(), identity.boxKey(),
                                                   "enabled", "6ba7b810-9dad-41d1-80b4-00c04fd430c8", pinLine});
  EXPECT_EQ(RemoteBytes::encode(platform::crypto::sha256(*transcript)), RemoteAuthority::tag(record).value());

  auto bare = record;
  bare.pins.clear();
  bare.enabled = false;
  EXPECT_EQ(RemoteAuthority::tag(bare).value(), "1sWnWg1HUCH5XSU8LGTyJg1Km_quwshRE7FkU9g63HI");
  const auto bareTranscript = RemoteBytes::transcript({"https://relay.example", tokenDigest, identity.id(),
                                                       identity.boxKey(), "disabled",
                                                       "6ba7b810-9dad-41d1-80b4-00c04fd430c8", ""});
  EXPECT_TRUE(bareTranscript->ends_with("\n\n"));
  EXPECT_EQ(RemoteBytes::encode(platform::crypto::sha256(*bareTranscript)), RemoteAuthority::tag(bare).value());
}

TEST_F(RemoteAuthorityTest, PinOrderKeepsTheTagAndEveryOtherFieldChangesIt) {
  auto record = vectorRecord();
  record.pins.push_back(testing::pinOf(testing::identityOf(9, 10), {RemoteCapability::displayWrite}));
  const auto tag = RemoteAuthority::tag(record).value();
  auto reordered = record;
  std::swap(reordered.pins[0], reordered.pins[1]);
  EXPECT_EQ(RemoteAuthority::tag(reordered).value(), tag);

  std::vector<std::pair<const char*, RemoteConfiguration>> changes;
  auto c = record;
  c.pins[0].caps.insert(RemoteCapability::screenView);
  changes.emplace_back("caps", c);
  c = record;
  c.pins[0].controlVersion.reset();
  changes.emplace_back("controlVersion", c);
  c = record;
  c.enabled = false;
  changes.emplace_back("enabled", c);
  c = record;
  c.revision = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  changes.emplace_back("revision", c);
  c = record;
  c.origin = "https://preview.relay.example";
  changes.emplace_back("origin", c);
  c = record;
  c.nativeToken = "token";
  changes.emplace_back("nativeToken", c);
  for (const auto& [name, changed] : changes) EXPECT_NE(RemoteAuthority::tag(changed).value(), tag) << name;
}

TEST_F(RemoteAuthorityTest, WriteStoresExactlyThePlainTag) {
  const auto tag = RemoteAuthority::tag(vectorRecord()).value();
  ASSERT_TRUE(RemoteAuthority::write(tag, d()));
  EXPECT_EQ(authorityBytes(), tag);
  const auto st = testing::fileStatus(authorityFile());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(temporaryFiles(), 0u);
  EXPECT_TRUE(RemoteAuthority::matches(tag, d()));

  EXPECT_EQ(RemoteAuthority::write("p1." + tagText(1), d()).error(), RemoteFailure::protocolError);
  EXPECT_EQ(RemoteAuthority::write(tag + "\n", d()).error(), RemoteFailure::protocolError);
  EXPECT_EQ(authorityBytes(), tag);
}

TEST_F(RemoteAuthorityTest, ReplaceMovesOnlyFromTheExpectedTag) {
  const std::string pending = "p1." + tagText(2);
  ASSERT_TRUE(RemoteAuthority::write(tagText(1), d()));
  ASSERT_TRUE(RemoteAuthority::replace(tagText(1), pending, d(), nullptr));
  EXPECT_EQ(authorityBytes(), pending);
  EXPECT_FALSE(RemoteAuthority::matches(pending, d()));

  EXPECT_EQ(RemoteAuthority::replace(tagText(1), tagText(3), d(), nullptr).error(), RemoteFailure::conflict);
  EXPECT_EQ(RemoteAuthority::replace("p1." + tagText(4), tagText(3), d(), nullptr).error(), RemoteFailure::conflict);
  EXPECT_EQ(authorityBytes(), pending);

  ASSERT_TRUE(RemoteAuthority::replace(pending, tagText(3), d(), nullptr));
  EXPECT_EQ(authorityBytes(), tagText(3));
  EXPECT_EQ(RemoteAuthority::replace("p1.short", tagText(3), d(), nullptr).error(), RemoteFailure::protocolError);
}

TEST_F(RemoteAuthorityTest, AFailingAdmissionAtAnyOfItsThreeCallsLeavesTheOldTag) {
  ASSERT_TRUE(RemoteAuthority::write(tagText(1), d()));
  for (int failingCall = 1; failingCall <= 3; ++failingCall) {
    int calls = 0;
    const auto result = RemoteAuthority::replace(tagText(1), tagText(2), d(), [&]() -> Expected<void, RemoteError> {
      if (++calls == failingCall) return Unexpected{RemoteError(RemoteFailure::sessionChanged)};
      return {};
    });
    ASSERT_FALSE(result) << failingCall;
    EXPECT_EQ(result.error(), RemoteFailure::sessionChanged) << failingCall;
    EXPECT_EQ(calls, failingCall);
    EXPECT_EQ(authorityBytes(), tagText(1)) << failingCall;
    EXPECT_EQ(temporaryFiles(), 0u) << failingCall;
  }
  int calls = 0;
  ASSERT_TRUE(RemoteAuthority::replace(tagText(1), tagText(2), d(), [&]() -> Expected<void, RemoteError> {
    ++calls;
    return {};
  }));
  EXPECT_EQ(calls, 3);
}

TEST_F(RemoteAuthorityTest, AHeldWriteLockIsBusyAtOnce) {
  ASSERT_TRUE(RemoteAuthority::write(tagText(1), d()));
  // flock belongs to the open file, so a second open of the lock file holds
  // it against this process's writer as another process would.
  const platform::UniqueFd holder(::open((directory() / "remote-authority-write.lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(holder);
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RemoteAuthority::write(tagText(2), d()).error(), RemoteFailure::busy);
  EXPECT_EQ(RemoteAuthority::replace(tagText(1), tagText(2), d(), nullptr).error(), RemoteFailure::busy);
  EXPECT_EQ(authorityBytes(), tagText(1));
}

TEST_F(RemoteAuthorityTest, ALockFileThatIsNotAnEmptyPrivateFileIsStorage) {
  const fs::path lock = directory() / "remote-authority-write.lock";
  fs::create_directories(directory());
  std::ofstream(lock) << "x";
  ::chmod(lock.c_str(), 0600);
  EXPECT_EQ(RemoteAuthority::write(tagText(1), d()).error(), RemoteFailure::storage);

  fs::remove(lock);
  std::ofstream(directory() / "target") << "";
  fs::create_symlink(directory() / "target", lock);
  EXPECT_EQ(RemoteAuthority::write(tagText(1), d()).error(), RemoteFailure::storage);
  EXPECT_FALSE(fs::exists(authorityFile()));
}

TEST_F(RemoteAuthorityTest, WithoutADeploymentNothingIsTouched) {
  const ScopedRemoteDeployment none(std::nullopt);
  EXPECT_EQ(RemoteAuthority::write(tagText(1), d()).error(), RemoteDeploymentFailure::untrustedBuild);
  EXPECT_FALSE(fs::exists(directory()));
  EXPECT_FALSE(RemoteAuthority::matches(tagText(1), d()));
}

TEST_F(RemoteAuthorityTest, MatchesOnlyTheExactTokenOfTheFileInForce) {
  const std::string tag = tagText(7);
  fs::create_directories(directory());
  std::ofstream(authorityFile()) << tag << "\n";
  ::chmod(authorityFile().c_str(), 0600);
  EXPECT_FALSE(RemoteAuthority::matches(tag, d())) << "a trailing line feed";

  const std::string local = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  fs::create_directories(directory() / "local-authorities");
  const fs::path token = directory() / "local-authorities" / local;
  std::ofstream(token) << tag;
  ::chmod(token.c_str(), 0600);
  EXPECT_TRUE(RemoteAuthority::matches(tag, d(), local));
  EXPECT_FALSE(RemoteAuthority::matches(tagText(8), d(), local));
  // An upper-case id is refused even when a file of that name holds the token.
  const std::string upper = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427";
  fs::copy_file(token, directory() / "local-authorities" / upper);
  EXPECT_FALSE(RemoteAuthority::matches(tag, d(), upper));
}

}  // namespace
}  // namespace tw
