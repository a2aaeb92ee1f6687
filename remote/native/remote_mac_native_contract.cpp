#include "remote/native/remote_mac_native_contract.hpp"

#include <nlohmann/json.hpp>

#include "contracts/mac_power_change.hpp"
#include "contracts/mac_power_contract.hpp"
#include "contracts/raw_value.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

Expected<nlohmann::json, RemoteError> RemoteMacNativeContract::powerResult(const RPCResponse& response,
                                                                          const MacPowerChange& change) {
  if (change.field == MacPowerSetting::lockDelay) return Unexpected{RemoteError(RemoteFailure::forbidden)};
  // The helper asks for the password with an ok reply whose details say so;
  // a refusal naming the same code means the same.
  if (response.details == MacPowerContract::authenticationRequired ||
      response.error == MacPowerContract::authenticationRequired) {
    return Unexpected{RemoteError(RemoteFailure::authenticationRequired)};
  }
  if (!response.ok || !response.macPower || response.macPower->machineID != change.machineID) {
    return Unexpected{RemoteError(RemoteFailure::conflict)};
  }
  const auto current = response.macPower->value(change.field, change.source);
  if (!current || *current != change.desired) return Unexpected{RemoteError(RemoteFailure::conflict)};

  nlohmann::json value;
  try {
    value = nlohmann::json::parse(change.desired.toJson().dump());
  } catch (const std::exception& error) {
    return Unexpected{RemoteError(RemoteError::Decoding{error.what()})};
  }
  if (!value.is_object()) return Unexpected{RemoteError(RemoteError::Decoding{"the power value is not an object"})};

  return nlohmann::json{
      {"field", std::string(rawValue<MacPowerSetting>(macPowerSettingNames, change.field))},
      {"value", std::move(value)},
      {"changed", change.expected != change.desired},
  };
}

}  // namespace tw
