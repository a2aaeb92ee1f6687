#include <algorithm>

#include "base/text_order.hpp"
#include "desk/layout_memory.hpp"
#include "desk/layout_memory_detail.hpp"

namespace tw::LayoutMemory {

using detail::lookup;

namespace {

// The live screen or remembered entry that already carries the identifier the
// catalog resolved for a candidate, with everything else that is known of it.
const Screen* knownIdentified(const Screen& candidate, const std::string& resolved, const std::vector<Screen>& live,
                              const std::vector<Screen>& others) {
  for (const auto* list : {&live, &others}) {
    for (const Screen& screen : *list) {
      if (screen.verifiedIdentity && canonicallyEqual(screen.id(), candidate.id()) &&
          canonicallyEqual(screen.physicalID, resolved)) {
        return &screen;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::vector<Screen> canvas(const std::vector<Screen>& live, const std::vector<Screen>& remembered,
                           const std::optional<Profile>& profile, const DisplayIdentityCatalog& identities) {
  DisplayIdentityCatalog known = identities;
  known.remember(live);
  known.remember(remembered);
  if (profile) known.remember(detail::recordValues(*profile));

  std::optional<Profile> current;
  Positions saved;
  if (profile) {
    current = reconciled(*profile, known);
    saved = positions(*current);
  }

  std::vector<Screen> records = current ? detail::recordValues(*current) : std::vector<Screen>{};
  stableSortByText(records, [](const Screen& s) { return s.physicalID; });
  std::vector<Screen> others(remembered.rbegin(), remembered.rend());
  others.insert(others.end(), records.begin(), records.end());
  known.remember(live);
  known.remember(others);

  CanonicalTextSet seenIdentifiers;
  CanonicalTextSet seenScreenKeys;
  CanonicalTextSet seenPositionKeys;
  for (const Screen& screen : live) {
    seenIdentifiers.insert(known.physicalID(screen));
    seenScreenKeys.insert(screen.id());
    if (current) {
      if (auto found = key(screen, *current)) seenPositionKeys.insert(*found);
    }
  }

  std::vector<Screen> ordered = others;
  std::stable_partition(ordered.begin(), ordered.end(), [](const Screen& s) { return s.verifiedIdentity; });

  std::vector<Screen> result = live;
  for (const Screen& candidate : ordered) {
    const std::string resolved = known.physicalID(candidate);
    if (seenIdentifiers.contains(resolved) || seenScreenKeys.contains(candidate.id())) continue;
    Screen shown = known.identifying(candidate);
    const std::optional<std::string> found = current ? key(shown, *current) : std::nullopt;
    if (found && seenPositionKeys.contains(*found)) continue;

    if (!canonicallyEqual(resolved, candidate.physicalID)) {
      if (const Screen* better = knownIdentified(candidate, resolved, live, others)) shown = *better;
    }
    if (found && !canonicallyEqual(*found, candidate.physicalID)) {
      const Screen* record = current->screenRecords ? lookup(*current->screenRecords, *found) : nullptr;
      if (record != nullptr && record->verifiedIdentity && canonicallyEqual(record->id(), candidate.id())) {
        shown = *record;
      }
    }
    const Frame* frame = found ? lookup(saved, *found) : nullptr;
    shown.connected = false;
    shown.frame = frame != nullptr ? *frame : candidate.frame;

    seenIdentifiers.insert(resolved);
    seenIdentifiers.insert(shown.physicalID);
    seenScreenKeys.insert(candidate.id());
    if (found) seenPositionKeys.insert(*found);
    result.push_back(std::move(shown));
  }
  return result;
}

}  // namespace tw::LayoutMemory
