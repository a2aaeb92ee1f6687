#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tw {

// A set of node indices found by a hash of some key of theirs, with the key
// itself compared by the caller. A slot is two 32-bit words and the slots sit
// in one array, so that looking up tens of thousands of archive names stays
// in the cache: a table of strings, an allocation per name, would not.
class ArchiveNameTable {
 public:
  // Room for `count` indices before the table grows.
  void reserve(size_t count);

  // The index stored under `hash` for which `same(index)` holds.
  template <class Same>
  std::optional<size_t> find(uint64_t hash, const Same& same) const {
    if (slots_.empty()) return std::nullopt;
    const auto key = uint32_t(hash);
    const size_t mask = slots_.size() - 1;
    for (size_t at = key & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.node == 0) return std::nullopt;
      if (slot.hash == key && same(size_t(slot.node - 1))) return size_t(slot.node - 1);
    }
  }

  // Stores `index` under `hash`; the caller has checked it is not there yet.
  // Indices stay below 2^32 - 1: an archive's path limit is far lower.
  void insert(uint64_t hash, size_t index);

 private:
  // The low half of the hash places the slot and, whole, is compared before
  // the caller is asked, so a probe rarely looks at a node it does not want.
  struct Slot {
    uint32_t hash = 0;
    uint32_t node = 0;  // the index plus one; zero marks an empty slot
  };

  void place(Slot slot);
  void grow(size_t slotCount);

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace tw
