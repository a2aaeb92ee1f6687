#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QTemporaryDir>

#include "platform/pipe.hpp"
#include "platform/spawn.hpp"
#include "platform/testing_build_paths.hpp"
#include "platform/testing_event_loop.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "tests/first_line.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

// A process of this user that holds one GUI operation until its input ends.
class OperationHolder {
 public:
  explicit OperationHolder(const std::string& directory) {
    auto input = platform::makePipe();
    auto output = platform::makePipe();
    if (!input || !output) return;
    const auto pid = platform::spawnProgram((buildDirectory() / "tw_consent_peer").string(),
                                            {"operation", directory}, std::nullopt,
                                            {input->read.get(), output->write.get(), -1});
    if (!pid) return;
    pid_ = *pid;
    input_ = std::move(input->write);
    output->write.reset();
    answer_ = firstLineFrom(output->read.get());
  }
  ~OperationHolder() { release(); }

  const std::string& answer() const { return answer_; }
  // Ends the operation: the holder exits once its input ends.
  void release() {
    input_.reset();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd input_;
  std::string answer_;
};

class LocalConsentProcesses : public EventLoopTest {
 protected:
  std::string directory() const { return dir_.path().toStdString() + "/remote-host/com.vesk.Quorvane"; }
  QTemporaryDir dir_;
};

TEST_F(LocalConsentProcesses, AnOperationOfAnotherProcessHoldsTheDrainOffForFiveSeconds) {
  OperationHolder holder(directory());
  ASSERT_EQ(holder.answer(), "held");

  const RemoteConsoleScope console{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked,
                                   "AAAAAQ.100007", 100007, false};
  auto consent = RemoteLocalConsent::start(directory(), [&] { return console; });
  ASSERT_TRUE(consent) << consent.error();
  auto drained = start((*consent)->drain(RemoteLocalConsent::defaultDrainMaximum, clock_));
  drain();
  for (int poll = 1; poll < 250; ++poll) advance(20ms);
  EXPECT_FALSE(*drained) << "still waiting at 4.98 s";
  advance(20ms);
  ASSERT_TRUE(*drained);
  ASSERT_FALSE(**drained);
  EXPECT_EQ((**drained).error(), RemoteFailure::busy);

  // The consent still runs: no operation is admitted until it finishes,
  // even once the other process has let its own go.
  holder.release();
  EXPECT_FALSE(RemoteLocalConsent::Operation::admit(directory()));
  (*consent)->finish();
  EXPECT_TRUE(RemoteLocalConsent::Operation::admit(directory()));
}

}  // namespace
}  // namespace tw::testing
