#pragma once

// Steps the four settings writes share.

#include <qcoro/qcorotask.h>

#include <string>

#include "remote_modes/remote_mac_settings.hpp"

namespace tw {

inline Unexpected<RemoteError> writeRefusal(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// The text member `key` of the arguments; none when missing or of another type.
inline std::optional<std::string> textArgument(const RemoteMacSettings::Write& write, const std::string& key) {
  const auto found = write.command.arguments.find(key);
  if (found == write.command.arguments.end() || !found->second.is_string()) return std::nullopt;
  return found->second.get<std::string>();
}

// After a suspension: the request must still be current and the caller
// still admitted to commit, for the model may have changed meanwhile.
inline QCoro::Task<Expected<void, RemoteError>> readmit(const RemoteMacSettings::Write& write) {
  auto current = co_await write.context.requireCurrent(write.task);
  if (!current) co_return Unexpected{current.error()};
  if (!write.owner) co_return writeRefusal(RemoteFailure::offline);
  co_return write.adapter.admitCommit(write.command.action, write.capability);
}

}  // namespace tw
