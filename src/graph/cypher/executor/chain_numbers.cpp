// Per-node numbers of a chain walk, kept per thread between walks.

#include "graph/cypher/executor/chain_numbers.h"

#include <algorithm>
#include <utility>

#include "util/work_count.h"

namespace mavel::cypher::executor::chain {

struct NodeNumbers::Area {
  std::unique_ptr<Entry[]> entries;
  uint32_t size = 0;
  uint32_t generation = 0;  // the last walk's; stamps never exceed it, and 0 is no walk

  // Room for slots below `bound`: a larger array, made whole before it replaces the old one
  // and half again as large, so a growing store regrows rarely; the generation starts over.
  void grow(uint32_t bound) {
    if (bound <= size) return;
    const uint64_t step = uint64_t{size} + size / 2;
    const auto n = static_cast<uint32_t>(
        std::min<uint64_t>(UINT32_MAX, std::max<uint64_t>(bound, size == 0 ? bound : step)));
    entries.reset(new Entry[n]());
    size = n;
    generation = 0;
    testing::work().chain_steps += n;
  }

  uint32_t next_generation() {
    if (++generation == 0) {
      std::fill_n(entries.get(), size, Entry{0, 0});
      generation = 1;
      testing::work().chain_steps += size;
    }
    return generation;
  }
};

namespace {

thread_local std::unique_ptr<NodeNumbers::Area> t_spare;  // while no walk holds it

}  // namespace

NodeNumbers::NodeNumbers(uint32_t bound) {
  area_ = t_spare ? std::move(t_spare) : std::make_unique<Area>();
  try {
    area_->grow(bound);
  } catch (...) {
    if (!t_spare) t_spare = std::move(area_);
    throw;
  }
  entries_ = area_->entries.get();
  generation_ = area_->next_generation();
}

NodeNumbers::~NodeNumbers() {
  // A nested walk's array goes back only when it is the larger one.
  if (!t_spare || t_spare->size < area_->size) t_spare = std::move(area_);
}

}  // namespace mavel::cypher::executor::chain
