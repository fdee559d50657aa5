#include "util/node_marks.h"

#include <algorithm>
#include <utility>

namespace mavel::util {

struct NodeMarks::Area {
  std::unique_ptr<Entry[]> entries;
  uint32_t size = 0;
  // The generation of the last search; stamps never exceed it, and 0 is no search.
  uint32_t generation = 0;

  // Room for node indices below `bound`. A larger array is made whole before
  // it replaces the old one; it starts unset, so the generation starts over.
  void grow(uint32_t bound, uint64_t& cleared) {
    if (bound <= size) return;
    // Half again as large, so a store that grows a node at a time regrows rarely.
    const uint64_t step = uint64_t{size} + size / 2;
    const uint32_t n = static_cast<uint32_t>(
        std::min<uint64_t>(UINT32_MAX, std::max<uint64_t>(bound, size == 0 ? bound : step)));
    entries.reset(new Entry[n]());
    size = n;
    generation = 0;
    cleared += n;
  }

  uint32_t next_generation(uint64_t& cleared) {
    if (++generation == 0) {
      std::fill_n(entries.get(), size, Entry{0, 0});
      generation = 1;
      cleared += size;
    }
    return generation;
  }
};

namespace {

// The thread's area while no search holds it.
thread_local std::unique_ptr<NodeMarks::Area> t_spare;

}  // namespace

NodeMarks::NodeMarks(uint32_t bound, uint64_t& cleared) {
  area_ = t_spare ? std::move(t_spare) : std::make_unique<Area>();
  try {
    area_->grow(bound, cleared);
  } catch (...) {
    if (!t_spare) t_spare = std::move(area_);
    throw;
  }
  entries_ = area_->entries.get();
  generation_ = area_->next_generation(cleared);
}

void NodeMarks::set_last_generation_for_testing(uint32_t last) {
  if (t_spare) t_spare->generation = last;
}

NodeMarks::~NodeMarks() {
  // A nested search's area goes back only when it is the larger one.
  if (!t_spare || t_spare->size < area_->size) t_spare = std::move(area_);
}

}  // namespace mavel::util
