#include "remote/agent/remote_agent_mode_recovery.hpp"

#include <fcntl.h>

#include <cerrno>
#include <exception>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

namespace {

RemoteAgentModeRecovery unknownRecovery() { return {std::string(RemoteAgentModeRecovery::unknown), {}, std::nullopt}; }

bool knownState(std::string_view state) {
  return state == RemoteAgentModeRecovery::clear || state == RemoteAgentModeRecovery::inProgress ||
         state == RemoteAgentModeRecovery::required || state == RemoteAgentModeRecovery::unknown;
}

}  // namespace

std::filesystem::path RemoteAgentModeRecovery::url() {
  return RemotePhysicalPanelProvider::localProfileURL().parent_path() / fileName;
}

RemoteAgentModeRecovery RemoteAgentModeRecovery::read() { return read(url()); }

RemoteAgentModeRecovery RemoteAgentModeRecovery::read(const std::filesystem::path& file) {
  // Only a missing file is known to be clear: anything else at the path,
  // even a link, may hide a record of dark panels. Non-blocking, so that a
  // FIFO planted at the path cannot stall the open.
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? RemoteAgentModeRecovery{} : unknownRecovery();
  const auto size = RemotePrivateFile::examine(fd.get(), {1, largestFile});
  if (!size) return unknownRecovery();
  const auto bytes = RemotePrivateFile::readExactly(fd.get(), *size);
  if (!bytes) return unknownRecovery();

  // The strict reader first: a repeated key is read as neither value.
  if (!RemoteJSON::object(*bytes, largestFile)) return unknownRecovery();
  auto record = json::decode<RemoteAgentModeRecovery>(*bytes);
  if (!record || !knownState(record->state) || record->panels.size() > maximumPanels) return unknownRecovery();
  return std::move(*record);
}

Expected<void, RemoteError> RemoteAgentModeRecovery::save() const { return save(url()); }

Expected<void, RemoteError> RemoteAgentModeRecovery::save(const std::filesystem::path& file) const {
  std::string bytes;
  try {
    bytes = json::encode(*this);
  } catch (const std::exception& error) {  // a text that is not UTF-8
    return Unexpected{RemoteError(RemoteError::Decoding{error.what()})};
  }
  if (auto folder = platform::makePrivateDirectory(file.parent_path().string()); !folder) {
    return Unexpected{RemoteError(RemoteError::Platform{folder.error()})};
  }
  if (auto written = platform::writeFileAtomically(file.string(), bytes, 0600); !written) {
    return Unexpected{RemoteError(RemoteError::Platform{written.error()})};
  }
  return {};
}

RemoteAgentModeRecovery RemoteAgentModeRecovery::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "state"), json::required<std::vector<std::string>>(j, "panels"),
          json::optional<std::string>(j, "leaseID")};
}

json::Json RemoteAgentModeRecovery::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "state", state);
  json::put(j, "panels", panels);
  json::put(j, "leaseID", leaseID);
  return j;
}

}  // namespace tw
