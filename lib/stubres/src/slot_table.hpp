// The places of a resolver backend's exchanges: one per exchange in flight, each with its
// generation, given up to a free list and taken again with the next generation, so that a token
// of an exchange that has ended names nobody. Both backends keep their places here; what a place
// holds, and where places are stored, is theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace stubres {

// An exchange's place. Events and completions carry the place, not a pointer: a place given up
// takes a new generation, so one fetched for it before it was given up finds nobody.
struct ReadyToken {
  uint32_t slot = 0;
  uint32_t generation = 0;  // 0: no place
  explicit operator bool() const { return generation != 0; }
  bool operator==(const ReadyToken&) const = default;
};

// Generations fit in 29 bits, so that the ring's user data holds one beside a place and a kind.
inline constexpr uint32_t kGenerationMask = (1u << 29) - 1;

// The generation after `generation`; 0 is no place's.
inline uint32_t NextGeneration(uint32_t generation) {
  generation = (generation + 1) & kGenerationMask;
  return generation == 0 ? 1 : generation;
}

// The places in one growing vector.
template <typename Slot>
class VectorSlots {
 public:
  uint32_t size() const { return static_cast<uint32_t>(slots_.size()); }
  Slot& operator[](uint32_t index) { return slots_[index]; }
  bool Add() {
    slots_.emplace_back();
    return true;
  }

 private:
  std::vector<Slot> slots_;
};

// `Slot` has `generation` and `used`; `Storage` stores Slots (size, operator[], Add, and
// Truncate for Shrink).
template <typename Slot, typename Storage>
class SlotTable {
 public:
  // A free place, marked used; made when none is free; nothing when no place can be made.
  std::optional<uint32_t> Take() {
    uint32_t index;
    if (free_.empty()) {
      index = storage_.size();
      if (!storage_.Add()) return std::nullopt;
      storage_[index].generation = first_generation_;
    } else {
      index = free_.back();
      free_.pop_back();
    }
    storage_[index].used = true;
    ++used_;
    return index;
  }

  // Gives the place up; whoever takes it next has the next generation.
  void Give(uint32_t index) {
    Slot& slot = storage_[index];
    slot.used = false;
    slot.generation = NextGeneration(slot.generation);
    free_.push_back(index);
    --used_;
  }

  // The place `token` names while it holds that token's exchange; none once it has another.
  Slot* Holding(ReadyToken token) {
    if (token.slot >= storage_.size()) return nullptr;  // not made, or ended since
    Slot& slot = storage_[token.slot];
    return slot.used && slot.generation == token.generation ? &slot : nullptr;
  }

  Slot& At(uint32_t index) { return storage_[index]; }
  ReadyToken TokenOf(uint32_t index) { return {index, storage_[index].generation}; }
  uint32_t size() const { return storage_.size(); }  // places made so far
  uint32_t used() const { return used_; }

  // Ends the places from `keep` on, which hold no exchange.
  void Shrink(uint32_t keep) {
    if (storage_.size() <= keep) return;
    storage_.Truncate(keep);
    std::erase_if(free_, [keep](uint32_t index) { return index >= keep; });
    free_.shrink_to_fit();
    // A place made again must not take the generation of a token given out before.
    first_generation_ = NextGeneration(first_generation_);
  }

 private:
  Storage storage_;
  std::vector<uint32_t> free_;
  uint32_t used_ = 0;
  uint32_t first_generation_ = 1;  // of the places made next, past those of any ended one
};

}  // namespace stubres
