#include "graph/pattern_matching/var_length.h"

#include <algorithm>

namespace mavel::pattern_matching::internal {
namespace {
constexpr uint32_t kNone = schema::kNoIndex;
constexpr size_t kMaxEntries = kNone;
constexpr size_t kFirstEntries = 16;
}  // namespace

VarLengthSearch::VarLengthSearch(const schema::DirGraph& graph, const CompiledEdge& edge,
                                 const ElementFilter& far, StepCounter& counter)
    : graph_(graph), edge_(edge), far_(far), counter_(counter) {}

void VarLengthSearch::start(uint32_t from) {
  reached_.forget_finished();
  base_ += uint64_t{deepest_} + 2;
  deepest_ = 0;
  entries_.clear();
  entries_.push_back(Entry{from, kNone, kNone, 0});
  head_ = 0;
  open_head();
}

void VarLengthSearch::open_head() {
  incoming_phase_ = edge_.direction == EdgeDirection::Incoming;
  if (head_ >= entries_.size()) return;
  uint32_t u = entries_[head_].node;
  cursor_ = incoming_phase_ ? graph_.graph().first_in_edge(u) : graph_.graph().first_out_edge(u);
}

bool VarLengthSearch::next_edge(uint32_t* e, uint32_t* other) {
  while (true) {
    if (cursor_ != kNone) {
      *e = cursor_;
      const stable_graph::Endpoints ends = graph_.graph().linked_endpoints(cursor_);
      if (incoming_phase_) {
        cursor_ = graph_.graph().next_in_edge(cursor_);
        *other = ends.source;
      } else {
        cursor_ = graph_.graph().next_out_edge(cursor_);
        *other = ends.target;
      }
      return true;
    }
    if (incoming_phase_ || edge_.direction != EdgeDirection::Both) return false;
    incoming_phase_ = true;
    cursor_ = graph_.graph().first_in_edge(entries_[head_].node);
  }
}

bool VarLengthSearch::next(uint32_t* far, uint32_t* entry) {
  const HopRange& range = *edge_.var_length;
  while (head_ < entries_.size()) {
    uint32_t depth = entries_[head_].depth;
    if (depth >= range.max) {
      ++head_;
      open_head();
      continue;
    }
    uint32_t e, v;
    while (next_edge(&e, &v)) {
      if (!counter_.tick()) return false;
      if (!edge_passes(graph_.graph().linked_edge(e), edge_.filter)) continue;
      uint32_t d1 = depth + 1;
      if (!reached_.mark(v, base_ + d1, graph_.node_slot_count())) continue;
      if (!counter_.add(1)) return false;
      bool report = d1 >= range.min && node_index_passes(graph_, v, far_);
      if (!report && d1 >= range.max) continue;
      if (!keep(Entry{v, static_cast<uint32_t>(head_), e, d1})) return false;
      deepest_ = std::max(deepest_, d1);
      if (report) {
        if (!counter_.add(d1)) return false;
        *far = v;
        *entry = static_cast<uint32_t>(entries_.size() - 1);
        return true;
      }
    }
    ++head_;
    open_head();
  }
  return false;
}

// Entries are numbered in 32 bits (kNone marks the start's missing parent), so a walk ends
// as out of memory before it holds that many; long before, the memory count stops it.
// The list grows by doubling, and a move to a larger block holds the old block and the new
// one at once: the new block is counted before it is taken, and the old one given back once
// it is freed, so the count never lags behind what the walk holds at its peak.
bool VarLengthSearch::keep(const Entry& entry) {
  if (entries_.size() >= kMaxEntries) {
    counter_.out_of_memory = true;
    return false;
  }
  const size_t capacity = entries_.capacity();
  if (entries_.size() == capacity) {
    const size_t grown = std::min(std::max<size_t>(capacity * 2, kFirstEntries), kMaxEntries);
    if (!counter_.hold(uint64_t{grown} * sizeof(Entry))) return false;
    entries_.reserve(grown);
    counter_.release(uint64_t{capacity} * sizeof(Entry));
  }
  entries_.push_back(entry);
  return true;
}

void VarLengthSearch::steps(uint32_t entry, std::vector<PathStep>& out) const {
  size_t first = out.size();
  for (uint32_t i = entry; entries_[i].parent != kNone; i = entries_[i].parent) {
    const Entry& en = entries_[i];
    out.push_back(PathStep{en.node, en.edge, graph_.edge(en.edge)->connection_type});
  }
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

}  // namespace mavel::pattern_matching::internal
