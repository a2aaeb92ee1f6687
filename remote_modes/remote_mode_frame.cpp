#include "remote_modes/remote_mode_frame.hpp"

#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote_modes/remote_mac_configuration.hpp"

namespace tw {

Expected<void, RemoteError> RemoteModeFrame::lock() {
  const auto& directory = environment_.directory;
  if (auto made = platform::makeDirectories(directory.string()); !made) {
    return Unexpected{RemoteError(RemoteError::Platform{made.error()})};
  }
  auto locked = platform::LockFile::acquire((directory / RemoteKeychain::configurationLockName).string(),
                                            platform::LockMode::exclusive, platform::LockWait::tryOnce);
  // Whatever stands in the way, another writer may be at work: the caller
  // tries again later.
  if (!locked) return Unexpected{RemoteError(RemoteFailure::busy)};
  lock_.emplace(std::move(*locked));
  return {};
}

QCoro::Task<Expected<std::optional<RemoteConfiguration>, RemoteError>> RemoteModeFrame::prepare(bool consent) {
  store_.emplace(environment_.makeStore());
  if (consent) {
    auto begun = environment_.beginConsent(environment_.directory.string(), environment_.currentConsole);
    if (!begun) co_return Unexpected{begun.error()};
    consent_ = std::move(*begun);
    // Nothing cancels a child's drain but its own deadline.
    const platform::TaskContext task;
    auto draining = consent_->drain(RemoteLocalConsent::defaultDrainMaximum, *environment_.clock, task);
    auto drained = co_await draining;
    if (!drained) co_return Unexpected{drained.error()};
  }
  co_return co_await store_->load();
}

Expected<std::span<const uint8_t>, RemoteError> RemoteModeFrame::readRequest() {
  if (!request_) {
    auto read = RemoteMacConfiguration::readRequest(environment_.input);
    if (!read) return Unexpected{read.error()};
    request_.emplace(std::move(*read));
  }
  return std::span<const uint8_t>(request_->bytes());
}

void RemoteModeFrame::postChanged() const {
  if (environment_.center) RemoteMacConfiguration::postChanged(*environment_.center, environment_.bundleID);
}

int RemoteModeFrame::fail(const RemoteError& error) {
  request_.reset();  // the bytes are wiped as they go
  if (consent_) {
    consent_->finish();
    consent_.reset();
    postChanged();
  }
  lock_.reset();
  if (failureResult_) {
    environment_.writeOutput(*failureResult_);
    environment_.writeOutput("\n");
    return 0;
  }
  environment_.writeError(RemoteMacConfiguration::failureLine(error));
  return 1;
}

int RemoteModeFrame::finish(const nlohmann::json& result) {
  const auto text = RemoteMacConfiguration::resultText(result);
  if (!text) return fail(RemoteFailure::indeterminate);
  return finishFixed(*text);
}

int RemoteModeFrame::finishFixed(std::string_view result) {
  environment_.writeOutput(result);
  environment_.writeOutput("\n");
  return 0;
}

}  // namespace tw
