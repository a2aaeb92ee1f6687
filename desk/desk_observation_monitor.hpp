#pragma once

#include <optional>
#include <string>

#include "base/canonical_text.hpp"

namespace tw {

// Decides when freshly read display settings are taken in: only once they
// have held still, and, after displays went away and came back, whether to
// put the committed settings back. A plain value; the caller supplies the
// time as seconds of the monotonic clock, so wall-clock changes never count.
struct DeskObservationMonitor {
  enum class Decision { wait, adopt, restore };

  // Settings must hold still this long before they are adopted, and this
  // long while displays that went away are awaited.
  static constexpr double adoptionDelay = 0.25;
  static constexpr double returnDelay = 1.0;

  std::optional<CanonicalTextSet> topology;          // displays seen last; absent before the first observation
  std::optional<CanonicalTextSet> originalTopology;  // from before displays went away, while awaited
  std::optional<std::string> candidate;              // the fingerprint seen most recently
  double since = 0;                                  // when `candidate` was last set
  std::optional<std::string> accepted;               // the fingerprint last adopted, applied or restored
  bool reconnectPending = false;                     // displays went away and their return is awaited
  bool consumed = false;                             // the awaited return has been dealt with

  DeskObservationMonitor() = default;
  DeskObservationMonitor(std::optional<CanonicalTextSet> topology, bool reconnectPending)
      : topology(std::move(topology)), reconnectPending(reconnectPending) {}

  // Feeds one reading: the displays seen and a fingerprint of all their
  // settings. An incomplete reading changes nothing.
  Decision observe(const CanonicalTextSet& topology, const std::string& fingerprint, bool complete, double now);

  // Whether another reading is needed to confirm what was seen.
  bool needsConfirmation() const;

  // Restarts from a state the caller itself just set.
  void reset(const CanonicalTextSet& topology, const std::string& fingerprint);
  // The caller applied settings; an awaited return stays awaited.
  void applied(const CanonicalTextSet& topology, const std::string& fingerprint);
  // Awaits the return of `topology`, unless a return is already awaited.
  void expectSavedReturn(const CanonicalTextSet& topology);
  // Lets the next stable reading adopt again.
  void retryAdoption() { accepted.reset(); }

  friend bool operator==(const DeskObservationMonitor&, const DeskObservationMonitor&) = default;
};

}  // namespace tw
