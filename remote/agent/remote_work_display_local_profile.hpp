#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/checks/control_work_publication_registration.hpp"
#include "remote/control/remote_work_display_configuration.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The work display that the person at this Mac approved in the agent-mode
// setup: the identity and size of the virtual display agent mode may make,
// and the display UUID the system gave it. Agent mode is possible only while
// its owner-only file reads and validates, so every reader reads it anew.
// The setup writes it; nothing else does. A plain value.
struct RemoteWorkDisplayLocalProfile {
  static constexpr std::string_view fileName = ControlWorkPublicationRegistration::workProfileFileName;
  // The largest file that is read; one byte more is refused.
  static constexpr size_t largestFile = 4'095;

  std::string identity;  // the work display configuration's identity, upper-case UUID text
  uint32_t width = 0;    // pixels
  uint32_t height = 0;
  std::string displayUUID;  // as the system reported it for the created display

  friend bool operator==(const RemoteWorkDisplayLocalProfile&, const RemoteWorkDisplayLocalProfile&) = default;

  // Beside the physical panel profile, in the remote state directory.
  static std::filesystem::path url();

  // The approved profile: unsupported when the file cannot be opened (none
  // there, or a symbolic link); storage for a file that is not a private
  // regular file of this user with one link and 1 to 4,095 bytes, a short
  // read, a size out of range or a display UUID that is no UUID; the
  // decoding failure of a document that is not the record. Every descriptor
  // is closed before it returns.
  static Expected<RemoteWorkDisplayLocalProfile, RemoteError> read();
  static Expected<RemoteWorkDisplayLocalProfile, RemoteError> read(const std::filesystem::path& file);

  // The configuration agent mode makes the display with: no allocation token
  // is expected.
  RemoteWorkDisplayConfiguration configuration() const;

  // The four keys are required, others ignored; "identity" must be a UUID
  // and is kept and written in upper case.
  static RemoteWorkDisplayLocalProfile fromJson(const json::Json& j);
  json::Json toJson() const;
};

// The work registration's reader of the work display profile: `read` of the
// file in the directory it is given, its failures unchanged.
ControlWorkPublicationRegistration::WorkProfileReader registrationWorkProfileReader();

}  // namespace tw
