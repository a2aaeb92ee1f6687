#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The exactly-once record of mutating remote operations. Before a command of
// a peer runs, its (peer, operation id) is reserved with the digest of its
// payload; after it ran the reservation is completed, so that a repeat is
// answered from here instead of running again.
//
// The record is an SQLite database in a private store directory S beside the
// ledger directory D that the caller names (never a peer): S is
// "<D>.sqlite-ledger-v2", and a marker file naming the store stands at D.
// Durability is chosen over speed: every call creates what is missing,
// re-checks every directory, file, the owner lock, the marker, the schema and
// the metadata, and runs one immediate transaction with full synchronous
// writes. Only the SQLite connection (with its prepared statements) stays
// open between the calls of one object, idle, so that it holds no lock; a
// call uses it again only while the database's real path still names the
// file it has open, and a call that fails once it holds the store closes it.
//
// One call at a time per object: a second concurrent call fails with `busy`
// at once, and so does a call while another object or process holds the
// store.
class RemoteOperationLedger final {
 public:
  using Bytes32 = std::array<uint8_t, 32>;

  // Keeps `directory` as an absolute path without "." and ".." components;
  // touches no file.
  explicit RemoteOperationLedger(std::string directory);
  ~RemoteOperationLedger();

  const std::string& directory() const { return directory_; }

  // Reserves the operation `id` (a lower-case version-4 UUID) of `peer` (the
  // base64url text of a 32-byte peer id) for a payload with `digest`, and
  // returns the reservation token for `complete`. A repeat answers
  // operationAlreadyCompleted, indeterminate (reserved but never completed)
  // or conflict (another payload). An operation taken over from the older
  // ledger form is compared with `legacyDigest` when one is given.
  Expected<std::string, RemoteError> reserve(std::string_view peer, std::string_view id,
                                             std::span<const uint8_t> digest,
                                             std::optional<std::span<const uint8_t>> legacyDigest = std::nullopt);

  // Marks the reservation of `token` completed. Every failure is
  // indeterminate: the caller learns only that the outcome was not recorded.
  Expected<void, RemoteError> complete(std::string_view token);

  // The maintenance pass, run before the ledger of `directory` is used: moves
  // a ledger of the older form (a directory at D) into the store, and
  // finishes a store that an earlier call left unready. Resumes from wherever
  // a crash stopped an earlier pass. Fails with storage, busy, or the
  // platform's error of creating D's parent.
  static Expected<void, RemoteError> migrate(const std::string& directory);

  // Closes the store of `directory` for good: reserve, complete and migrate
  // fail from then on, and retiring it again succeeds. Nothing at D: nothing
  // to do, and nothing is created.
  static Expected<void, RemoteError> retire(const std::string& directory);

  // The store's database and its records (remote_ledger_database.hpp), for
  // the ledger's own files.
  class Database;
  struct Row;
  struct Metadata;

 private:
  using Body = std::function<Expected<void, RemoteError>(Database&)>;

  // Opens, checks and locks the store, finishes it where this kind of call
  // may, runs `body` with the open database and closes everything again.
  Expected<void, RemoteError> withStore(bool maintenance, bool allowRetired, const Body& body);

  // Makes a store that is not ready yet ready: takes over a recorded older
  // ledger, or requires an empty one.
  static Expected<void, RemoteError> completion(Database& db, const Metadata& metadata, int store, bool maintenance);

  std::string directory_;
  std::string parent_;  // P
  std::string name_;    // the last component of D
  std::mutex gate_;
  // The connection the last call that succeeded left idle; held under gate_.
  std::unique_ptr<Database> kept_;
};

}  // namespace tw
