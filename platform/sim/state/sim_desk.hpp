#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/services/universal_control.hpp"
#include "platform/sim/state/desk_sharing.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The desk a Mac belongs to: the folder named by mac.json "desk" (a Mac that
// joined no desk has its own, made on first use), holding desk.json with the
// Universal Control configuration, the desk's revert knob and uc-log.jsonl.
// Every change holds the desk lock ("desk.lock") and appends its
// "Connected links changed" line itself. Several Macs join one desk by
// naming its folder; the folder's mode says whose its files are
// (DeskSharing).
class SimDesk {
 public:
  // The stored configuration: raw bytes, absent when the desk has none.
  struct Configuration {
    std::optional<std::string> blob;
    std::optional<std::string> id;
  };

  // The bytes of a blob as desk.json keeps it (base64 text); nothing for other text.
  static std::optional<std::string> blobOfText(const std::string& text);

  // The desk of `mac`, its folder and desk.json made when missing.
  static Expected<SimDesk> of(const SimHome& mac);

  // Makes a desk without members in `folder` (an absolute path) for Macs
  // that run the applications of `applications`. The folder is made private
  // when missing; a shared one is made beforehand by whoever made the
  // accounts. Refused where a desk exists already.
  static Expected<void> create(const std::string& folder, const std::string& applications);
  // Makes `mac` a connected member of the desk in `folder`: refused when the
  // Mac runs another applications folder than the desk, or a member has its
  // device identifier already. The Mac then publishes its displays there.
  static Expected<void> join(const SimHome& mac, const std::string& folder);

  const std::string& folder() const { return folder_; }
  const DeskSharing& sharing() const { return sharing_; }

  // What a reader of the "Configuration" key gets. While the revert knob is
  // set, each such read is counted under the desk lock, and the read that
  // reaches the knob's count finds the configuration replaced by the one to
  // revert to.
  Expected<Configuration> readConfiguration() const;

  // Replaces the configuration. An import restarts the knob's count, and
  // remembers the configuration it replaced as the one to revert to unless
  // the knob names one. `alsoUnderLock` runs while the desk lock is held, so
  // that a caller can change the Mac's own files in the same step; its
  // failure changes nothing.
  Expected<void> replaceConfiguration(const Configuration& configuration, bool isImport,
                                      const std::function<Expected<void>()>& alsoUnderLock = {}) const;

  // The links the stored configuration holds (none without one).
  Expected<std::vector<UniversalControlLink>> links() const;
  // Stores a configuration with exactly these links.
  Expected<void> setLinks(const std::vector<UniversalControlLink>& links) const;

  // desk.json as it is now, and a change of it under the desk lock.
  Expected<json::Json> document() const { return readDocument(); }
  Expected<void> update(const std::function<void(json::Json& document)>& change) const;

  // The Nth read of "Configuration" after the next import reverts it.
  Expected<void> revertAfterReads(uint64_t reads) const;

 private:
  SimDesk(SimHome mac, std::string folder)
      : mac_(std::move(mac)), folder_(std::move(folder)), sharing_(DeskSharing::ofFolder(folder_)) {}

  Expected<json::Json> readDocument() const;
  Expected<void> writeDocument(json::Json document) const;
  // Appends "Connected links changed: <old> to <new>" to the desk's log.
  void noteLinksChanged(const std::optional<std::string>& oldBlob, const std::optional<std::string>& newBlob) const;

  SimHome mac_;
  std::string folder_;
  DeskSharing sharing_;
};

}  // namespace tw::platform::sim
