#include "remote/permits/remote_local_consent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/uuid_text.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RemoteLocalConsentTest : public testing::EventLoopTest {
 protected:
  std::string directory() const { return dir_.path().toStdString() + "/remote-host/com.vesk.Quorvane"; }
  fs::path file(std::string_view name) const { return fs::path(directory()) / name; }

  Expected<std::unique_ptr<RemoteLocalConsent>, RemoteError> startConsent() {
    return RemoteLocalConsent::start(directory(), [this] { return console_; });
  }

  RemoteConsoleScope console_{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked,
                              "AAAAAQ.100007", 100007, false};
  QTemporaryDir dir_;
};

TEST_F(RemoteLocalConsentTest, EachConsentReplacesTheGenerationAndExcludesAnother) {
  const mode_t previous = ::umask(0);
  auto first = startConsent();
  ::umask(previous);
  ASSERT_TRUE(first) << first.error();
  const auto generation = RemoteLocalConsent::generation(directory());
  ASSERT_TRUE(generation);
  EXPECT_TRUE(isUuidText(*generation, UuidCase::upper)) << *generation;
  EXPECT_EQ(testing::fileStatus(file(RemoteLocalConsent::generationName)).st_mode & 07777, 0600u);
  EXPECT_EQ(testing::fileStatus(directory()).st_mode & 07777, 0700u);
  EXPECT_TRUE(RemoteLocalConsent::active(directory()));

  const auto second = startConsent();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), RemoteFailure::busy);
  EXPECT_EQ(RemoteLocalConsent::generation(directory()), generation);

  // Finishing twice, or letting a consent go unfinished, releases it once.
  (*first)->finish();
  (*first)->finish();
  EXPECT_FALSE(RemoteLocalConsent::active(directory()));
  {
    auto third = startConsent();
    ASSERT_TRUE(third) << third.error();
    EXPECT_NE(RemoteLocalConsent::generation(directory()), generation);
  }
  EXPECT_FALSE(RemoteLocalConsent::active(directory()));
  EXPECT_TRUE(RemoteLocalConsent::Operation::admit(directory()));
}

TEST_F(RemoteLocalConsentTest, AFailedStartLeavesNoLockHeld) {
  console_.state = RemoteConsoleScope::State::locked;
  auto locked = startConsent();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), RemoteFailure::authenticationRequired);
  EXPECT_FALSE(RemoteLocalConsent::active(directory()));

  // A generation that cannot be put in place fails after both locks were taken.
  console_.state = RemoteConsoleScope::State::unlocked;
  fs::create_directories(file(RemoteLocalConsent::generationName) / "blocker");
  auto unwritable = startConsent();
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), RemoteFailure::storage);
  EXPECT_FALSE(RemoteLocalConsent::active(directory()));
  EXPECT_TRUE(RemoteLocalConsent::Operation::admit(directory()));
}

TEST_F(RemoteLocalConsentTest, ActiveCountsEveryDoubtAsARunningConsent) {
  fs::create_directories(directory());
  const fs::path lock = file(RemoteLocalConsent::consentLockName);
  const auto plainFile = [&](mode_t mode, std::string_view content) {
    fs::remove_all(lock);
    std::ofstream(lock) << content;
    ::chmod(lock.c_str(), mode);
  };
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a directory", [&] { fs::create_directories(lock); }},
      {"mode 0644", [&] { plainFile(0644, ""); }},
      {"two links",
       [&] {
         plainFile(0600, "");
         fs::create_hard_link(lock, file("second-link"));
       }},
      {"a non-zero size", [&] { plainFile(0600, "x"); }},
  };
  EXPECT_FALSE(RemoteLocalConsent::active(directory())) << "no lock file";
  for (const auto& [name, make] : cases) {
    fs::remove(file("second-link"));
    make();
    EXPECT_TRUE(RemoteLocalConsent::active(directory())) << name;
    EXPECT_FALSE(RemoteLocalConsent::Operation::admit(directory())) << name;
  }
  plainFile(0600, "");
  fs::remove(file("second-link"));
  EXPECT_FALSE(RemoteLocalConsent::active(directory())) << "an empty private file nobody holds";
}

TEST_F(RemoteLocalConsentTest, GenerationReadsOnlyAPrivateUuidOfExactlyThirtySixBytes) {
  fs::create_directories(directory());
  const std::string uuid = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
  const std::tuple<const char*, std::string, mode_t, bool> cases[] = {
      {"a UUID", uuid, 0600, true},
      {"35 bytes", uuid.substr(1), 0600, false},
      {"37 bytes", uuid + "\n", 0600, false},
      {"group-readable", uuid, 0640, false},
      {"not a UUID", std::string(36, 'A'), 0600, false},
  };
  for (const auto& [name, content, mode, readable] : cases) {
    const fs::path path = file(RemoteLocalConsent::generationName);
    fs::remove(path);
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    EXPECT_EQ(RemoteLocalConsent::generation(directory()).has_value(), readable) << name;
  }
}

TEST_F(RemoteLocalConsentTest, DrainWaitsForRunningOperationsWhileTheConsoleStaysTheSame) {
  // Nothing running: the first attempt succeeds, before any sleep.
  {
    auto consent = startConsent();
    ASSERT_TRUE(consent);
    auto drained = start((*consent)->drain(5s, clock_));
    drain();
    ASSERT_TRUE(*drained);
    EXPECT_TRUE(**drained);
  }

  auto operation = RemoteLocalConsent::Operation::admit(directory());
  ASSERT_TRUE(operation);
  auto consent = startConsent();
  ASSERT_TRUE(consent);
  EXPECT_FALSE(RemoteLocalConsent::Operation::admit(directory())) << "a consent runs";

  // The console locks during the drain: the next poll ends it.
  auto drained = start((*consent)->drain(5s, clock_));
  advance(20ms);
  EXPECT_FALSE(*drained);
  console_.state = RemoteConsoleScope::State::locked;
  advance(20ms);
  ASSERT_TRUE(*drained);
  ASSERT_FALSE(**drained);
  EXPECT_EQ((**drained).error(), RemoteFailure::authenticationRequired);

  // A cancelled drain ends with the cancellation.
  console_.state = RemoteConsoleScope::State::unlocked;
  platform::TaskContext task;
  auto cancelled = start((*consent)->drain(5s, clock_, task));
  drain();
  task.cancellation.cancel();
  drain();
  ASSERT_TRUE(*cancelled);
  ASSERT_FALSE(**cancelled);
  EXPECT_EQ((**cancelled).error(), RemoteError(RemoteError::Cancelled{}));
}

}  // namespace
}  // namespace tw
