#pragma once

#include <filesystem>
#include <string>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

// Which coordinator Mac the models of a data folder follow, kept in
// "desk-link.json" of the folder as one object {"address": ...}. A model reads
// it when it is made; no address check is made here or there, because the
// address only ever reaches ssh through the helper routing, which checks it
// at every use.
struct DeskLinkFile {
  static constexpr char fileName[] = "desk-link.json";

  // Replaces the file in `storage` in one step with the compact object
  // naming `address`; on failure the previous file stays as it was.
  static Expected<void, QuorvaneError> write(const std::filesystem::path& storage, const std::string& address);
};

}  // namespace tw
