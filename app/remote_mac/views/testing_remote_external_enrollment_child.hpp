#pragma once

// Test code only: the enrolment child as the external enrolment model sees
// it, answering when the test tells it, and the frames it would answer with.

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/remote_mac/views/remote_external_enrollment_presentation.hpp"
#include "base/byte_span.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_request.hpp"
#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"

namespace tw::testing {

// A reply handed over when the test chooses; the awaiting step resumes then.
template <class T>
class Answer {
 public:
  void give(T value) {
    value_ = std::move(value);
    if (auto waiting = std::exchange(waiting_, {})) waiting.resume();
  }
  bool awaited() const { return static_cast<bool>(waiting_); }

  struct Awaiter {
    std::shared_ptr<Answer> answer;
    bool await_ready() const { return answer->value_.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) { answer->waiting_ = waiting; }
    T await_resume() { return std::move(*answer->value_); }
  };

 private:
  std::optional<T> value_;
  std::coroutine_handle<> waiting_;
};

// The session: it records the requests and how often it was cancelled.
class FakeEnrollmentSession final : public RemoteExternalEnrollmentPresentation::Session {
 public:
  using Sealed = Answer<Expected<std::string, RemoteError>>;
  QCoro::Task<Expected<std::string, RemoteError>> submit(std::string request,
                                                         platform::CancellationToken cancellation) override {
    (void)cancellation;
    requests.push_back(request);
    Sealed::Awaiter waiting{sealed};
    auto reply = co_await waiting;
    co_return reply;
  }
  void cancel() override { ++cancels; }

  std::vector<std::string> requests;
  int cancels = 0;
  std::shared_ptr<Sealed> sealed = std::make_shared<Sealed>();
};

// The child's start: the begin frames it was given, its termination
// handler, and the answer it gives once told.
struct FakeEnrollmentChild {
  using Presentation = RemoteExternalEnrollmentPresentation;
  using Started = Answer<Expected<Presentation::Started, RemoteError>>;

  std::vector<std::string> begins;
  std::function<void()> termination;
  std::shared_ptr<Started> started = std::make_shared<Started>();
  std::shared_ptr<FakeEnrollmentSession> session = std::make_shared<FakeEnrollmentSession>();

  Presentation::Services services(const platform::Clock& clock) {
    Presentation::Services services;
    services.clock = &clock;
    services.start = [this](std::string begin, std::function<void()> onTermination,
                            platform::CancellationToken) -> QCoro::Task<Expected<Presentation::Started, RemoteError>> {
      begins.push_back(begin);
      termination = std::move(onTermination);
      Started::Awaiter waiting{started};
      auto reply = co_await waiting;
      co_return reply;
    };
    return services;
  }

  // A step still waiting ends with a failure, so that no coroutine is left
  // suspended for good.
  ~FakeEnrollmentChild() { release(); }
  void release() {
    if (started->awaited()) started->give(Unexpected{RemoteError(RemoteFailure::offline)});
    if (session->sealed->awaited()) session->sealed->give(Unexpected{RemoteError(RemoteFailure::offline)});
  }

  // A new child for the next attempt; the old one's waits end.
  void renew() {
    release();
    started = std::make_shared<Started>();
    session = std::make_shared<FakeEnrollmentSession>();
  }

  void answer(const RemoteExternalEnrollmentProtocol::Challenge& challenge) {
    started->give(Presentation::Started{session, challenge.line().value()});
  }
};

inline std::string enrollmentControllerCard() {
  return RemotePairingCard::make(enrollmentController(), "controller").value().toJson().dump();
}

// This Mac's challenge to the controller, made `age` seconds before
// kEnrollmentNow.
inline RemoteExternalEnrollmentProtocol::Challenge enrollmentChallenge(int64_t age = 0) {
  return RemoteExternalEnrollmentProtocol::Pending::make(enrollmentHost(), kEnrollmentOrigin,
                                                         pinOf(enrollmentController(), {RemoteCapability::statusRead}),
                                                         kEnrollmentNow - age, 0.0, std::vector<uint8_t>(32, 0))
      .value()
      ->challenge();
}

// The sealed frame this Mac's child gives for `requestText`.
inline std::string enrollmentSealed(const RemoteExternalEnrollmentProtocol::Challenge& challenge,
                                    const std::string& requestText) {
  const auto request = RemoteExternalEnrollmentProtocol::parseRequest(requestText, challenge, kEnrollmentNow).value();
  const std::string response = delegateResponse(request.expiresAt);
  return request.seal(byteSpan(response), enrollmentHost().agreement()).value();
}

}  // namespace tw::testing
