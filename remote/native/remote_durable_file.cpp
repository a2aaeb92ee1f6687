#include "remote/native/remote_durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "remote/native/remote_temporary_file.hpp"

namespace tw {

namespace {

Unexpected<RemoteError> durableFailure() { return Unexpected{RemoteError(RemoteFailure::storage)}; }

}  // namespace

Expected<void, RemoteError> RemoteDurableFile::replace(const std::string& folder, const std::string& temporaryName,
                                                       const std::string& targetName, std::string_view bytes,
                                                       const RemoteAdmission& admission) {
  const std::string temporaryPath = folder + "/" + temporaryName;
  const std::string targetPath = folder + "/" + targetName;
  // Non-blocking, so that nothing planted at the name can stall the open.
  platform::UniqueFd file(
      ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file) return durableFailure();
  RemoteTemporaryFile temporary(temporaryPath);

  if (!platform::writeAll(file.get(), bytes) || ::fsync(file.get()) != 0) return durableFailure();
  if (auto admitted = admit(admission); !admitted) return admitted;
  if (::rename(temporaryPath.c_str(), targetPath.c_str()) != 0) return durableFailure();
  temporary.renamed();
  file.reset();
  return syncFolder(folder);
}

Expected<void, RemoteError> RemoteDurableFile::syncFolder(const std::string& folder) {
  const platform::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened || ::fsync(opened.get()) != 0) return durableFailure();
  return {};
}

}  // namespace tw
