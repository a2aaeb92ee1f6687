#include "remote/permits/remote_local_consent.hpp"

#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "remote/native/remote_private_file.hpp"

namespace tw {

namespace {

constexpr size_t kGenerationLength = 36;

Unexpected<RemoteError> consentFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

std::string pathIn(const std::string& directory, std::string_view name) {
  return directory + "/" + std::string(name);
}

Expected<void, RemoteError> makeStateDirectory(const std::string& directory) {
  if (auto made = platform::makeDirectories(directory); !made) {
    return Unexpected{RemoteError(RemoteError::Platform{made.error()})};
  }
  return {};
}

}  // namespace

Expected<platform::LockFile, RemoteError> RemoteLocalConsent::openLock(const std::string& directory,
                                                                       std::string_view name) {
  auto file = platform::LockFile::open(pathIn(directory, name));
  if (!file) return consentFailure(RemoteFailure::storage);
  return std::move(*file);
}

Expected<std::unique_ptr<RemoteLocalConsent>, RemoteError> RemoteLocalConsent::start(const std::string& directory,
                                                                                      CurrentConsole currentConsole) {
  RemoteConsoleScope scope = currentConsole();
  if (!scope.permitsGUI()) return consentFailure(RemoteFailure::authenticationRequired);
  if (auto made = makeStateDirectory(directory); !made) return Unexpected{made.error()};

  auto request = openLock(directory, consentLockName);
  if (!request) return Unexpected{request.error()};
  if (!request->lock(platform::LockMode::exclusive, platform::LockWait::tryOnce)) {
    return consentFailure(RemoteFailure::busy);
  }
  auto operations = openLock(directory, operationLockName);
  if (!operations) return Unexpected{operations.error()};

  // The generation is created with its final mode: a file that stood at
  // another mode for a moment would be refused by every reader meanwhile.
  const auto generation = platform::crypto::randomUuid(platform::crypto::LetterCase::upper);
  if (!generation) return consentFailure(RemoteFailure::storage);
  if (!platform::writeFileAtomically(pathIn(directory, generationName), *generation, 0600)) {
    return consentFailure(RemoteFailure::storage);
  }
  // Every failure above let the locks go with their descriptors.
  return std::unique_ptr<RemoteLocalConsent>(new RemoteLocalConsent(
      std::move(*request), std::move(*operations), std::move(scope), std::move(currentConsole)));
}

void RemoteLocalConsent::finish() {
  if (closed_) return;
  closed_ = true;
  operations_.reset();
  request_.reset();
}

Expected<void, RemoteError> RemoteLocalConsent::requireSameConsole() const {
  if (!scope_.permitsGUI() || currentConsole_() != scope_) {
    return consentFailure(RemoteFailure::authenticationRequired);
  }
  return {};
}

QCoro::Task<Expected<void, RemoteError>> RemoteLocalConsent::drain(platform::Clock::Nanoseconds maximum,
                                                                   const platform::Clock& clock,
                                                                   platform::TaskContext task) {
  // The Part bounds the wait on the wall clock; uptime bounds it too, so that
  // a clock set back cannot stretch it.
  const auto wallDeadline = clock.wallNow() + maximum;
  const auto uptimeDeadline = clock.uptime() + maximum;
  for (;;) {
    if (auto same = requireSameConsole(); !same) co_return same;
    if (closed_ || !operations_) co_return consentFailure(RemoteFailure::storage);
    auto locked = operations_->lock(platform::LockMode::exclusive, platform::LockWait::tryOnce);
    if (locked) co_return Expected<void, RemoteError>();
    if (locked.error().kind != platform::LockError::Kind::busy) co_return consentFailure(RemoteFailure::storage);
    const bool slept = co_await platform::ClockSleep::forDuration(clock, drainPollInterval, task.cancellation);
    if (!slept) {
      co_return Unexpected{RemoteError(RemoteError::Cancelled{})};
    }
    if (clock.wallNow() >= wallDeadline || clock.uptime() >= uptimeDeadline) {
      co_return consentFailure(RemoteFailure::busy);
    }
  }
}

std::optional<std::string> RemoteLocalConsent::generation(const std::string& directory) {
  auto text = RemotePrivateFile::read(pathIn(directory, generationName), {kGenerationLength, kGenerationLength});
  if (!text || !isUuidText(*text)) return std::nullopt;
  return text;
}

bool RemoteLocalConsent::active(const std::string& directory) {
  auto file = platform::LockFile::openExisting(pathIn(directory, consentLockName), platform::LockContent::empty);
  if (!file) return file.error().kind != platform::LockError::Kind::missing;
  // Granted at once: nobody holds it exclusively. Closing gives it back.
  return !file->lock(platform::LockMode::shared, platform::LockWait::tryOnce);
}

Expected<RemoteLocalConsent::Operation, RemoteError> RemoteLocalConsent::Operation::admit(
    const std::string& directory) {
  if (active(directory)) return consentFailure(RemoteFailure::busy);
  if (auto made = makeStateDirectory(directory); !made) return Unexpected{made.error()};
  auto lock = openLock(directory, operationLockName);
  if (!lock) return Unexpected{lock.error()};
  if (!lock->lock(platform::LockMode::shared, platform::LockWait::tryOnce)) {
    return consentFailure(RemoteFailure::busy);
  }
  // A consent that began between the first look and the shared lock has not
  // drained yet: seeing it here is what keeps the two from overlapping.
  if (active(directory)) return consentFailure(RemoteFailure::busy);
  return Operation(std::move(*lock));
}

}  // namespace tw
