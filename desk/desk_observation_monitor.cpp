#include "desk/desk_observation_monitor.hpp"

#include <algorithm>

#include "desk/leading_piece.hpp"

namespace tw {
namespace {

// Displays count as back when every display awaited is seen again by its
// leading piece: "A|1" and "A|2" are one display for its return.
CanonicalTextSet leadingPieces(const CanonicalTextSet& topology) {
  CanonicalTextSet pieces;
  for (const auto& element : topology) pieces.emplace(leadingPiece(element, '|').value_or(""));
  return pieces;
}

bool allReturned(const CanonicalTextSet& awaited, const CanonicalTextSet& seen) {
  const CanonicalTextSet present = leadingPieces(seen);
  const CanonicalTextSet wanted = leadingPieces(awaited);
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& piece) { return present.contains(piece); });
}

bool lostSome(const CanonicalTextSet& before, const CanonicalTextSet& now) {
  return std::any_of(before.begin(), before.end(), [&](const std::string& element) { return !now.contains(element); });
}

}  // namespace

DeskObservationMonitor::Decision DeskObservationMonitor::observe(const CanonicalTextSet& seen,
                                                                 const std::string& fingerprint, bool complete,
                                                                 double now) {
  if (!complete) return Decision::wait;

  if (!topology || !canonicallyEqual(*topology, seen)) {
    if (topology) {
      if (originalTopology) {
        reconnectPending = true;
      } else if (lostSome(*topology, seen)) {
        originalTopology = topology;
        consumed = false;
        reconnectPending = true;
      } else {
        reconnectPending = false;
      }
    }
    topology = seen;
    candidate = fingerprint;
    since = now;
    return Decision::wait;
  }

  if (!candidate || !canonicallyEqual(*candidate, fingerprint)) {
    // Settings still moving when the displays came back: their return needs
    // no restore, the new settings are adopted once they settle.
    if (candidate && reconnectPending && originalTopology && allReturned(*originalTopology, seen)) {
      reconnectPending = false;
      consumed = true;
      originalTopology.reset();
    }
    candidate = fingerprint;
    since = now;
    return Decision::wait;
  }

  if (reconnectPending) {
    if (now - since < returnDelay) return Decision::wait;
    if (!consumed) {
      if (!originalTopology || !allReturned(*originalTopology, seen)) return Decision::wait;
      reconnectPending = false;
      consumed = true;
      originalTopology.reset();
      accepted = fingerprint;
      return Decision::restore;
    }
  } else if (now - since < adoptionDelay) {
    return Decision::wait;
  }

  if (accepted && canonicallyEqual(*accepted, fingerprint)) return Decision::wait;
  accepted = fingerprint;
  return Decision::adopt;
}

bool DeskObservationMonitor::needsConfirmation() const {
  if (reconnectPending) return !originalTopology || !topology || allReturned(*originalTopology, *topology);
  return !canonicallyEqualOptional(candidate, accepted);
}

void DeskObservationMonitor::reset(const CanonicalTextSet& seen, const std::string& fingerprint) {
  topology = seen;
  originalTopology.reset();
  candidate = fingerprint;
  accepted = fingerprint;
  reconnectPending = false;
  consumed = false;
}

void DeskObservationMonitor::applied(const CanonicalTextSet& seen, const std::string& fingerprint) {
  if (!reconnectPending) return reset(seen, fingerprint);
  topology = seen;
  candidate = fingerprint;
  accepted = fingerprint;
}

void DeskObservationMonitor::expectSavedReturn(const CanonicalTextSet& awaited) {
  if (reconnectPending) return;
  originalTopology = awaited;
  reconnectPending = true;
  consumed = false;
  candidate.reset();
}

}  // namespace tw
