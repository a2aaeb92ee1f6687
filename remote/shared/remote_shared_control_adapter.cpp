#include "remote/shared/remote_shared_control_adapter.hpp"

#include "remote/host/remote_command.hpp"

namespace tw {

Expected<void, RemoteError> RemoteSharedControlAdapter::admit(std::string_view action,
                                                              RemoteCapability capability) const {
  const auto& schema = RemoteCommand::schema();
  const auto entry = schema.find(action);
  if (entry == schema.end() || entry->second.capability != capability) return Unexpected{RemoteFailure::forbidden};
  const RemoteSharedMembership snapshot = membership();
  const bool names = action == "displayNames" || action == "setDisplayName";
  if (!(names ? snapshot.namesOnly() : snapshot.soleMember())) return Unexpected{RemoteFailure::unsupported};
  return {};
}

Expected<void, RemoteError> RemoteSharedControlAdapter::admitCommit(std::string_view action,
                                                                    RemoteCapability capability) const {
  const auto& schema = RemoteCommand::schema();
  const auto entry = schema.find(action);
  if (entry == schema.end() || !entry->second.mutation) return Unexpected{RemoteFailure::forbidden};
  return admit(action, capability);
}

}  // namespace tw
