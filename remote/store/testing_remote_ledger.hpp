#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "remote/store/sqlite_handles.hpp"

namespace tw::testing {

// A peer id and an operation id of the remote protocol, in their one
// accepted text each.
inline constexpr char kLedgerPeer[] = "sz5NHCDfJ4kSJecxrFAjSyogLsREJCe_uuYspqbzk7Q";
inline constexpr char kLedgerOperation[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

inline std::vector<uint8_t> filledDigest(uint8_t byte, size_t size = 32) { return std::vector<uint8_t>(size, byte); }

// A temporary folder that holds one ledger at ledgers/L, removed with
// everything in it.
class LedgerFolder {
 public:
  LedgerFolder() {
    char pattern[] = "/tmp/tw-ledger-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
  }
  ~LedgerFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  LedgerFolder(const LedgerFolder&) = delete;
  LedgerFolder& operator=(const LedgerFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path parent() const { return root_ / "ledgers"; }
  std::filesystem::path ledger() const { return parent() / "L"; }
  std::filesystem::path store() const { return parent() / "L.sqlite-ledger-v2"; }
  std::filesystem::path database() const { return store() / "operations.sqlite3"; }

 private:
  std::filesystem::path root_;
};

// A plain connection to a ledger's database, outside the ledger's own rules,
// for reading what it stored and for damaging it.
class RawLedgerDatabase {
 public:
  explicit RawLedgerDatabase(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
    connection_.reset(raw);
  }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(connection_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "?");
    }
    sqlite3_free(message);
  }

  // The rows of `sql`, each column as text (blobs as their bytes).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(connection_.get());
      return out;
    }
    const SqliteStatement statement(raw);
    while (sqlite3_step(raw) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(raw, i));
        row.emplace_back(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(raw, i)));
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  int64_t integer(const std::string& sql) {
    const auto found = rows(sql);
    if (found.size() != 1 || found[0].size() != 1) {
      ADD_FAILURE() << sql << " gave no single value";
      return -1;
    }
    return std::stoll(found[0][0]);
  }

 private:
  SqliteConnection connection_;
};

}  // namespace tw::testing
