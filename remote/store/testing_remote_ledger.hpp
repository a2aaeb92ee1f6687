#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/store/sqlite_handles.hpp"

namespace tw::testing {

// A peer id and an operation id of the remote protocol, in their one
// accepted text each.
inline constexpr char kLedgerPeer[] = "sz5NHCDfJ4kSJecxrFAjSyogLsREJCe_uuYspqbzk7Q";
inline constexpr char kLedgerOperation[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

inline std::vector<uint8_t> filledDigest(uint8_t byte, size_t size = 32) { return std::vector<uint8_t>(size, byte); }

// The RemoteFailure of a ledger call, none when it succeeded or failed with
// an error of another kind.
template <class T>
std::optional<RemoteFailure> ledgerCallFailure(const Expected<T, RemoteError>& result) {
  if (result) return std::nullopt;
  return result.error().failure();
}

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

  // Every stored operation (peer, key, tag, scheme, state), sorted.
  std::vector<std::vector<std::string>> operations() {
    auto out = rows("SELECT peer,op_key,payload_tag,tag_scheme,state FROM operations");
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  SqliteConnection connection_;
};

// The operation key of operation `id` of `peer`, as both ledger forms name it.
inline std::vector<uint8_t> ledgerOperationKey(const std::string& peer, const std::string& id) {
  const auto digest = platform::crypto::sha256(peer + "\n" + id);
  return {digest.begin(), digest.end()};
}

// One entry of a ledger of the older form: operation `id` of `peer` with a
// payload tag of 32 × `tagByte` and its state byte.
struct LegacyEntrySpec {
  std::string peer;
  std::string id;
  uint8_t tagByte = 0;
  uint8_t state = 0;
};

// `count` entries spread over two peers, with varied tags and states.
inline std::vector<LegacyEntrySpec> manyLegacyEntries(int count) {
  const std::string peers[] = {kLedgerPeer, RemoteBytes::encode(filledDigest(0x11))};
  std::vector<LegacyEntrySpec> out;
  for (int i = 0; i < count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", static_cast<unsigned>(i));
    out.push_back({peers[i % 2], id, static_cast<uint8_t>(i % 251), static_cast<uint8_t>(i % 3 == 0)});
  }
  return out;
}

// Writes `entry` into the ledger of the older form at `ledger`: the file
// <peer>/<key> in directories of mode 0700, holding the tag and the state
// byte, or `content` when given. Returns the file's path.
inline std::filesystem::path writeLegacyEntry(const std::filesystem::path& ledger, const LegacyEntrySpec& entry,
                                              std::optional<std::string> content = std::nullopt) {
  std::filesystem::create_directories(ledger / entry.peer);
  std::filesystem::permissions(ledger, std::filesystem::perms::owner_all);
  std::filesystem::permissions(ledger / entry.peer, std::filesystem::perms::owner_all);
  if (!content) content = std::string(32, static_cast<char>(entry.tagByte)) + static_cast<char>(entry.state);
  const auto path = ledger / entry.peer / RemoteBytes::encode(ledgerOperationKey(entry.peer, entry.id));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || ::write(fd, content->data(), content->size()) != static_cast<ssize_t>(content->size())) {
    ADD_FAILURE() << "cannot write " << path;
  }
  ::close(fd);
  return path;
}

// Writes a whole ledger of the older form (an empty directory for no
// entries) and returns the rows the store must hold for it, sorted.
inline std::vector<std::vector<std::string>> writeLegacyLedger(const std::filesystem::path& ledger,
                                                               const std::vector<LegacyEntrySpec>& entries) {
  std::filesystem::create_directories(ledger);
  std::filesystem::permissions(ledger, std::filesystem::perms::owner_all);
  std::vector<std::vector<std::string>> rows;
  for (const auto& entry : entries) {
    writeLegacyEntry(ledger, entry);
    const auto peer = RemoteBytes::decode(entry.peer, 32).value();
    const auto key = ledgerOperationKey(entry.peer, entry.id);
    rows.push_back({std::string(peer.begin(), peer.end()), std::string(key.begin(), key.end()),
                    std::string(32, static_cast<char>(entry.tagByte)), "1", std::to_string(entry.state)});
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Every entry below `root` with its type, mode, link count and bytes, in
// order: equal listings mean an untouched tree.
inline std::vector<std::string> treeListing(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string line = it->path().lexically_relative(root).string() + " " + std::to_string(st.st_mode) + " " +
                       std::to_string(st.st_nlink);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      line += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tw::testing
