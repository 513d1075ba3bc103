// Places stored in chunks of their own mappings: pages touched only once used, none of them
// pinning a page of the heap among the lookups' memory, and unmapped again by Truncate, so that
// a flood's places go back with it.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <vector>

namespace stubres {

template <typename Slot, uint32_t kChunk>
class MappedSlots {
 public:
  MappedSlots() = default;
  MappedSlots(const MappedSlots&) = delete;
  MappedSlots& operator=(const MappedSlots&) = delete;
  ~MappedSlots() { Truncate(0); }

  uint32_t size() const { return count_; }
  Slot& operator[](uint32_t index) { return chunks_[index / kChunk][index % kChunk]; }

  bool Add() {
    if (count_ % kChunk == 0) {
      void* chunk = ::mmap(nullptr, sizeof(Slot) * kChunk, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (chunk == MAP_FAILED) return false;
      chunks_.push_back(static_cast<Slot*>(chunk));
    }
    new (&(*this)[count_]) Slot();
    ++count_;
    return true;
  }

  // Ends the places from `keep` on, a multiple of kChunk.
  void Truncate(uint32_t keep) {
    if (count_ <= keep) return;
    for (uint32_t i = keep; i < count_; ++i) (*this)[i].~Slot();
    for (size_t chunk = keep / kChunk; chunk < chunks_.size(); ++chunk) {
      ::munmap(chunks_[chunk], sizeof(Slot) * kChunk);
    }
    chunks_.resize(keep / kChunk);
    count_ = keep;
  }

 private:
  std::vector<Slot*> chunks_;
  uint32_t count_ = 0;
};

}  // namespace stubres
