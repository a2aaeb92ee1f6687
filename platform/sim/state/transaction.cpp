#include "platform/sim/state/transaction.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/sim/state/announcements.hpp"
#include "platform/sim/state/desk_frames.hpp"
#include "platform/sim/state/display_changes.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

std::string fileOf(const std::string& facility) { return facility + ".json"; }

// The invariants a facility's document must keep at every commit.
Expected<void> checkInvariants(const std::string& facility, const json::Json& document) {
  if (facility == "displays") return checkDisplayInvariants(document);
  return {};
}

}  // namespace

Expected<Transaction> Transaction::begin(const SimHome& home) {
  if (auto folder = home.checkFolder(); !folder) return Unexpected{folder.error()};
  auto lock = LockFile::acquire(home.path("lock"), LockMode::exclusive);
  if (!lock) return Unexpected{lock.error().message};
  return Transaction(home, std::move(*lock));
}

Expected<Transaction> Transaction::beginCreating(const SimHome& home) {
  if (auto folder = makePrivateDirectory(home.stateFolder()); !folder) return Unexpected{folder.error()};
  return begin(home);
}

Expected<Transaction::Document*> Transaction::load(const std::string& facility) {
  if (!lock_) return Unexpected{std::string("the transaction has ended")};
  if (auto found = documents_.find(facility); found != documents_.end()) return &found->second;
  auto document = readStateFile(home_.path(fileOf(facility)));
  if (!document) return Unexpected{document.error()};
  json::Json original = *document;
  // The display system forgets a virtual display once its owner is gone; a
  // change that writes displays.json makes that last.
  // Mirrors of a dropped display stop mirroring, as when any display goes.
  if (facility == "displays" && dropEndedVirtualDisplays(*document)) (void)settleArrangement(*document);
  return &documents_.emplace(facility, Document{std::move(*document), std::move(original)}).first->second;
}

Expected<const json::Json*> Transaction::read(const std::string& facility) {
  auto document = load(facility);
  if (!document) return Unexpected{document.error()};
  return &(*document)->json;
}

Expected<json::Json*> Transaction::edit(const std::string& facility) {
  auto document = load(facility);
  if (!document) return Unexpected{document.error()};
  (*document)->changed = true;
  return &(*document)->json;
}

json::Json& Transaction::create(const std::string& facility, json::Json document) {
  auto& entry = documents_[facility];
  entry.json = std::move(document);
  entry.original = nullptr;
  entry.changed = true;
  return entry.json;
}

bool Transaction::has(const std::string& facility) {
  if (const auto found = documents_.find(facility); found != documents_.end()) return !found->second.removed;
  struct stat st {};
  return ::lstat(home_.path(fileOf(facility)).c_str(), &st) == 0;
}

void Transaction::remove(const std::string& facility) {
  auto& entry = documents_[facility];
  entry.json = nullptr;
  entry.changed = true;
  entry.removed = true;
}

Expected<void> Transaction::commit() {
  if (!lock_) return Unexpected{std::string("the transaction has ended")};
  auto written = write();
  lock_.reset();
  if (written) announce();
  return written;
}

Expected<void> Transaction::write() {
  bool anyChange = false;
  for (const auto& entry : documents_) anyChange = anyChange || entry.second.changed;
  if (!anyChange) return {};

  // Every transaction raises mac.json's stateGeneration, so one value answers
  // "did anything change".
  auto mac = edit("mac");
  if (!mac) return Unexpected{mac.error()};
  auto& stateGeneration = (**mac)["stateGeneration"];
  stateGeneration = countOf(stateGeneration).value_or(0) + 1;

  for (auto& [facility, document] : documents_) {
    if (!document.changed || document.removed) continue;
    document.json["schema"] = kStateSchema;
    auto& generation = document.json["generation"];
    generation = countOf(generation).value_or(0) + 1;
    if (auto valid = checkInvariants(facility, document.json); !valid) return valid;
  }

  // mac.json goes last: its new stateGeneration means every other file is in place.
  for (const auto& [facility, document] : documents_) {
    if (!document.changed || facility == "mac") continue;
    if (document.removed) {
      if (::unlink(home_.path(fileOf(facility)).c_str()) != 0 && errno != ENOENT) {
        return Unexpected{errnoMessage("unlink", home_.path(fileOf(facility)), errno)};
      }
      continue;
    }
    if (auto written = writeFileAtomically(home_.path(fileOf(facility)), stateFileText(document.json), 0600);
        !written) {
      return written;
    }
  }
  return writeFileAtomically(home_.path("mac.json"), stateFileText(documents_["mac"].json), 0600);
}

void Transaction::announce() {
  const auto displays = documents_.find("displays");
  if (displays == documents_.end() || !displays->second.changed) return;
  // Universal Control logs the desk's new arrangement before anyone is told.
  publishDeskFrames(home_);
  const json::Json userInfo = {
      {"facilities", json::Json::array({"displays"})},
      {"generation", documents_["mac"].json["stateGeneration"]},
      {"diff", {{"displays", displayChangeDiff(displays->second.original, displays->second.json)}}},
  };
  // Best effort, as every notification is: a listener that misses it reads
  // the files again at its next poll.
  (void)sim::announce(home_, kChangedAnnouncement, userInfo);
}

}  // namespace tw::platform::sim
