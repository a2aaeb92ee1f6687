#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/screen.hpp"

namespace tw {

class QuorvaneModel;

// The unsaved draft of the person at the coordinator, kept aside while a desk
// job from another Mac replaces the model's screens, names and baseline, and
// afterwards put back (the job failed) or laid over the job's result (it
// succeeded). Screens are matched by physical identifier.
struct CoordinatorDraft {
  using Names = std::map<std::string, std::string>;

  std::vector<Screen> screens;
  Names names;
  std::vector<Screen> baselineScreens;
  Names baselineNames;
  std::vector<Screen> deferredDrafts;     // by physical identifier
  std::vector<Screen> deferredBaselines;  // in the same order
  bool wasDirty = false;

  static CoordinatorDraft of(const QuorvaneModel& model);

  // The draft's screens and names as they were; the baseline and the
  // deferred edits stay as the failed job left them.
  void restore(QuorvaneModel& model) const;
  // A draft with edits goes over the new state; where the job changed what
  // the draft changed too, the draft wins and the conflict is flagged (names
  // merge as a shared desk read merges them, without a message).
  void merge(QuorvaneModel& model) const;

  // The position (frame origin) of every draft screen the person here moved
  // from `oldBase`, carried onto its copy in `current`. `conflict` tells that
  // the job moved one of them elsewhere in `newBase`.
  struct Positions {
    std::vector<Screen> screens;
    bool conflict = false;
  };
  static Positions overlaidPositions(const std::vector<Screen>& draft, const std::vector<Screen>& oldBase,
                                     std::vector<Screen> current, const std::vector<Screen>& newBase);
};

}  // namespace tw
