#pragma once

namespace tw::ledger_sql {

// The SQL texts of the operation ledger's store. The two CREATE texts are
// also the schema a store is checked against: sqlite_master must hold them
// exactly, so they never change for an existing store's version.

inline constexpr char kConnectionPragmas[] =
    "PRAGMA trusted_schema=OFF; PRAGMA foreign_keys=ON; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-1024; PRAGMA mmap_size=0; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA fullfsync=ON; PRAGMA checkpoint_fullfsync=ON";

inline constexpr char kCreateOperations[] =
    "CREATE TABLE operations(peer BLOB NOT NULL CHECK(typeof(peer)='blob' AND length(peer)=32),op_key BLOB NOT NULL CHECK(typeof(op_key)='blob' AND length(op_key)=32),payload_tag BLOB NOT NULL CHECK(typeof(payload_tag)='blob' AND length(payload_tag)=32),tag_scheme INTEGER NOT NULL CHECK(tag_scheme IN(1,2)),state INTEGER NOT NULL CHECK(state IN(0,1)),PRIMARY KEY(peer,op_key)) WITHOUT ROWID";

inline constexpr char kCreateMetadata[] =
    "CREATE TABLE metadata(singleton INTEGER PRIMARY KEY CHECK(singleton=1),dbid BLOB NOT NULL CHECK(typeof(dbid)='blob' AND length(dbid)=32),version INTEGER NOT NULL CHECK(version=2),ready INTEGER NOT NULL CHECK(ready IN(0,1)),retired INTEGER NOT NULL CHECK(retired IN(0,1)),had_legacy INTEGER NOT NULL CHECK(had_legacy IN(0,1)),legacy_count INTEGER NOT NULL CHECK(legacy_count>=-1),legacy_hash BLOB NOT NULL CHECK(typeof(legacy_hash)='blob' AND length(legacy_hash)=32),CHECK((had_legacy=0 AND legacy_count=-1) OR (had_legacy=1 AND legacy_count>=0)))";

// "TWK2" read as a big-endian 32-bit number.
inline constexpr long long kApplicationId = 1415007026;
inline constexpr long long kUserVersion = 2;
inline constexpr char kStampHeader[] = "PRAGMA application_id=1415007026; PRAGMA user_version=2";
inline constexpr char kInsertMetadata[] = "INSERT INTO metadata VALUES(1,?,2,0,0,0,-1,zeroblob(32))";

inline constexpr char kReadSchema[] = "SELECT name,sql FROM sqlite_master WHERE type != 'index' ORDER BY name";
inline constexpr char kReadMetadata[] =
    "SELECT dbid,version,ready,retired,had_legacy,legacy_count,legacy_hash FROM metadata WHERE singleton=1";
inline constexpr char kMarkReady[] = "UPDATE metadata SET ready=1 WHERE singleton=1 AND ready=0";
inline constexpr char kCountOperations[] = "SELECT count(*) FROM operations";

inline constexpr char kReadOperation[] = "SELECT payload_tag,tag_scheme,state FROM operations WHERE peer=? AND op_key=?";
inline constexpr char kInsertOperation[] =
    "INSERT INTO operations(peer,op_key,payload_tag,tag_scheme,state) VALUES(?,?,?,?,?)";
inline constexpr char kCompleteOperation[] =
    "UPDATE operations SET state=1 WHERE peer=? AND op_key=? AND payload_tag=? AND tag_scheme=2 AND state=0";

}  // namespace tw::ledger_sql
