#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "helper/core/backup.hpp"
#include "helper/core/helper_failure.hpp"
#include "model/origin.hpp"
#include "model/screen.hpp"
#include "platform/runtime/files/lock_file.hpp"

namespace tw {

namespace platform {
class Clock;
class DisplayConfiguration;
}  // namespace platform

// This Mac's layout transaction records, one file
// `<data directory>/transactions/<token>.json` per reservation (folder 0700,
// files 0600), and the one native step that moves its displays. A helper
// lives for one request, so what must outlast it (the arrangement before a
// change, the target announced, what was applied) lives in these files until
// a caller discards them.
class LayoutTransactions {
 public:
  using InventoryReader = std::function<Expected<std::vector<Screen>, QuorvaneError>()>;

  struct Facilities {
    std::filesystem::path directory;  // the data directory
    InventoryReader inventory;        // this Mac's displays, as `localInventory()` reads them
    platform::DisplayConfiguration& configuration;
    std::function<std::string()> machineIdentity;

    static Facilities system();
  };

  explicit LayoutTransactions(Facilities facilities) : facilities_(std::move(facilities)) {}

  // Writes `record` as a new record under a fresh upper-case UUID token,
  // with `token` and `receiverID` set here whatever the caller put there, and
  // returns the token.
  Expected<std::string, QuorvaneError> backup(Backup record) const;

  // Removes the record of `token`, which must be a UUID. A record that
  // cannot be read or decoded stays and its error is the answer; one that is
  // already gone counts as removed.
  Expected<void, QuorvaneError> discardTransaction(const std::string& token) const;

  // Moves this Mac's displays to `origins` in one display configuration,
  // with `admission` run right before it completes, and reads the result
  // back. Nothing moves unless every check, every staged step and the hook
  // passed.
  Expected<void, HelperFailure> setOrigins(const std::vector<Origin>& origins,
                                           const std::optional<AdmissionHook>& admission) const;

  // One origin per display of the inventory, in its order, each corner
  // dropped toward zero to whole points. A corner that is not finite or lies
  // outside signed 32 bits cannot be an origin and fails the read.
  Expected<std::vector<Origin>, QuorvaneError> currentOrigins() const;

  // The records as the write operations use them. A token names a record
  // only when it is a UUID, in either letter case: the file is named by its
  // upper-case form, so two spellings never name two records.
  static bool isValidToken(const std::string& token);
  bool exists(const std::string& token) const;
  Expected<Backup, QuorvaneError> read(const std::string& token) const;
  // Replaces the record of `token` whole, atomically.
  Expected<void, QuorvaneError> rewrite(const std::string& token, const Backup& record) const;

  // Checking a record's applied field and rewriting it are two steps, and
  // the atomic rewrite replaces the record's file: only a lock of its own,
  // "transactions/.lock", keeps two helpers from applying one record twice.
  // Held from reading a record to the end of what it changes.
  Expected<platform::LockFile, QuorvaneError> holdRecords() const;

 private:
  std::filesystem::path folder() const;
  std::optional<std::filesystem::path> recordPath(const std::string& token) const;
  Expected<void, QuorvaneError> write(const std::filesystem::path& path, const Backup& record) const;

  Facilities facilities_;
};

}  // namespace tw
