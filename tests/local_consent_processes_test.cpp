#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "tests/consent_peer.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

class LocalConsentProcesses : public EventLoopTest {
 protected:
  std::string directory() const { return dir_.path().toStdString() + "/remote-host/com.vesk.Quorvane"; }
  QTemporaryDir dir_;
};

TEST_F(LocalConsentProcesses, AnOperationOfAnotherProcessHoldsTheDrainOffForFiveSeconds) {
  ConsentPeer holder("operation", directory());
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
