#pragma once

#include <string>

#include "app/local_mcp/local_mcp_management_error.hpp"
#include "base/expected.hpp"

namespace tw {

// The key of one local approval: a fresh 256-bit secret that the dispatcher
// finds again in "local-authorities/<id>" of the control directory before
// it lets the approved agent act. The key text is a secret: it is written to
// its file and handed to the session, and never put into an error or a log.
struct LocalMCPAuthorityKey {
  std::string id;   // a lower-case version-4 UUID, the file's name
  std::string key;  // 32 random bytes as unpadded base64url: 43 characters

  // A new id and key; "unavailable" when the generator cannot give them.
  static Expected<LocalMCPAuthorityKey, LocalMCPManagementError> make();

  // Writes the key file in the control directory `directory`, creating the
  // "local-authorities" folder (0700) when missing and taking an existing
  // one as it is. The file is made exclusively, never through a link, 0600,
  // in one whole write, and flushed to disk. A folder that cannot be made is
  // the platform's error; every other failure is "unavailable", and leaves
  // no file of this id behind.
  Expected<void, LocalMCPManagementError> write(const std::string& directory) const;

  // "<directory>/local-authorities/<id>".
  static std::string path(const std::string& directory, const std::string& id);
  // Removes the key file of `id`; a failure is ignored.
  static void remove(const std::string& directory, const std::string& id);
};

}  // namespace tw
