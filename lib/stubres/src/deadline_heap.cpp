/*
 * Keeps a binary min-heap in a vector beside a table from id to heap index, so that an entry is
 * removed by its id without a search. Place writes both together, and the sifts move entries only
 * through it. The table grows to the largest id pushed.
 */
#include "deadline_heap.hpp"

namespace stubres {

void DeadlineHeap::Push(uint32_t id, TimePoint deadline) {
  if (id >= position_.size()) position_.resize(id + 1, kAbsent);
  // The empty entry only makes room; SiftUp overwrites it.
  heap_.emplace_back();
  SiftUp(heap_.size() - 1, {deadline, id});
}

void DeadlineHeap::Erase(uint32_t id) {
  if (id >= position_.size() || position_[id] == kAbsent) return;
  const size_t at = position_[id];
  position_[id] = kAbsent;
  const Entry last = heap_.back();
  heap_.pop_back();
  // The erased entry was itself the last, so there is no hole to fill.
  if (at == heap_.size()) return;
  // The last entry fills the hole and moves whichever way its deadline says.
  if (at > 0 && last.deadline < heap_[(at - 1) / 2].deadline) {
    SiftUp(at, last);
  } else {
    SiftDown(at, last);
  }
}

void DeadlineHeap::Place(size_t at, Entry entry) {
  heap_[at] = entry;
  position_[entry.id] = static_cast<uint32_t>(at);
}

void DeadlineHeap::SiftUp(size_t at, Entry entry) {
  while (at > 0) {
    const size_t parent = (at - 1) / 2;
    if (!(entry.deadline < heap_[parent].deadline)) break;
    Place(at, heap_[parent]);
    at = parent;
  }
  Place(at, entry);
}

void DeadlineHeap::SiftDown(size_t at, Entry entry) {
  for (;;) {
    size_t child = 2 * at + 1;
    if (child >= heap_.size()) break;
    if (child + 1 < heap_.size() && heap_[child + 1].deadline < heap_[child].deadline) ++child;
    if (!(heap_[child].deadline < entry.deadline)) break;
    Place(at, heap_[child]);
    at = child;
  }
  Place(at, entry);
}

}  // namespace stubres
