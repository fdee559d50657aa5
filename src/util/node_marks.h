#pragma once
// Per-node marks for one search (visited flags, predecessors, distances, local numbers)
// whose set-up costs nothing per call. The path searches and the chain aggregation's walk
// from a selective end use them.
//
// A search between two close nodes touches a handful of nodes, yet marks
// indexed by node index would cost a pass over the node bound if they were
// made and cleared for each call. Instead each thread keeps one scratch area
// between searches: an array of (stamp, value) entries grown with the largest
// node bound seen, and a generation number. A search takes the next
// generation, and an entry counts as set only when its stamp equals it, so
// nothing is cleared between searches; the array is cleared only when the
// 32-bit generation wraps around.
//
// One search at a time holds the area. A search started while another on the
// same thread holds it (a Python signal handler run from a cancellation poll
// may start one) gets an area of its own for its lifetime, so the two never
// share marks; other threads have their own areas, so there is no data race.
// The area is kept for the thread's lifetime, 8 bytes per node index of the
// largest store searched.

#include <cstdint>
#include <memory>

namespace mavel::util {

class NodeMarks {
 public:
  // Marks for node indices below `bound`, all unset. The entries the area clears on the
  // way (when it grows or its generation wraps) are added to `cleared`, a work counter of
  // the caller's. May throw std::bad_alloc while growing the area (the area stays as it was).
  NodeMarks(uint32_t bound, uint64_t& cleared);
  ~NodeMarks();
  NodeMarks(const NodeMarks&) = delete;
  NodeMarks& operator=(const NodeMarks&) = delete;

  // Node indices must be below the bound given at construction.
  bool has(uint32_t v) const { return entries_[v].stamp == generation_; }
  // The value set for `v`; only meaningful when has(v).
  uint32_t value(uint32_t v) const { return entries_[v].value; }
  void set(uint32_t v, uint32_t value) { entries_[v] = Entry{generation_, value}; }
  void unset(uint32_t v) { entries_[v].stamp = 0; }

  // Tests: makes the next search on this thread take generation `last` + 1
  // (when the thread's area is free), so the wrap-around can be reached.
  static void set_last_generation_for_testing(uint32_t last);

  struct Entry {
    uint32_t stamp;
    uint32_t value;
  };
  struct Area;

 private:
  std::unique_ptr<Area> area_;
  Entry* entries_ = nullptr;
  uint32_t generation_ = 0;
};

}  // namespace mavel::util
