#include "remote/enrolment/flow/remote_external_enrollment_pending.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

using testing::kEnrollmentNow;
using testing::kEnrollmentOrigin;

constexpr double kUptime = 5'000.0;

class RemoteExternalEnrollmentPending : public ::testing::Test {
 protected:
  Expected<std::shared_ptr<Pending>, RemoteError> make(std::optional<std::vector<uint8_t>> nonce = std::nullopt,
                                                        std::optional<double> wallTime = std::nullopt) {
    std::optional<std::span<const uint8_t>> given;
    if (nonce) given = *nonce;
    return Pending::make(host_, kEnrollmentOrigin, pin_, kEnrollmentNow, kUptime, given, wallTime);
  }

  ScopedRemoteDeployment deployment_{std::string(kEnrollmentOrigin)};
  RemoteIdentity host_ = testing::enrollmentHost();
  RemotePin pin_ = testing::pinOf(testing::enrollmentController(), {RemoteCapability::displayRead});
};

TEST_F(RemoteExternalEnrollmentPending, MakesASignedChallengeOrRefusesItsParts) {
  const auto pending = make().value();
  EXPECT_EQ(pending->challenge().hostNonce.size(), 43u);
  EXPECT_EQ(pending->challenge().expiresAt, kEnrollmentNow + 300);
  EXPECT_EQ(pending->deadline(), kUptime + 300);
  EXPECT_NE(make().value()->challenge().hostNonce, pending->challenge().hostNonce);
  // The expiry moves to the monotonic clock from the precise wall time.
  EXPECT_EQ(make(std::nullopt, kEnrollmentNow + 0.25).value()->deadline(), kUptime + 299.75);

  EXPECT_EQ(make(std::vector<uint8_t>(31, 0)).error(), RemoteFailure::protocolError);
  auto noCaps = pin_;
  noCaps.caps.clear();
  EXPECT_EQ(Pending::make(host_, kEnrollmentOrigin, noCaps, kEnrollmentNow, kUptime).error(),
            RemoteFailure::forbidden);
  const auto itself = testing::pinOf(host_, {RemoteCapability::displayRead});
  EXPECT_EQ(Pending::make(host_, kEnrollmentOrigin, itself, kEnrollmentNow, kUptime).error(),
            RemoteFailure::forbidden)
      << "a controller with this Mac's own keys";
  EXPECT_EQ(Pending::make(host_, "https://preview.relay.example", pin_, kEnrollmentNow, kUptime).error(),
            RemoteDeploymentFailure::reconnectionRequired);
}

TEST_F(RemoteExternalEnrollmentPending, TakesOneRequestAttemptOnly) {
  const auto pending = make().value();
  const std::string good = testing::requestFrame(pending->challenge());
  EXPECT_TRUE(pending->requireLive(kEnrollmentNow, kUptime));
  EXPECT_TRUE(pending->consume(good, kEnrollmentNow, kUptime));
  EXPECT_EQ(pending->consume(good, kEnrollmentNow, kUptime).error(), RemoteFailure::expired);
  EXPECT_EQ(pending->requireLive(kEnrollmentNow, kUptime).error(), RemoteFailure::expired);
  // Consumed, it still lasts for the request it took, to its expiry.
  EXPECT_TRUE(pending->requireDeadline(kEnrollmentNow + 299, kUptime + 299));
  EXPECT_EQ(pending->requireDeadline(kEnrollmentNow + 300, kUptime + 299).error(), RemoteFailure::expired);

  // A failed attempt uses the one attempt up as well.
  const auto other = make().value();
  const std::string forged = testing::frameText(testing::requestObject(other->challenge(), {}, testing::identityOf(9, 10)));
  EXPECT_EQ(other->consume(forged, kEnrollmentNow, kUptime).error(), RemoteFailure::forbidden);
  EXPECT_EQ(other->consume(testing::requestFrame(other->challenge()), kEnrollmentNow, kUptime).error(),
            RemoteFailure::expired);

  const auto cancelled = make().value();
  cancelled->cancel();
  EXPECT_EQ(cancelled->requireDeadline(kEnrollmentNow, kUptime).error(), RemoteFailure::expired);
  EXPECT_EQ(cancelled->consume(testing::requestFrame(cancelled->challenge()), kEnrollmentNow, kUptime).error(),
            RemoteFailure::expired);
}

TEST_F(RemoteExternalEnrollmentPending, EndsAtTheEarlierOfItsTwoClocks) {
  const auto pending = make().value();
  // The wall clock set back ten seconds does not keep it alive past the deadline.
  EXPECT_EQ(pending->requireLive(kEnrollmentNow + 290, pending->deadline()).error(), RemoteFailure::expired);
  EXPECT_TRUE(pending->requireLive(kEnrollmentNow + 290, pending->deadline() - 0.001));
  EXPECT_EQ(pending->requireLive(kEnrollmentNow + 300, kUptime).error(), RemoteFailure::expired);
  EXPECT_EQ(pending->consume(testing::requestFrame(pending->challenge()), kEnrollmentNow, pending->deadline()).error(),
            RemoteFailure::expired);
}

TEST_F(RemoteExternalEnrollmentPending, TwoThreadsNeverBothTakeARequest) {
  for (int round = 0; round < 20; ++round) {
    const auto pending = make().value();
    const std::string frame = testing::requestFrame(pending->challenge());
    std::atomic<int> accepted = 0;
    std::atomic<int> refused = 0;
    std::atomic<bool> go = false;
    const auto attempt = [&] {
      while (!go) std::this_thread::yield();
      if (auto request = pending->consume(frame, kEnrollmentNow, kUptime)) {
        ++accepted;
      } else if (request.error() == RemoteFailure::expired) {
        ++refused;
      }
    };
    std::thread first(attempt);
    std::thread second(attempt);
    go = true;
    first.join();
    second.join();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(refused, 1);
  }
}

}  // namespace
}  // namespace tw::RemoteExternalEnrollmentProtocol
