#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/store/remote_operation_ledger.hpp"

namespace tw {

// The older form of the operation ledger, a directory of small files, and
// its move into the SQLite store:
//
//   D/<peer>/<key>   peer and key: base64url texts of 32 bytes each
//                    content: the 32-byte payload tag, then the state byte
//                    (0 reserved, 1 completed); exactly 33 bytes
//
// Every directory and file is held to the store's ownership rule, and any
// other entry, name, size, mode or content is `storage`. Nothing is ever
// deleted before the store is ready and holds the entry's row.
struct RemoteLedgerLegacy {
  using Bytes32 = RemoteOperationLedger::Bytes32;
  using Database = RemoteOperationLedger::Database;

  // The entries of one import are committed in batches of this many.
  static constexpr int64_t kImportBatch = 128;

  struct Entry {
    int peerDirectory;        // the open directory of the peer
    const std::string& name;  // the entry's file name in it
    Bytes32 peer;
    Bytes32 key;
    Bytes32 tag;
    uint8_t state;
  };

  // The count of a legacy directory's entries and an order-free hash over
  // them: the XOR of one SHA-256 per entry.
  struct Manifest {
    int64_t count = 0;
    Bytes32 hash{};
  };

  using Body = std::function<Expected<void, RemoteError>(const Entry&)>;

  // Walks the legacy directory `name` inside `parent`, handing `body` every
  // entry; returns how many there were.
  static Expected<int64_t, RemoteError> forEachLegacy(int parent, const char* name, const Body& body);

  static Expected<Manifest, RemoteError> legacyManifest(int parent, const char* name);

  // Imports the archive `name` inside the store directory `store` as rows of
  // tag scheme 1, resuming after rows an interrupted import committed, and
  // checks the result against the recorded manifest.
  static Expected<void, RemoteError> importLegacy(int store, const char* name, Database& db, const Manifest& expected);

  // Deletes the archive once every entry's row is read back equal.
  static Expected<void, RemoteError> removeLegacy(int store, const char* name, Database& db);
};

}  // namespace tw
