#pragma once
// Per-node numbers for one walk of a chain aggregation, whose set-up costs nothing per walk.
//
// A walk from a chain's selective end reaches a handful of nodes, yet an array indexed by node
// slot would cost a pass over the slots if it were made for each query. Each thread keeps one
// array of (stamp, number) entries between walks instead, grown with the largest slot count
// seen, and a generation: a walk takes the next generation, and an entry holds a number only
// when its stamp equals it, so nothing is cleared between walks (only when the 32-bit
// generation wraps around). A walk started while another holds the array (a query run from a
// signal handler during a cancellation poll) gets an array of its own.

#include <cstdint>
#include <memory>

namespace mavel::cypher::executor::chain {

class NodeNumbers {
 public:
  // Numbers for node slots below `bound`, none set. May throw std::bad_alloc while growing
  // the array (which stays as it was).
  explicit NodeNumbers(uint32_t bound);
  ~NodeNumbers();
  NodeNumbers(const NodeNumbers&) = delete;
  NodeNumbers& operator=(const NodeNumbers&) = delete;

  bool has(uint32_t v) const { return entries_[v].stamp == generation_; }
  uint32_t value(uint32_t v) const { return entries_[v].value; }
  void set(uint32_t v, uint32_t value) { entries_[v] = Entry{generation_, value}; }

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

}  // namespace mavel::cypher::executor::chain
