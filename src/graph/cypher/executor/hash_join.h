#pragma once
// The matches of one pattern kept by the nodes a caller binds, so that rows binding those
// nodes are answered by a lookup instead of a walk (PatternRunner switches to it once the
// walks of the rows, those so far or those it expects, cost more than one run of the pattern
// with nothing bound). A caller that only counts the matches of each row keeps their number
// per key instead.

#include <cstdint>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "graph/io_operations/memory.h"

namespace mavel::cypher::executor {

class JoinTable {
 public:
  // Matches of `width` elements, keyed by the nodes at `key_positions` (none, one or two: with
  // none, every match is kept under the one key of no nodes); with
  // `counts_only`, only their number per key (find() then finds nothing, count() answers).
  JoinTable(size_t width, std::vector<uint32_t> key_positions, uint64_t memory_figure,
            bool counts_only = false);

  static constexpr size_t kMaxKeyNodes = 2;

  // Keeps one match (its slots, element after element); false once the table outgrew the
  // memory there is, and the table should be given up.
  bool add(const std::vector<uint32_t>& slots);
  // Groups the kept matches by key, each key's matches in the order they were added; false
  // when there is no memory for it.
  bool finish();

  // The key of the nodes `nodes` (one per key position, in that order; 0 for none).
  static uint64_t key_of(const uint32_t* nodes, size_t n);
  // The matches of `key`, as indexes in the order they were added.
  std::span<const uint32_t> find(uint64_t key) const;
  // The number of matches of `key`.
  uint64_t count(uint64_t key) const;
  bool counts_only() const { return counts_only_; }
  // The slots of match `m`.
  const uint32_t* slots(uint32_t m) const { return slots_.data() + size_t{m} * width_; }
  const std::vector<uint32_t>& key_positions() const { return key_positions_; }
  size_t size() const { return counts_only_ ? counted_ : width_ == 0 ? 0 : slots_.size() / width_; }

 private:
  void group();
  uint64_t key_of_match(const uint32_t* slots) const;

  size_t width_;
  std::vector<uint32_t> key_positions_;
  bool counts_only_;
  size_t counted_ = 0;                              // matches added, counting only
  absl::flat_hash_map<uint64_t, uint64_t> counts_;  // key -> matches, counting only
  io_operations::GrowthBudget budget_;
  std::vector<uint32_t> slots_;                     // match after match
  std::vector<uint32_t> order_;                     // match indexes grouped by key
  absl::flat_hash_map<uint64_t, uint32_t> groups_;  // key -> group, numbered as first met
  std::vector<uint32_t> starts_;  // per group, where its matches begin in order_; one more
};

}  // namespace mavel::cypher::executor
