#pragma once

// Display settings changes for one test: the approval frame of
// `PublicationTest`, with a helper that runs as a process of its own, so
// that an execution ends only once the loop has turned until the process
// answered.

#include "dispatcher/testing_publication.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::testing {

class DisplaySettingsTest : public PublicationTest {
 protected:
  // The execution's result once it ended, within 30 s of real time.
  Result settled(QCoro::Task<Result> task) {
    auto result = start(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }, 30'000)) << "the execution did not end";
    return result->has_value() ? std::move(**result) : Result(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  }

  // The display settings operations the model routed to the helper.
  std::vector<std::string> displayOperations() const {
    std::vector<std::string> list;
    for (const auto& [address, request] : routed_) {
      if (request.operation.find("DisplaySettings") != std::string::npos) list.push_back(request.operation);
    }
    return list;
  }
};

}  // namespace tw::testing
