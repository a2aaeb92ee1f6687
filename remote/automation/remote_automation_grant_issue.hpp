#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/expected.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "remote/automation/remote_automation_grant_request.hpp"
#include "remote/protocol/remote_error.hpp"

// Issuing one delegated grant in its fixed order of checks, and the re-check
// of the owner's state after a recovery. Both run on the main thread.
namespace tw::RemoteAutomationGrantContract {

// A check of the caller's that fails when its condition no longer holds.
using Check = std::function<Expected<void, RemoteError>()>;

// Calls `requireOutput`, then `recover` (given a check that fails with
// Cancelled once `cancellation` is cancelled), then `requireOutput` again
// when it answered true; "forbidden" when it answered false. The closures'
// errors pass through.
QCoro::Task<Expected<void, RemoteError>> recoverOwnerState(
    Check requireOutput, std::function<QCoro::Task<Expected<bool, RemoteError>>(Check cancelled)> recover,
    platform::CancellationToken cancellation);

// The caller's side of one issue.
struct IssueSteps {
  // The current time in whole seconds since 1970, read afresh for every
  // check of the pair.
  std::function<int64_t()> now;
  // Whether everything the grant rests on is still as it was; false is
  // "revoked".
  std::function<QCoro::Task<Expected<bool, RemoteError>>()> current;
  // The console user's consent; false is "cancelled".
  std::function<Expected<bool, RemoteError>()> approve;
  // Obtains the credential, in a buffer the issue wipes before it ends.
  std::function<QCoro::Task<Expected<std::shared_ptr<platform::crypto::SecretBytes>, RemoteError>>()> send;
  // The last step before the credential leaves (the shared-desk delegation).
  std::function<Expected<void, RemoteError>(std::span<const uint8_t>)> beforeDeliver;
  // Hands the credential over, once.
  std::function<Expected<void, RemoteError>(std::span<const uint8_t>)> delivery;
};

// Issues `request` to its pinned device: the pair checked (with a fresh
// `now`) before and after every step that can take time, consent asked
// between two `current` checks, the credential obtained, re-checked and
// delivered. The first failure ends the issue with its error; from `send`
// on, the credential's bytes are overwritten with zeros before the issue
// ends, however it ends.
QCoro::Task<Expected<void, RemoteError>> issue(Request request, Pins pins, IssueSteps steps);

}  // namespace tw::RemoteAutomationGrantContract
