#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The installer's result file: {"schema":1,"build":…,"success":…}, written
// once the installer knows whether the build it installed runs, and read by
// the application at its next start to tell a failed installation.
struct PublicUpdateResultDocument {
  // The largest result file the installer writes.
  static constexpr size_t maximum = 1'024;

  // The document the installer writes for `build`.
  static std::string write(int64_t build, bool success);

  // Whether the installation succeeded, for a document of at most `maximum`
  // bytes with exactly the three members, "schema" the bare integer 1 and
  // "success" a boolean literal; nothing for any other bytes.
  static std::optional<bool> success(std::string_view bytes);
};

}  // namespace tw
