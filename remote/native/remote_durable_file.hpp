#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/native/remote_admission.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// Replaces one private file of the remote state so that a reader without a
// lock meets either the old file or the whole new one, never a part, and the
// new one survives a crash once this returns. Both names stand in `folder`.
// The caller holds whatever lock serialises its writers.
struct RemoteDurableFile {
  // Creates `temporaryName` exclusively with its final mode 0600 (never
  // through a final symbolic link), writes every byte, flushes it, calls
  // `admission`, moves it over `targetName` and flushes the folder. The
  // temporary name is gone on every way out. Every file fault is storage
  // (after the rename the target is already replaced); the admission's
  // own error passes on unchanged.
  static Expected<void, RemoteError> replace(const std::string& folder, const std::string& temporaryName,
                                             const std::string& targetName, std::string_view bytes,
                                             const RemoteAdmission& admission);

  // Flushes the folder's entries to stable storage: storage when it cannot.
  static Expected<void, RemoteError> syncFolder(const std::string& folder);
};

}  // namespace tw
