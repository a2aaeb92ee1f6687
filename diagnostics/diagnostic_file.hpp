#pragma once

// File access shared by the diagnostics logs. Both directions are bounded and
// neither reports a reason for failing: a diagnostic that cannot be read or
// written is simply absent, and the operation it records carries on.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The whole content of a regular file of at most `maximumBytes`; nothing when
// the file is missing, not a regular file, larger than the bound or unreadable.
std::optional<std::string> readDiagnosticFile(const std::filesystem::path& path, std::size_t maximumBytes);

// Creates `directory` and any missing parents, owner-only (0700); existing
// folders keep their modes. Failures are left for the write to meet.
void createDiagnosticDirectory(const std::filesystem::path& directory);

// Replaces `path` in one step with a new file created 0600 that holds
// `bytes`; the old file stays as it was when anything fails.
bool replaceDiagnosticFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tw
