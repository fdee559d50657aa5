#include "graph/pattern_matching/match_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "util/safe_growth.h"
#include "util/work_count.h"

namespace mavel::pattern_matching::internal {
namespace {

constexpr uint32_t kNone = schema::kNoIndex;

// Estimated bytes of the copy of one match handed out in full: what the
// shell's result objects (a dict per match, node, connection and path step)
// take, with a property costing one entry and one value.
constexpr uint64_t kMatchBytes = 100;
constexpr uint64_t kNodeBytes = 450;
constexpr uint64_t kEdgeBytes = 400;
constexpr uint64_t kPathBytes = 300;
constexpr uint64_t kStepBytes = 250;
constexpr uint64_t kPropertyBytes = 80;

}  // namespace

MatchRun::MatchRun(const PatternExecutor& ex, const Pattern& pattern,
                   const std::vector<uint32_t>* starts, bool reversed)
    : ex_(ex),
      g_(*ex.graph),
      pattern_(pattern),
      starts_(starts),
      reversed_(reversed),
      walk_cap_(ex.walk_cap),
      names_(binding_names(pattern)) {
  ++testing::work().match_runs_built;
  counter_.budget = ex.step_budget;
  counter_.memory = io_operations::GrowthBudget(ex.memory_figure);
  if (ex.steps_used != nullptr) counter_.used = ex.steps_used;
  const auto& el = pattern.elements;
  slots_.assign(el.size(), kNone);
  node_estimates_.resize(el.size());
  searches_.resize(el.size());
  absl::flat_hash_map<std::string_view, uint32_t> first_position;
  util::reserve_safely(first_position, el.size());
  for (size_t i = 0; i < el.size(); ++i) {
    if (const auto* node = std::get_if<NodePattern>(&el[i])) {
      CompiledNode c;
      c.filter = compile_node_filter(*node, ex.params);
      compiled_never_ |= c.filter.never;
      if (node->variable) {
        variables_.emplace_back(static_cast<uint32_t>(nodes_.size()), &*node->variable);
        auto [it, fresh] = first_position.try_emplace(*node->variable, i);
        if (!fresh) c.same_as = it->second;
      }
      nodes_.push_back(std::move(c));
    } else {
      const auto& edge = std::get<EdgePattern>(el[i]);
      CompiledEdge c;
      c.filter = compile_edge_filter(edge, ex.params);
      compiled_never_ |= c.filter.never;
      c.direction = edge.direction;
      c.var_length = edge.var_length;
      edges_.push_back(std::move(c));
    }
  }
  // The searches point at the compiled records: both vectors are final now.
  for (size_t h = 0; h < edges_.size(); ++h) {
    if (edges_[h].var_length) {
      searches_[2 * h + 1] =
          std::make_unique<VarLengthSearch>(g_, edges_[h], nodes_[h + 1].filter, counter_);
    }
  }
  cursors_.resize(edges_.size());
  bind_nodes();
  bind_marks();
  if (ex.element_check != nullptr) {
    bool any = false;
    checked_.resize(el.size());
    for (size_t k = 0; k < el.size(); ++k) {
      checked_[k] = ex.element_check->checks(reversed ? el.size() - 1 - k : k, reversed) ? 1 : 0;
      any |= checked_[k] != 0;
    }
    if (!any) checked_.clear();
  }
  view_.pattern_ = &pattern_;
  view_.names_ = &names_;
  view_.slots_ = &slots_;
  view_.searches_ = &searches_;
  view_.graph_ = &g_;
}

MatchRun::~MatchRun() { testing::work().match_steps += walked_; }

void MatchRun::bind_nodes() {
  for (const auto& [k, name] : variables_) nodes_[k].bound.reset();
  // A caller binds few names: they are compared with the variables rather than hashed.
  for (const auto& [bound_name, node] : ex_.bound_nodes) {
    for (const auto& [k, name] : variables_) {
      if (*name == bound_name) nodes_[k].bound = node;
    }
  }
  closes_.clear();
  if (ex_.close_by_membership) {
    for (size_t h = 0; h < edges_.size(); ++h) {
      const CompiledNode& next = nodes_[h + 1];
      if (edges_[h].var_length || !(next.bound || next.same_as)) continue;
      closes_.resize(edges_.size());
      closes_[h] = 1;
    }
    closing_.resize(closes_.size());
    closing_at_.resize(closes_.size());
  }
  // The store may have changed since the last run: no far list read then is kept. (The near
  // node last closed from is kept: it only chooses how a list is walked.)
  far_lists_.resize(2 * closes_.size());
  last_near_.resize(2 * closes_.size());
  for (FarList& list : far_lists_) {
    list.far = kNone;
    list.spent = 0;
    list.state = FarList::State::Unread;
    list.entries.clear();
    list.begun = false;
  }
}

void MatchRun::bind_marks() {
  marks_.clear();
  if (ex_.node_marks == nullptr || !ex_.node_marks->any()) return;
  const auto& bits = ex_.node_marks->bits;
  const size_t width = slots_.size();
  marks_.assign(width, nullptr);
  for (size_t k = 0; k < width; k += 2) {
    const size_t written = reversed_ ? width - 1 - k : k;
    if (written < bits.size() && !bits[written].empty()) marks_[k] = &bits[written];
  }
}

void MatchRun::restart(bool recompile_nodes) {
  testing::work().match_steps += std::exchange(walked_, 0);
  if (recompile_nodes) {
    // In place: the variable-length searches hold the far nodes' filters by reference.
    for (size_t k = 0; k < nodes_.size(); ++k) {
      const auto& node = std::get<NodePattern>(pattern_.elements[2 * k]);
      if (!node.properties) continue;
      nodes_[k].filter = compile_node_filter(node, ex_.params);
      compiled_never_ |= nodes_[k].filter.never;
    }
  }
  bind_nodes();
  bind_marks();
  halted_ = cut_short_ = kept_exceeded_ = false;
  emitted_ = kept_bytes_ = 0;
  std::fill(slots_.begin(), slots_.end(), kNone);
  std::fill(node_estimates_.begin(), node_estimates_.end(), NodeEstimate{});
  counter_.own = 0;
  counter_.exceeded = counter_.out_of_memory = false;
  // A fresh budget, charged with what the kept walks hold from the calls before.
  counter_.memory = io_operations::GrowthBudget(ex_.memory_figure);
  for (const auto& s : searches_) {
    if (s != nullptr) counter_.hold(s->held_bytes());
  }
}

util::Status MatchRun::run(MatchSink sink) {
  if (ex_.max_matches && *ex_.max_matches == 0) return util::Status::Ok();
  if (has_impossible_element()) return util::Status::Ok();
  auto from = [&](uint32_t start) {
    if (!counter_.tick()) return false;
    if (!admitted(0, start)) return true;
    slots_[0] = start;
    if (!passes_check(0)) return !halted_;
    ++walked_;
    return extend_all(sink);
  };
  ahead_at_ = kNoAhead;  // (a run left by an exception may have left it set)
  if (reads_ahead()) return run_ahead(from);
  if (starts_ != nullptr) {
    for (uint32_t start : *starts_) {
      if (!from(start)) break;
    }
  } else {
    const auto& first = std::get<NodePattern>(pattern_.elements[0]);
    for_each_candidate(g_, first, nodes_[0], ex_.params, from);
  }
  return outcome();
}

bool MatchRun::reads_ahead() const {
  if (!ex_.read_ahead || edges_.empty() || ex_.max_matches || ex_.stops_after ||
      ex_.any_one_match || walk_cap_) {
    return false;
  }
  // A bound first node is one candidate; a first hop of another kind walks no plain list; a
  // test of the first element may drop most candidates before their lists are walked.
  if (nodes_[0].bound || searches_[1] != nullptr || (!closes_.empty() && closes_[0])) {
    return false;
  }
  return checked_.empty() || checked_[0] == 0 || ex_.element_check->passes_first(reversed_);
}

void MatchRun::read_ahead(const uint32_t* starts, size_t n) {
  const auto& graph = g_.graph();
  const bool in = edges_[0].direction == EdgeDirection::Incoming;
  // Only the far ends the hop's type lets through are loaded: the others are never read.
  const std::optional<Symbol>& type = edges_[0].filter.type;
  std::array<uint32_t, kAheadStarts> at;
  for (size_t k = 0; k < n; ++k) graph.prefetch_node_links(starts[k]);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t v = starts[k];
    ahead_node_[k] = v;
    ahead_count_[k] = 0;
    at[k] = !admitted(0, v) ? kNone : in ? graph.first_in_edge(v) : graph.first_out_edge(v);
  }
  bool more = true;
  while (more) {
    more = false;
    for (size_t k = 0; k < n; ++k) {
      if (at[k] != kNone) graph.prefetch_edge_links(at[k]);
    }
    for (size_t k = 0; k < n; ++k) {
      const uint32_t e = at[k];
      if (e == kNone) continue;
      const stable_graph::Endpoints ends = graph.linked_endpoints(e);
      const uint32_t other = in ? ends.source : ends.target;
      const uint32_t next = in ? graph.next_in_edge(e) : graph.next_out_edge(e);
      if (!type || graph.linked_edge(e).connection_type == *type) g_.prefetch_locator(other);
      ahead_[k * kAheadMost + ahead_count_[k]] = {e, other, next};
      ++ahead_count_[k];
      at[k] = ahead_count_[k] < kAheadMost ? next : kNone;
      more = more || at[k] != kNone;
    }
  }
}

util::Status MatchRun::run_ahead(absl::FunctionRef<bool(uint32_t)> from) {
  if (ahead_.empty()) ahead_.resize(kAheadStarts * kAheadMost);
  // The candidates a block at a time, their lists read ahead, then each extended in order.
  std::array<uint32_t, kAheadStarts> block;
  size_t n = 0;
  bool going = true;
  auto flush = [&] {
    read_ahead(block.data(), n);
    for (size_t k = 0; k < n && going; ++k) {
      ahead_at_ = k;
      going = from(block[k]);
    }
    ahead_at_ = kNoAhead;
    n = 0;
    return going;
  };
  auto take = [&](uint32_t start) {
    block[n++] = start;
    return n < kAheadStarts || flush();
  };
  if (starts_ != nullptr) {
    for (uint32_t start : *starts_) {
      if (!take(start)) break;
    }
  } else {
    const auto& first = std::get<NodePattern>(pattern_.elements[0]);
    for_each_candidate(g_, first, nodes_[0], ex_.params, take);
  }
  if (going && n > 0) flush();
  return outcome();
}

bool MatchRun::report(const std::vector<uint32_t>& slots, MatchSink sink) {
  slots_ = slots;
  return emit(sink);
}

util::Status MatchRun::outcome() const {
  if (counter_.poll.cancelled()) return util::cancelled_error();
  if (kept_exceeded_) {
    return util::runtime_error(
        fmt::format("Pattern search kept more than {} bytes of matches", ex_.kept_bytes_budget));
  }
  if (counter_.out_of_memory) {
    return util::memory_error(fmt::format(
        "Pattern search: a variable-length walk needs more than {}; lower its maximum hop count",
        counter_.memory.describe()));
  }
  if (counter_.exceeded) {
    return util::runtime_error(fmt::format("Pattern search exceeded {} steps", counter_.budget));
  }
  return util::Status::Ok();
}

// An element no node or connection can pass (a name never stored, a node
// type without nodes): the pattern has no match, and walking the hops before
// it would be wasted work.
bool MatchRun::has_impossible_element() const {
  for (const CompiledNode& n : nodes_) {
    if (n.filter.never) return true;
    if (n.filter.type && g_.type_node_count(*n.filter.type) == 0) return true;
  }
  for (const CompiledEdge& e : edges_) {
    if (e.filter.never) return true;
  }
  return false;
}

// Reports every completion of the partial match that holds slots_[0]; false
// when the run must end.
bool MatchRun::extend_all(MatchSink sink) {
  size_t hops = edges_.size();
  if (hops == 0) return emit(sink);
  size_t h = 0;
  open(h);
  while (true) {
    uint32_t edge, far;
    if (!advance(h, &edge, &far)) {
      if (counter_.stopped() || halted_) return false;
      if (h == 0) return true;
      --h;
      continue;
    }
    slots_[2 * h + 1] = edge;
    slots_[2 * h + 2] = far;
    if (h + 1 == hops) {
      if (!emit(sink)) return false;
    } else {
      ++h;
      open(h);
    }
  }
}

bool MatchRun::emit(MatchSink sink) {
  if (!ex_.lightweight) {
    kept_bytes_ += copy_bytes();
    if (kept_bytes_ > ex_.kept_bytes_budget) {
      kept_exceeded_ = true;
      return false;
    }
  }
  ++emitted_;
  if (!sink(view_)) return false;
  return !(ex_.max_matches && emitted_ >= *ex_.max_matches);
}

uint64_t MatchRun::copy_bytes() {
  uint64_t bytes = kMatchBytes;
  for (const auto& [name, pos] : names_.entries) {
    if (pos % 2 == 0) {
      NodeEstimate& last = node_estimates_[pos];
      if (last.node != slots_[pos]) {
        const schema::NodeData* n = g_.node(slots_[pos]);
        last.node = slots_[pos];
        last.bytes = kNodeBytes + (n == nullptr ? 0 : g_.props(*n).size() * kPropertyBytes);
      }
      bytes += last.bytes;
    } else if (const VarLengthSearch* s = searches_[pos].get()) {
      bytes += kPathBytes + s->hops(slots_[pos]) * kStepBytes;
    } else {
      const schema::EdgeData* e = g_.edge(slots_[pos]);
      bytes += kEdgeBytes + (e == nullptr ? 0 : e->properties.size() * kPropertyBytes);
    }
  }
  return bytes;
}

// Starts hop h from the node the partial match holds before it.
void MatchRun::open(size_t h) {
  uint32_t from = slots_[2 * h];
  if (VarLengthSearch* s = searches_[2 * h + 1].get()) {
    s->start(from);
    return;
  }
  if (!closes_.empty() && closes_[h]) {
    const uint32_t far = fixed_far(h);
    {
      std::vector<uint32_t>& list = closing_[h];
      list.clear();
      closing_at_[h] = 0;
      const EdgeDirection d = edges_[h].direction;
      if (d != EdgeDirection::Incoming && !close_on(h, from, far, false, list)) return;
      if (d != EdgeDirection::Outgoing) close_on(h, from, far, true, list);
      return;
    }
  }
  PlainCursor& c = cursors_[h];
  c.incoming = edges_[h].direction == EdgeDirection::Incoming;
  c.edge = c.incoming ? g_.graph().first_in_edge(from) : g_.graph().first_out_edge(from);
  c.ahead = c.ahead_end = 0;
  if (h == 0 && ahead_at_ != kNoAhead && ahead_node_[ahead_at_] == from) {
    c.ahead = static_cast<uint32_t>(ahead_at_ * kAheadMost);
    c.ahead_end = c.ahead + ahead_count_[ahead_at_];
  }
}

uint32_t MatchRun::fixed_far(size_t h) const {
  const CompiledNode& next = nodes_[h + 1];
  if (next.bound) return *next.bound;
  if (next.same_as && *next.same_as < 2 * h + 2) return slots_[*next.same_as];
  return kNone;
}

// A far node closed on once may be a node the caller bound, closed on by every partial match
// of the run: its list is read on, at each closing, as far as the closings on it have walked,
// and once read through each near node is looked up there. A near node met there at most
// once is answered from it (none, or that one connection: the order cannot differ); one met
// several times walks its own list as before, for their order.
bool MatchRun::close_on(size_t h, uint32_t near, uint32_t far, bool incoming,
                        std::vector<uint32_t>& out) {
  FarList& list = far_lists_[2 * h + (incoming ? 1 : 0)];
  if (list.far != far) {
    list.far = far;
    list.spent = 0;
    list.state = FarList::State::Unread;
    list.entries.clear();
    list.begun = false;
  }
  if (list.state == FarList::State::Unread && list.spent > list.entries.size() &&
      !read_far_list(far, incoming, list, list.spent)) {
    return false;
  }
  if (list.state == FarList::State::Read) {
    size_t met = 0;
    uint32_t last = kNone;
    for (const auto& [end, e] : list.entries) {
      if (end == near) {
        ++met;
        last = e;
      }
    }
    if (met <= 1) {
      if (met == 1) out.push_back(last);
      return true;
    }
  }
  // The near list is walked alone first where the hop closed from the same near node last
  // time (its list is then likely still in the cache, the far one seldom: a run per input row
  // that closes from one node on others), unless that list went past kNearFirst then, and
  // where the far list is known to be longer than kNearFirst.
  LastNear& last_near = last_near_[2 * h + (incoming ? 1 : 0)];
  const bool again = last_near.node == near && !last_near.long_list;
  if (last_near.node != near) last_near = LastNear{near, false};
  const size_t near_first =
      again || list.state == FarList::State::Long || list.entries.size() > kNearFirst ? kNearFirst
                                                                                      : 0;
  near_past_first_ = false;
  if (list.state != FarList::State::Unread) {
    const bool going = collect_closing(near, far, incoming, near_first, out);
    last_near.long_list |= near_past_first_;
    return going;
  }
  const uint64_t before = walked_;
  const bool going = collect_closing(near, far, incoming, near_first, out);
  last_near.long_list |= near_past_first_;
  list.spent += walked_ - before;
  return going;
}

bool MatchRun::read_far_list(uint32_t far, bool incoming, FarList& list, uint64_t most) {
  const auto& graph = g_.graph();
  // The list that leads back to the near nodes: far's outgoing one for a hop that walks the
  // near nodes' incoming lists.
  uint32_t f = list.begun ? list.next
               : incoming ? graph.first_out_edge(far)
                          : graph.first_in_edge(far);
  list.begun = true;
  while (f != kNone && list.entries.size() < most && list.entries.size() <= kFarListMost) {
    if (!counter_.tick()) return false;
    ++walked_;
    const stable_graph::Endpoints back = graph.linked_endpoints(f);
    list.entries.emplace_back(incoming ? back.target : back.source, f);
    f = incoming ? graph.next_out_edge(f) : graph.next_in_edge(f);
  }
  list.next = f;
  if (list.entries.size() > kFarListMost) {
    list.entries.clear();
    list.state = FarList::State::Long;
  } else if (f == kNone) {
    list.state = FarList::State::Read;
  }
  return true;
}

// The near node's list is walked alone for its first `near_first` connections (close_on
// says where): a list that ends there costs its own length rather than twice the shorter
// one's. The rest is walked in turns with the far node's list of the other side, read from
// its start. The near one, walked through first, has met every connection between the two, in
// its order. The far one, walked through first, has met them too: when it met at most one,
// that is the answer; else the near one is walked on until it has met them all, for their
// order.
bool MatchRun::collect_closing(uint32_t near, uint32_t far, bool incoming, size_t near_first,
                               std::vector<uint32_t>& out) {
  const auto& graph = g_.graph();
  uint32_t e = incoming ? graph.first_in_edge(near) : graph.first_out_edge(near);
  const size_t begin = out.size();
  for (size_t k = 0; k < near_first && e != kNone; ++k) {
    if (!counter_.tick()) return false;
    ++walked_;
    const stable_graph::Endpoints ends = graph.linked_endpoints(e);
    if ((incoming ? ends.source : ends.target) == far) out.push_back(e);
    e = incoming ? graph.next_in_edge(e) : graph.next_out_edge(e);
    graph.prefetch_edge_links(e);
  }
  if (e == kNone) return true;
  near_past_first_ = near_first > 0;
  uint32_t f = incoming ? graph.first_out_edge(far) : graph.first_in_edge(far);
  size_t joined = 0;  // met on the far list
  uint32_t last_joined = kNone;
  while (e != kNone) {
    if (f == kNone) {
      if (joined <= 1) {
        out.resize(begin);
        if (joined == 1) out.push_back(last_joined);
        return true;
      }
      if (out.size() - begin == joined) return true;
    }
    if (!counter_.tick()) return false;
    ++walked_;
    const stable_graph::Endpoints ends = graph.linked_endpoints(e);
    if ((incoming ? ends.source : ends.target) == far) out.push_back(e);
    e = incoming ? graph.next_in_edge(e) : graph.next_out_edge(e);
    if (f != kNone) {
      ++walked_;
      const stable_graph::Endpoints back = graph.linked_endpoints(f);
      if ((incoming ? back.target : back.source) == near) {
        ++joined;
        last_joined = f;
      }
      f = incoming ? graph.next_out_edge(f) : graph.next_in_edge(f);
    }
  }
  return true;
}

// The next (connection or path entry, far node) of hop h that passes every
// test; false when the hop has no further extension.
bool MatchRun::advance(size_t h, uint32_t* edge, uint32_t* far) {
  const CompiledNode& next = nodes_[h + 1];
  if (VarLengthSearch* s = searches_[2 * h + 1].get()) {
    while (s->next(far, edge)) {
      if (!fits_variables(next, *far) || !admitted(2 * h + 2, *far)) continue;
      if (checked_.empty()) return true;
      slots_[2 * h + 1] = *edge;
      slots_[2 * h + 2] = *far;
      if (passes_check(2 * h + 2)) return true;
      if (halted_) return false;
    }
    return false;
  }
  const CompiledEdge& ce = edges_[h];
  if (ce.filter.never || next.filter.never) return false;
  if (!closes_.empty() && closes_[h]) {
    if (counter_.stopped()) return false;
    const std::vector<uint32_t>& list = closing_[h];
    const uint32_t other = fixed_far(h);
    while (closing_at_[h] < list.size()) {
      const uint32_t e = list[closing_at_[h]++];
      if (!edge_passes(g_.graph().linked_edge(e), ce.filter)) continue;
      if (!node_index_passes(g_, other, next.filter)) continue;
      if (!admitted(2 * h + 2, other)) continue;
      const Step step = take_step(h, e, other);
      if (step == Step::Stop) return false;
      if (step == Step::Skip) continue;
      *edge = e;
      *far = other;
      return true;
    }
    return false;
  }
  PlainCursor& c = cursors_[h];
  while (true) {
    while (c.edge != kNone) {
      if (!counter_.tick()) return false;
      if (walk_cap_ && walked_ >= *walk_cap_) {
        cut_short_ = halted_ = true;
        return false;
      }
      ++walked_;
      uint32_t e = c.edge;
      uint32_t other;
      if (c.ahead < c.ahead_end && ahead_[c.ahead].edge == e) {
        const Ahead& read = ahead_[c.ahead++];
        other = read.other;
        c.edge = read.next;
      } else {
        c.ahead = c.ahead_end;
        const stable_graph::Endpoints ends = g_.graph().linked_endpoints(e);
        other = c.incoming ? ends.source : ends.target;
        c.edge = c.incoming ? g_.graph().next_in_edge(e) : g_.graph().next_out_edge(e);
        // Adjacency lists jump around memory: start loading the next
        // connection while the current one is tested.
        g_.graph().prefetch_edge_links(c.edge);
      }
      if (!edge_passes(g_.graph().linked_edge(e), ce.filter)) continue;
      if (!node_index_passes(g_, other, next.filter)) continue;
      if (!fits_variables(next, other) || !admitted(2 * h + 2, other)) continue;
      const Step step = take_step(h, e, other);
      if (step == Step::Stop) return false;
      if (step == Step::Skip) continue;
      *edge = e;
      *far = other;
      return true;
    }
    if (c.incoming || ce.direction != EdgeDirection::Both) return false;
    c.incoming = true;
    c.edge = g_.graph().first_in_edge(slots_[2 * h]);
  }
}

// A variable fixed by the caller, or written on an earlier node element,
// admits only its node.
bool MatchRun::fits_variables(const CompiledNode& next, uint32_t far) const {
  if (next.bound && *next.bound != far) return false;
  if (next.same_as && slots_[*next.same_as] != far) return false;
  return true;
}

}  // namespace mavel::pattern_matching::internal
