// The deadlines of numbered entries, earliest first, each removable by its number.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace stubres {

class DeadlineHeap {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Adds entry `id`, which must not be in the heap.
  void Push(uint32_t id, TimePoint deadline);
  // Removes entry `id`; nothing when it is not in the heap.
  void Erase(uint32_t id);

  bool empty() const { return heap_.empty(); }
  uint32_t TopId() const { return heap_.front().id; }
  TimePoint TopDeadline() const { return heap_.front().deadline; }

 private:
  struct Entry {
    TimePoint deadline;
    uint32_t id;
  };
  static constexpr uint32_t kAbsent = UINT32_MAX;

  void Place(size_t at, Entry entry);
  void SiftUp(size_t at, Entry entry);
  void SiftDown(size_t at, Entry entry);

  std::vector<Entry> heap_;
  std::vector<uint32_t> position_;  // per id: its index in heap_, or kAbsent
};

}  // namespace stubres
