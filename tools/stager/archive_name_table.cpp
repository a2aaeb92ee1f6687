#include "tools/stager/archive_name_table.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace tw {

void ArchiveNameTable::reserve(size_t count) {
  // At most half full, so that a probe ends after a slot or two.
  const size_t wanted = std::bit_ceil(std::max<size_t>(16, count * 2));
  if (wanted > slots_.size()) grow(wanted);
}

void ArchiveNameTable::insert(uint64_t hash, size_t index) {
  if ((used_ + 1) * 2 > slots_.size()) grow(std::max<size_t>(16, slots_.size() * 2));
  place(Slot{uint32_t(hash), uint32_t(index + 1)});
  ++used_;
}

void ArchiveNameTable::place(Slot slot) {
  const size_t mask = slots_.size() - 1;
  size_t at = slot.hash & mask;
  while (slots_[at].node != 0) at = (at + 1) & mask;
  slots_[at] = slot;
}

void ArchiveNameTable::grow(size_t slotCount) {
  const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slotCount));
  for (const Slot& slot : old)
    if (slot.node != 0) place(slot);
}

}  // namespace tw
