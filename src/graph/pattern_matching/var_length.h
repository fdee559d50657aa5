#pragma once
// Internal to the matcher: the breadth-first walk behind a variable-length
// edge, run from one start node at a time and resumable, so that each
// reported (far node, path) is handed out as soon as it is found.
//
// Each node is reached at most once per depth; the walk keeps one entry per
// reached (node, depth) with a link to its parent entry, and the step list of
// a path is built from those links only when asked for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph/io_operations/memory.h"
#include "graph/pattern_matching/compiled.h"
#include "graph/pattern_matching/matcher.h"
#include "graph/schema/schema.h"
#include "util/cancel.h"
#include "util/result.h"
#include "util/safe_growth.h"

namespace mavel::pattern_matching::internal {

// Steps walked and path steps reported during one run (or the runs sharing
// `used`), against a budget a caller may set (none is set by default); also polls
// for cancellation as steps go by, and counts the memory the variable-length walks
// hold against what the process can get.
struct StepCounter {
  uint64_t own = 0;
  uint64_t* used = &own;
  uint64_t budget = UINT64_MAX;
  bool exceeded = false;
  bool out_of_memory = false;
  util::CancelPoll poll;
  io_operations::GrowthBudget memory;

  StepCounter() = default;
  StepCounter(const StepCounter&) = delete;
  StepCounter& operator=(const StepCounter&) = delete;

  // Adds `n` steps; false once the budget is exceeded or the call cancelled.
  bool add(uint64_t n) {
    *used += n;
    if (*used > budget) exceeded = true;
    return !exceeded && !poll.tick(n);
  }
  // One unit of work that is not a step (a connection looked at and
  // rejected); false once the call is cancelled.
  bool tick() { return !poll.tick(); }
  // Counts `bytes` more held by a walk; false once they no longer fit.
  bool hold(uint64_t bytes) {
    if (!memory.add(bytes)) out_of_memory = true;
    return !out_of_memory;
  }
  // Counts `bytes` a walk held as given back.
  void release(uint64_t bytes) { memory.release(bytes); }
  bool stopped() const { return exceeded || out_of_memory || poll.cancelled(); }
};

// The stamps of the nodes a walk has reached. A walk that reaches few nodes keeps them in a
// hash map, so a call that walks from a few starts does not fill an array over every node
// slot of the store; once the marks reach a sixteenth of the slots they move to an array
// indexed by node.
class ReachMarks {
 public:
  // Sets `v`'s stamp to `stamp`; false when it held that stamp already.
  bool mark(uint32_t v, uint64_t stamp, size_t slot_count) {
    if (!dense_.empty()) {
      // A search kept between runs may meet nodes added to the store since it grew the array.
      if (v >= dense_.size()) dense_.resize(std::max<size_t>(slot_count, size_t{v} + 1), 0);
      return swap_in(dense_[v], stamp);
    }
    if (sparse_.size() >= slot_count / kDenseShare) {
      to_dense(slot_count);
      return swap_in(dense_[v], stamp);
    }
    return swap_in(sparse_[v], stamp);
  }
  // Drops the marks of finished walks where they take room (the map); in the array they
  // stay, as stamps only grow and an old one never matches a later walk's.
  void forget_finished() {
    if (dense_.empty()) sparse_.clear();
  }

 private:
  static constexpr size_t kDenseShare = 16;
  static bool swap_in(uint64_t& cell, uint64_t stamp) {
    if (cell == stamp) return false;
    cell = stamp;
    return true;
  }
  void to_dense(size_t slot_count) {
    std::vector<uint64_t> dense(slot_count, 0);
    for (const auto& [v, stamp] : sparse_) dense[v] = stamp;
    dense_.swap(dense);
    sparse_ = {};
  }

  util::SafeHashMap<uint32_t, uint64_t> sparse_;
  std::vector<uint64_t> dense_;
};

class VarLengthSearch {
 public:
  // `edge` filters every connection walked, `far` the reported end nodes.
  VarLengthSearch(const schema::DirGraph& graph, const CompiledEdge& edge, const ElementFilter& far,
                  StepCounter& counter);

  // Starts a new walk from `from`, dropping the previous one.
  void start(uint32_t from);
  // The next reported end: true with `*far` and `*entry` set, false when the
  // walk is over or the run must stop (see StepCounter::stopped). The walk keeps
  // one entry per (node, depth) reached; their memory counts in StepCounter::hold.
  bool next(uint32_t* far, uint32_t* entry);

  uint64_t hops(uint32_t entry) const { return entries_[entry].depth; }
  // The bytes the walk's entries hold (counted in StepCounter::hold as they grew).
  uint64_t held_bytes() const { return uint64_t{entries_.capacity()} * sizeof(Entry); }
  // The steps from the start to `entry`, in walking order.
  void steps(uint32_t entry, std::vector<PathStep>& out) const;

 private:
  struct Entry {
    uint32_t node;
    uint32_t parent;
    uint32_t edge;
    uint32_t depth;
  };
  // Moves the adjacency cursor to the first edge of the head entry.
  void open_head();
  // Appends an entry; false when the walk may hold no more (StepCounter::out_of_memory).
  bool keep(const Entry& entry);
  // The next connection of the head entry in walking order, or false.
  bool next_edge(uint32_t* e, uint32_t* other);

  const schema::DirGraph& graph_;
  const CompiledEdge& edge_;
  const ElementFilter& far_;
  StepCounter& counter_;
  std::vector<Entry> entries_;
  size_t head_ = 0;
  uint32_t cursor_ = 0;
  bool incoming_phase_ = false;
  // A stamp of base_ + d marks a node as reached at depth d in this walk; each walk starts
  // past the stamps of the one before, and 64 bits never run out.
  ReachMarks reached_;
  uint64_t base_ = 0;
  uint32_t deepest_ = 0;
};

}  // namespace mavel::pattern_matching::internal
