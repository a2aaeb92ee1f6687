#include "remote/host/remote_console_scope.hpp"

namespace tw {

std::optional<RemoteConsoleScope::State> remoteConsoleStateFromRawValue(std::string_view raw) {
  return fromRawValue<RemoteConsoleScope::State>(remoteConsoleStateNames, raw);
}

std::string_view rawValue(RemoteConsoleScope::State state) {
  return tw::rawValue<RemoteConsoleScope::State>(remoteConsoleStateNames, state);
}

}  // namespace tw
