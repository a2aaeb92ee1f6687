#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "observation/layout_connection_record.hpp"

namespace tw {

// The file steps of "layout-connection.json" in the central model's storage
// directory: one load after start, a write whenever the record's bytes
// changed, and removal once no change is in progress. A file that failed its
// load is never rewritten or removed: the caller writes and removes only after
// a load succeeded or found no file, and retries the load otherwise.
struct LayoutConnectionFile {
  static constexpr std::string_view kFileName = "layout-connection.json";

  std::filesystem::path directory;
  std::optional<std::string> lastWritten;  // the bytes loaded or last written

  explicit LayoutConnectionFile(std::filesystem::path storage) : directory(std::move(storage)) {}

  std::filesystem::path path() const { return directory / kFileName; }

  // Reads the file through one descriptor, refusing it before reading when it
  // is larger than the record's limit, and checks the record. None when there
  // is no file. A loaded record's bytes are remembered as the last written.
  Expected<std::optional<LayoutConnectionRecord>, QuorvaneError> load();

  // Writes the record atomically unless its bytes equal the last written
  // ones, creating the directory when needed.
  Expected<void, QuorvaneError> write(const LayoutConnectionRecord& record);

  // Removes the file and forgets its bytes, when any are remembered.
  Expected<void, QuorvaneError> remove();
};

}  // namespace tw
