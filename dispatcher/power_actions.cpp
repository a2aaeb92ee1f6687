#include "dispatcher/power_actions.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "contracts/mac_power_change.hpp"
#include "contracts/mac_power_contract.hpp"
#include "dispatcher/result_objects.hpp"
#include "remote/native/remote_mac_native_contract.hpp"
#include "rpc/rpc_request.hpp"

namespace tw {
namespace {

using Execution = NativeControlDispatcher::Execution;
using Result = NativeControlDispatcher::Result;
using Outcome = Expected<Result, RemoteError>;

constexpr int64_t kPowerProtocolVersion = 2;

Unexpected<RemoteError> refused(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// Whether every member name of `object` is one of `names`.
bool namesWithin(const RemoteJSON::Object& object, std::initializer_list<std::string_view> names) {
  for (const auto& entry : object) {
    bool known = false;
    for (const std::string_view name : names) known = known || entry.first == name;
    if (!known) return false;
  }
  return true;
}

// A power value as a caller writes one: an object of "seconds" and "enabled" alone.
bool isPowerValue(const RemoteJSON::Value& value) {
  return value.is_object() && namesWithin(value.get_ref<const RemoteJSON::Object&>(), {"seconds", "enabled"});
}

// Ends the change after the busy claim: the claim is lowered first.
QCoro::Task<Outcome> failClaimed(Execution& execution, RemoteError error) {
  auto exiting = execution.exit(Execution::Exit::busy, std::move(error));
  // Named first: GCC 12 mishandles an awaited value inside a braced initializer.
  const RemoteError failed = co_await std::move(exiting);
  co_return Unexpected{failed};
}

// The argument "change" of "setPower", checked on the JSON the caller sent
// and decoded: the shape first, then the record's own decoding, the lock
// delay, and the shape of both values.
Expected<MacPowerChange, RemoteError> powerChangeArgument(const RemoteJSON::Object& arguments) {
  const auto found = arguments.find("change");
  if (found == arguments.end() || !found->second.is_object()) return refused(RemoteFailure::protocolError);
  const auto& change = found->second.get_ref<const RemoteJSON::Object&>();
  // The record's two mirroring flags would decode too; a caller never sets them.
  if (!namesWithin(change, {"machineID", "field", "source", "expected", "desired"})) {
    return refused(RemoteFailure::protocolError);
  }
  for (const char* required : {"machineID", "field", "expected", "desired"}) {
    if (!change.contains(required)) return refused(RemoteFailure::protocolError);
  }
  auto decodedChange = decoded<MacPowerChange>(found->second);
  if (!decodedChange) return Unexpected{decodedChange.error()};
  // The lock delay is never changed from outside, whatever else the change holds.
  if (decodedChange->field == MacPowerSetting::lockDelay) return refused(RemoteFailure::forbidden);
  if (!isPowerValue(change.at("expected")) || !isPowerValue(change.at("desired"))) {
    return refused(RemoteFailure::protocolError);
  }
  return decodedChange;
}

}  // namespace

QCoro::Task<Outcome> powerAction(Execution& execution, RPCResponse settings) {
  auto refreshing = execution.current(execution.context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) co_return Unexpected{refreshed.error()};
  if (!settings.ok || !settings.macPower) co_return refused(RemoteFailure::indeterminate);
  co_return powerObject(*settings.macPower);
}

QCoro::Task<Outcome> setPowerAction(Execution& execution) {
  auto change = powerChangeArgument(execution.command().arguments);
  if (!change) {
    auto failing = failClaimed(execution, change.error());
    co_return co_await std::move(failing);
  }
  auto refreshing = execution.current(execution.context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) {
    auto failing = failClaimed(execution, refreshed.error());
    co_return co_await std::move(failing);
  }
  RPCRequest request{.operation = std::string(MacPowerContract::write)};
  request.protocolVersion = kPowerProtocolVersion;
  request.macPowerChange = *change;
  auto writing = execution.nativeWrite(std::move(request));
  auto written = co_await std::move(writing);
  if (!written) {
    auto failing = failClaimed(execution, written.error());
    co_return co_await std::move(failing);
  }
  auto result = RemoteMacNativeContract::powerResult(*written, *change);
  if (!result) {
    auto failing = failClaimed(execution, result.error());
    co_return co_await std::move(failing);
  }
  // The claim is lowered by the exit once the answer is on its way.
  co_return std::move(result->get_ref<Result&>());
}

}  // namespace tw
