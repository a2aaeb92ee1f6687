#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// One change to a simulated Mac: every writer (sub-command, persona, platform
// call) goes through it. It holds the Mac lock exclusively from `begin` to its
// end, reads each facility's file at most once, and `commit` checks the
// invariants of every changed facility, raises its `generation` (and
// `stateGeneration` in mac.json), and writes each changed file atomically.
// Documents are edited in place, so members this code does not know survive.
// A transaction that is not committed changes nothing. A commit that changed
// displays announces it on the Mac's bus once the lock is released, so that
// whoever the announcement wakes finds the new state in place.
class Transaction {
 public:
  // Locks an existing Mac.
  static Expected<Transaction> begin(const SimHome& home);
  // Creates the Mac's folder when missing, then locks it: for `mac init`.
  static Expected<Transaction> beginCreating(const SimHome& home);

  const SimHome& home() const { return home_; }

  // A facility's document ("displays" is displays.json), read on first use.
  Expected<const json::Json*> read(const std::string& facility);
  // The same, marked as changed.
  Expected<json::Json*> edit(const std::string& facility);
  // A facility whose file is written for the first time; replaces any content.
  json::Json& create(const std::string& facility, json::Json document);
  // Whether the facility's file exists (or was created in this transaction).
  bool has(const std::string& facility);
  // Deletes the facility's file at the commit (a keychain item being removed).
  void remove(const std::string& facility);

  // Ends the transaction: nothing may be read or changed after it.
  Expected<void> commit();

 private:
  struct Document {
    json::Json json;
    json::Json original;  // as read; null for a created document
    bool changed = false;
    bool removed = false;
  };

  Transaction(SimHome home, LockFile lock) : home_(std::move(home)), lock_(std::move(lock)) {}
  Expected<Document*> load(const std::string& facility);
  Expected<void> write();
  void announce();

  SimHome home_;
  std::optional<LockFile> lock_;  // released by the commit
  std::map<std::string, Document> documents_;
};

}  // namespace tw::platform::sim
