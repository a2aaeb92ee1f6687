#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/public_update_verification.hpp"

namespace tw {

// The fixed layout of a release build that the inventory check holds a
// bundle to, as plain tables; paths are relative to the main bundle.
struct BundleInventory {
  using Role = PublicUpdateVerification::Role;

  struct Link {
    std::string_view path;
    std::string_view text;  // the exact link text
    bool withUpdater;       // only in a bundle that holds the update stager
  };

  // The only symbolic links a release build has. The helper's bare path and
  // the old executable names stay reachable through them.
  static constexpr std::array<Link, 4> links = {{
      {"Contents/MacOS/Quorvane", "Tarnwick", false},
      {"Contents/Helpers/QuorvaneHelper", "Tarnwick Helper", false},
      {"Contents/Helpers/Tarnwick Helper", "Tarnwick Helper.app/Contents/MacOS/Tarnwick Helper", false},
      {"Contents/Helpers/Tarnwick Updater", "Tarnwick Updater.app/Contents/MacOS/Tarnwick Updater", true},
  }};

  // Folder extensions (lower case) that make a folder a bundle of its own.
  static constexpr std::array<std::string_view, 6> nestedExtensions = {"app",    "xpc",    "framework",
                                                                       "bundle", "plugin", "appex"};

  // The first four bytes of an executable image as lower-case hexadecimal:
  // the Mach-O magic numbers, thin or universal, in either byte order, and
  // the ELF magic of the programs this build makes on Linux.
  static constexpr std::array<std::string_view, 9> executableSignatures = {
      "feedface", "cefaedfe", "feedfacf", "cffaedfe", "cafebabe", "bebafeca", "cafebabf", "bfbafeca", "7f454c46"};

  static constexpr size_t maximumItems = 20'000;
  static constexpr uint64_t maximumBytes = 268'435'456;

  // Whether `selected` holds the update stager's role.
  static bool holdsUpdater(const std::vector<Role>& selected);

  // The exact names of "Contents/Helpers" and of
  // "Contents/Library/LoginItems" in a bundle of the `selected` roles.
  static std::vector<std::string> helpersEntries(const std::vector<Role>& selected);
  static std::vector<std::string> loginItemsEntries(const std::vector<Role>& selected);

  // Whether `firstBytes` (a file's first four) begin an executable image;
  // anything shorter is none.
  static bool isExecutableImage(std::string_view firstBytes);
};

}  // namespace tw
