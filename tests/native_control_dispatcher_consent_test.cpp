#include <gtest/gtest.h>

#include "dispatcher/testing_dispatcher.hpp"
#include "tests/consent_peer.hpp"

namespace tw::testing {
namespace {

using DispatcherConsentProcesses = DispatcherTest;

// Another process's consent session keeps every execution out, and takes
// nothing of the dispatcher's with it when it ends.
TEST_F(DispatcherConsentProcesses, AConsentOfAnotherProcessRefusesExecutionsUntilItEnds) {
  auto dispatcher = this->dispatcher();
  ConsentPeer consent("consent", directory_.string());
  ASSERT_EQ(consent.answer(), "held");

  exits_.clear();
  const Result refused = run(dispatcher->execute(command(), context()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RemoteFailure::busy);
  EXPECT_EQ(exits_, std::vector<std::string>{"arbiter"});
  EXPECT_FALSE(ControlExecutionArbiter::current());
  EXPECT_EQ(dispatcher->pending(), 0);

  consent.release();
  // The consent wrote a generation of its own: the context of a new
  // execution is bound to it.
  generation_ = RemoteLocalConsent::generation(directory_.string());
  const Result admitted = run(dispatcher->execute(command(), context()));
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_EQ(RemoteJSON::Value(*admitted).dump(), R"({"online":true})");
}

}  // namespace
}  // namespace tw::testing
