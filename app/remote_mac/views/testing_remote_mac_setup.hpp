#pragma once

// Test code only: the setup children and the sign-in as the remote setup
// sheet sees them, answering as scripted, and the cards they exchange.

#include <qcoro/qcorotask.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/task_handle.hpp"
#include "app/remote_mac/views/remote_mac_setup_model.hpp"
#include "base/expected.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/testing_remote_identities.hpp"

namespace tw::testing {

// The launcher: every run recorded with its mode and input; outputs
// scripted per mode (none left: a failed child); a mode with a gate waits
// until the gate is finished. It must outlive the runs it answers.
class ScriptedRemoteSetupChild {
 public:
  using Output = Expected<std::string, RemoteSetupProcess::Error>;

  struct Ran {
    std::string mode;
    std::optional<std::string> input;
  };

  RemoteMacSetupModel::Run run() {
    return [this](std::string mode, std::optional<std::span<const uint8_t>> input) -> QCoro::Task<Output> {
      runs.push_back({mode, input ? std::optional<std::string>(std::string(input->begin(), input->end()))
                                  : std::nullopt});
      if (const auto gate = gates.find(mode); gate != gates.end()) {
        const TaskHandle held = gate->second;
        co_await held.done();
      }
      Output output = Unexpected{RemoteSetupProcess::Error(RemoteFailure::storage)};
      if (auto& queued = outputs[mode]; !queued.empty()) {
        output = queued.front();
        queued.pop_front();
      }
      co_return output;
    };
  }

  size_t count(const std::string& mode) const {
    size_t ran = 0;
    for (const auto& one : runs) ran += one.mode == mode ? 1 : 0;
    return ran;
  }

  std::vector<Ran> runs;
  std::map<std::string, std::deque<Output>> outputs;
  std::map<std::string, TaskHandle> gates;
};

// The sign-in: counts its sign-ins and cancellations; each sign-in gives
// the scripted result, or waits for its gate and ends as cancelled when
// the caller's task is.
class FakeRemoteSetupSignIn final : public RemoteMacSetupModel::SignIn {
 public:
  static constexpr const char* token = "dG9rZW4tb2YtdGhpcy1zaWduLWluLXRoYXQtaXMtbG9uZw";

  QCoro::Task<Expected<RemoteMacLogin::Session, RemoteError>> authorize(
      platform::CancellationToken cancellation) override {
    ++authorizations;
    if (gate) {
      const TaskHandle held = *gate;
      co_await held.done();
    }
    if (cancellation.isCancelled() || cancelled) co_return Unexpected{RemoteError(RemoteError::Cancelled{})};
    if (refuses) co_return Unexpected{RemoteError(RemoteFailure::forbidden)};
    RemoteMacLogin::Session session;
    session.accessToken = token;
    session.expiresAt = 1'700'000'600;
    co_return session;
  }
  void cancel() override {
    ++cancels;
    if (gate && !gate->finished()) {
      cancelled = true;
      gate->finish();
    }
  }

  int authorizations = 0;
  int cancels = 0;
  bool refuses = false;
  bool cancelled = false;
  // A sign-in in progress until it is finished (or cancelled).
  std::optional<TaskHandle> gate;
};

// A controller's card with known keys, as a person pastes it.
inline json::Json remoteSetupControllerCard() {
  return RemotePairingCard::make(identityOf(7, 8), "controller").value().toJson();
}
// This Mac's card as the pairing child prints it.
inline json::Json remoteSetupHostCard() { return RemotePairingCard::make(identityOf(5, 6), "host").value().toJson(); }

}  // namespace tw::testing
