#include "dispatcher/native_write.hpp"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/process_runner.hpp"
#include "remote/permits/remote_helper_operation.hpp"

namespace tw {

bool nativeWriteRecorded(const RPCRequest& request, const RPCResponse& response) {
  if (!response.ok) return false;
  return request.operation != "previewDisplaySettings" || response.details == "changed";
}

Expected<RPCResponse, RemoteError> runNativeWrite(const std::string& helper, const std::string& operation,
                                                  double limit, const platform::Clock& clock) {
  const auto output = checkedProcess(helper, {std::string(nativeWriteArgument)}, operation, limit, clock);
  if (!output) return Unexpected{RemoteError(RemoteError::Platform{output.error().message})};
  auto reply = json::decode<RPCResponse>(*output, DateForm::iso8601);
  if (!reply) return Unexpected{RemoteError(RemoteError::Decoding{reply.error()})};
  return std::move(reply).value();
}

QCoro::Task<Expected<RPCResponse, RemoteError>> nativeWrite(NativeIssuing issuing, RPCRequest request,
                                                            RemoteExecutionContext context, double limit) {
  const std::optional<std::string> authority = issuing.authority ? issuing.authority(context) : std::nullopt;
  if (!authority || !issuing.owner) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  const std::string generation = issuing.leases->currentGeneration(context.peer);
  const Expected<void, RemoteError> refreshed = co_await issuing.current(context);
  if (!refreshed) co_return Unexpected{refreshed.error()};
  // The owner may have gone while the refresh waited.
  if (!issuing.owner) co_return Unexpected{RemoteError(RemoteFailure::offline)};

  const std::optional<RemoteProfileGuard> guard = ownerProfileGuard(issuing.owner.data());
  const auto digest = RemoteHelperOperation::digest(request);
  if (!digest) co_return Unexpected{digest.error()};
  const auto permit = issuing.leases->create(context, *authority, generation, *digest, guard);
  if (!permit) co_return Unexpected{permit.error()};

  std::string operation;
  try {
    operation = json::encode(RemoteHelperOperation{request, *permit});
  } catch (const json::EncodeError& failure) {
    issuing.leases->remove(permit->id);
    co_return Unexpected{RemoteError(RemoteError::Decoding{failure.what()})};
  }
  // The job gets copies only: no context, and so no control token.
  const std::string helper = issuing.owner->helper;
  const platform::Clock* clock = issuing.owner->environment().clock;
  auto running = QtConcurrent::run([helper, operation, limit, clock] {
    return runNativeWrite(helper, operation, limit, *clock);
  });
  const Expected<RPCResponse, RemoteError> reply = co_await running;
  issuing.leases->remove(permit->id);
  if (!reply) co_return Unexpected{reply.error()};
  if (nativeWriteRecorded(request, *reply)) context.completion->helperRecorded();
  co_return *reply;
}

}  // namespace tw
