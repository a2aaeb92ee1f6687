#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "update/public_update_failure.hpp"

namespace tw {

// Swaps the installed bundle with a candidate through a private folder
// beside it, so that every move is a rename within one volume, checks that
// the new build comes up and puts the previous bundle back when it does not.
struct PublicUpdateTransaction {
  // A folder's device and inode, read without following a final link.
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;

    // Anything but a folder at `directory` is installation.
    static PublicUpdateResult<Identity> read(const std::filesystem::path& directory);
    friend bool operator==(const Identity&, const Identity&) = default;
  };

  static constexpr std::string_view privatePrefix = ".Quorvane-update-";
  static constexpr double copyTimeout = 120;

  using Verify = std::function<PublicUpdateResult<void>(const std::filesystem::path& bundle,
                                                        const std::filesystem::path& target)>;
  using Step = std::function<PublicUpdateResult<void>()>;
  using Copy = std::function<PublicUpdateResult<void>(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination)>;

  // What the installation does at the transaction's fixed points.
  struct Steps {
    Verify verify;          // of the candidate, then of its copy, twice
    Step beforeSwap;        // stops whatever restarted meanwhile
    Step readiness;         // the new build came up
    Step rollbackQuiesce;   // stops the failed build before the old returns
    Copy copy = copyBundle;
  };

  // "/usr/bin/ditto <source> <destination>" within 120 s; any exit status
  // but 0 is installation.
  static PublicUpdateResult<void> copyBundle(const std::filesystem::path& source,
                                             const std::filesystem::path& destination);

  // Installs `candidate` at `target`. A failure before the swap changes
  // nothing at the target; after it, a failure is passed on only once the
  // previous bundle is back. The private folder is removed at the end
  // unless it was replaced meanwhile, or a failed move or rollback left the
  // previous bundle inside it, where it stays for repair by hand.
  static PublicUpdateResult<void> run(const std::filesystem::path& candidate, const std::filesystem::path& target,
                                      const Steps& steps);

  // Removes `directory` with everything in it, following no link, if it is
  // still the folder `identity` names; errors are ignored.
  static void removeIfUnchanged(const std::filesystem::path& directory, const Identity& identity);
};

}  // namespace tw
