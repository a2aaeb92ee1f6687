#pragma once

// Dispatchers whose helper answers every read through the model with one
// reply the test chooses, keeping each request as it arrived, and which
// count every write of the owner's busy flag.

#include <QObject>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/testing_dispatcher.hpp"

namespace tw::testing {

class HelperReadTest : public DispatcherTest {
 protected:
  void SetUp() override {
    DispatcherTest::SetUp();
    answers_[""] = [this](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      asked_.push_back(std::move(request));
      co_return reply_;
    };
    QObject::connect(model_.get(), &QuorvaneModel::busyChanged, [this] { ++busyWrites_; });
  }

  // The one request the helper was asked, as the model's routing sent it
  // less the protocol version it stamps on every request.
  json::Json askedOnce() const {
    EXPECT_EQ(asked_.size(), 1u);
    if (asked_.empty()) return nullptr;
    json::Json sent = asked_[0].toJson();
    sent.erase("protocolVersion");
    return sent;
  }

  RPCResponse reply_{.ok = true};
  std::vector<RPCRequest> asked_;
  int busyWrites_ = 0;
};

}  // namespace tw::testing
