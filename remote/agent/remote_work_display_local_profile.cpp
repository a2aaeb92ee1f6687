#include "remote/agent/remote_work_display_local_profile.hpp"

#include <fcntl.h>

#include "base/uuid_text.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

std::filesystem::path RemoteWorkDisplayLocalProfile::url() {
  return RemotePhysicalPanelProvider::localProfileURL().parent_path() / fileName;
}

Expected<RemoteWorkDisplayLocalProfile, RemoteError> RemoteWorkDisplayLocalProfile::read() { return read(url()); }

Expected<RemoteWorkDisplayLocalProfile, RemoteError> RemoteWorkDisplayLocalProfile::read(
    const std::filesystem::path& file) {
  // Opened here rather than through RemotePrivateFile::read, which answers
  // every refusal alike: a missing or linked file means no approved work
  // display, a file that is there but not private is a broken store.
  // Non-blocking, so that a FIFO planted at the path cannot stall the open.
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Unexpected{RemoteError(RemoteFailure::unsupported)};
  const auto size = RemotePrivateFile::examine(fd.get(), {1, largestFile});
  if (!size) return Unexpected{RemoteError(RemoteFailure::storage)};
  const auto bytes = RemotePrivateFile::readExactly(fd.get(), *size);
  if (!bytes) return Unexpected{RemoteError(RemoteFailure::storage)};

  if (auto strict = RemoteJSON::object(*bytes, largestFile); !strict) return Unexpected{strict.error()};
  auto profile = json::decode<RemoteWorkDisplayLocalProfile>(*bytes);
  if (!profile) return Unexpected{RemoteError(RemoteError::Decoding{profile.error()})};
  if (!profile->configuration().valid() || !isUuidText(profile->displayUUID)) {
    return Unexpected{RemoteError(RemoteFailure::storage)};
  }
  return std::move(*profile);
}

RemoteWorkDisplayConfiguration RemoteWorkDisplayLocalProfile::configuration() const {
  return {identity, width, height, std::nullopt};
}

RemoteWorkDisplayLocalProfile RemoteWorkDisplayLocalProfile::fromJson(const json::Json& j) {
  auto identity = upperCaseUuid(json::required<std::string>(j, "identity"));
  if (!identity) throw json::DecodeError("identity: expected a UUID");
  return {std::move(*identity), json::required<uint32_t>(j, "width"), json::required<uint32_t>(j, "height"),
          json::required<std::string>(j, "displayUUID")};
}

json::Json RemoteWorkDisplayLocalProfile::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "identity", upperCaseUuid(identity).value_or(identity));
  json::put(j, "width", width);
  json::put(j, "height", height);
  json::put(j, "displayUUID", displayUUID);
  return j;
}

ControlWorkPublicationRegistration::WorkProfileReader registrationWorkProfileReader() {
  return [](const std::filesystem::path& directory)
             -> Expected<ControlWorkPublicationRegistration::WorkProfile, RemoteError> {
    const auto profile = RemoteWorkDisplayLocalProfile::read(directory / RemoteWorkDisplayLocalProfile::fileName);
    if (!profile) return Unexpected{profile.error()};
    return ControlWorkPublicationRegistration::WorkProfile{profile->identity, profile->width, profile->height,
                                                           profile->displayUUID};
  };
}

}  // namespace tw
