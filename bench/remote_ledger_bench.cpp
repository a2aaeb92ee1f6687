// Cost of recording one remote operation in the operation ledger (reserve,
// then complete), as a ratio to the same INSERT and UPDATE, each in its own
// immediate transaction, on one SQLite connection kept open with the same
// pragmas, in the same folder and run. The ratio is the price of re-checking
// the whole store (directories, owner lock, marker, files, schema and
// metadata) on every call, over the connection the ledger keeps between
// calls. The folder is made in $TMPDIR (/tmp when unset): a memory file
// system there shows the ledger's own work without the disk's syncs, the
// ratio's worst case. Every operation adds one row that is never pruned:
// bytes_per_row is the database's growth per row.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/store/remote_ledger_sql.hpp"
#include "remote/store/remote_operation_ledger.hpp"
#include "remote/store/sqlite_handles.hpp"

namespace {

constexpr char kBenchPeer[] = "sz5NHCDfJ4kSJecxrFAjSyogLsREJCe_uuYspqbzk7Q";

// A lower-case version-4 UUID of its own for every number.
std::string benchOperationId(uint64_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(n));
  return text;
}

int64_t ledgerBenchFileSize(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The baseline: one connection, its statements prepared once.
class OpenConnectionLedger {
 public:
  explicit OpenConnectionLedger(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    connection_.reset(raw);
    sqlite3_busy_timeout(raw, 100);
    for (const char* sql : {tw::ledger_sql::kConnectionPragmas, tw::ledger_sql::kCreateOperations}) {
      sqlite3_exec(raw, sql, nullptr, nullptr, nullptr);
    }
    insert_ = prepare(tw::ledger_sql::kInsertOperation);
    update_ = prepare(tw::ledger_sql::kCompleteOperation);
  }

  bool record(uint64_t n, const std::vector<uint8_t>& peer, const std::vector<uint8_t>& digest) {
    const auto key = tw::platform::crypto::sha256(std::string(kBenchPeer) + "\n" + benchOperationId(n));
    bool ok = transaction(insert_.get(), [&](sqlite3_stmt* s) {
      bindBlob(s, 1, peer.data());
      bindBlob(s, 2, key.data());
      bindBlob(s, 3, digest.data());
      sqlite3_bind_int64(s, 4, 2);
      sqlite3_bind_int64(s, 5, 0);
    });
    ok = ok && transaction(update_.get(), [&](sqlite3_stmt* s) {
           bindBlob(s, 1, peer.data());
           bindBlob(s, 2, key.data());
           bindBlob(s, 3, digest.data());
         });
    return ok;
  }

 private:
  static void bindBlob(sqlite3_stmt* s, int index, const uint8_t* bytes) {
    sqlite3_bind_blob(s, index, bytes, 32, SQLITE_TRANSIENT);
  }

  tw::SqliteStatement prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(connection_.get(), sql, -1, &raw, nullptr);
    return tw::SqliteStatement(raw);
  }

  template <class Bind>
  bool transaction(sqlite3_stmt* statement, const Bind& bind) {
    sqlite3_exec(connection_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    bind(statement);
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return sqlite3_exec(connection_.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && done;
  }

  tw::SqliteConnection connection_;
  tw::SqliteStatement insert_;
  tw::SqliteStatement update_;
};

void BM_RemoteLedgerReserveComplete(benchmark::State& state) {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  std::string pattern = (temporary / "tw-ledger-bench-XXXXXX").string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path root = pattern;
  tw::RemoteOperationLedger ledger((root / "ledgers" / "L").string());
  OpenConnectionLedger baseline(root / "baseline.sqlite3");
  const auto digest = std::vector<uint8_t>(32, 0x22);
  const auto peer = tw::RemoteBytes::decode(kBenchPeer, 32).value();
  uint64_t ledgerOperations = 0;
  uint64_t baselineOperations = 0;
  const auto recordInLedger = [&] {
    const auto token = ledger.reserve(kBenchPeer, benchOperationId(ledgerOperations++), digest);
    return token && ledger.complete(*token);
  };
  const auto recordInBaseline = [&] { return baseline.record(baselineOperations++, peer, digest); };

  for (auto _ : state) benchmark::DoNotOptimize(recordInLedger());
  state.counters["vs_open_connection"] = tw::bench::interleavedMedianRatio(recordInLedger, recordInBaseline, 200);

  // Growth per row, measured over a thousand more rows of the baseline.
  const auto database = root / "baseline.sqlite3";
  const int64_t before = ledgerBenchFileSize(database);
  for (int i = 0; i < 1000; ++i) recordInBaseline();
  state.counters["bytes_per_row"] = static_cast<double>(ledgerBenchFileSize(database) - before) / 1000.0;
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_RemoteLedgerReserveComplete)->Unit(benchmark::kMicrosecond);

}  // namespace
