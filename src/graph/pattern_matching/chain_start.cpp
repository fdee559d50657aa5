// Where to start walking a chain whose matches are wanted in any order. Written the other way
// round, a chain has the same matches; when its last element reaches fewer connections than its
// first (a city of ten residents against an interest shared by thousands), walking from there
// does a fraction of the work. Neither end's fan-out is known in advance, so the two first hops
// are walked in turns, each time the one that has cost less so far, until one is walked
// through: its cost is then at most the other's, and the race costs at most about twice the
// winner's first hop.
//
// A last end counts as fixed when the caller fixed its node or wrote a map there, and also when
// the caller's own conditions on it (its ElementCheck: a function of a property, a range, a
// text test) pass few of its first candidates; its candidates are then found through those
// conditions as the race walks. The matches found from the last end are reported in the order
// the chain as written would have met them.

#include <algorithm>
#include <limits>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "graph/lookups.h"
#include "graph/pattern_matching/compiled.h"
#include "graph/pattern_matching/match_run.h"
#include "graph/pattern_matching/matcher.h"
#include "util/cancel.h"
#include "util/safe_growth.h"
#include "util/work_count.h"

namespace mavel::pattern_matching {
namespace {

using internal::CompiledNode;
using internal::ElementFilter;

constexpr uint32_t kNone = schema::kNoIndex;
// Testing a node while finding an end's candidates costs a half (in cache) to a tenth (not in
// cache) of walking to a connection: the nodes are read in order, the connections lie anywhere.
constexpr uint64_t kTestsPerStep = 4;
// The cost (connections walked) up to which a chain whose matches are wanted only up to a
// limit is still walked from its last end, plus so much per match wanted.
constexpr uint64_t kLimitedCost = 4096;
constexpr uint64_t kLimitedCostPerMatch = 64;
// A last node the caller's own conditions test (ElementCheck) counts as fixed when they pass at
// most one in kSelectiveShare of the first kSample of its candidates.
constexpr uint64_t kSample = 512;
constexpr uint64_t kSelectiveShare = 16;

// The caller's own conditions on the last element of a chain, asked of a candidate as a walk
// from the last end asks them when it places its first element.
class LastCheck {
 public:
  LastCheck(ElementCheck& check, size_t width) : check_(check), slots_(width) {}
  ElementCheck::Verdict test(uint32_t node) {
    slots_[0] = node;
    return check_.check(slots_.size() - 1, true, PlacedElements(slots_, true));
  }

 private:
  ElementCheck& check_;
  std::vector<uint32_t> slots_;
};

// The first hop of one end of a chain, walked a little at a time. Its cost counts the
// connections walked, those of the hop's type twice (each leads on to the next hop). Finding
// the last end's candidates counts too; the first end's are found in any case when the chain
// is walked as written, so they count nothing.
class EndWalk {
 public:
  // `away`: the hop's direction seen from this end (Outgoing walks the end's outgoing list).
  // `check`, when given, is asked of each candidate found (a candidate it skips is no
  // candidate).
  EndWalk(const PatternExecutor& ex, const NodePattern& node, const EdgePattern& hop,
          EdgeDirection away, bool first, LastCheck* check = nullptr)
      : ex_(ex), node_(node), away_(away), check_(check) {
    compiled_.filter = internal::compile_node_filter(node, ex.params);
    if (node.variable) {
      auto b = ex.bound_nodes.find(*node.variable);
      if (b != ex.bound_nodes.end()) compiled_.bound = b->second;
    }
    hop_ = internal::compile_edge_filter(hop, ex.params);
    if (!first) {
      cost_ = internal::candidate_bound(*ex.graph, node, compiled_, ex.params) / kTestsPerStep;
    }
  }

  uint64_t cost() const { return cost_; }
  uint64_t walked() const { return walked_; }  // connections walked
  bool done() const { return done_; }
  std::vector<uint32_t> take_nodes() { return std::move(nodes_); }

  // Walks on until the cost passes `limit` or the hop is walked through; false when the call
  // was cancelled.
  bool walk_past(uint64_t limit, util::CancelPoll& poll) {
    if (!found_) start_nodes();
    poll_ = &poll;
    const auto& graph = ex_.graph->graph();
    while (!done_ && cost_ <= limit) {
      if (edge_ == kNone) {
        if (!next_list()) done_ = true;
        if (stopped_) return false;
        continue;
      }
      if (poll.tick()) return false;
      const uint32_t e = edge_;
      edge_ = in_ ? graph.next_in_edge(e) : graph.next_out_edge(e);
      cost_ += internal::edge_passes(graph.linked_edge(e), hop_) ? 2 : 1;
      ++walked_;
    }
    return true;
  }

 private:
  // The candidates are found as the walk reaches them, in candidate order: an end that
  // loses the race early has looked at few of its type's nodes. Only a bound node or a list
  // an index or lookup answers is taken whole.
  void start_nodes() {
    found_ = true;
    const schema::DirGraph& g = *ex_.graph;
    if (compiled_.bound || compiled_.filter.never) {
      internal::for_each_candidate(g, node_, compiled_, ex_.params, [&](uint32_t n) {
        nodes_.push_back(n);
        return true;
      });
      return;
    }
    if (auto listed = internal::listed_candidates(g, node_, compiled_, ex_.params)) {
      pending_ = std::move(*listed);
      source_ = &pending_;
    } else if (node_.node_type) {
      // A resumable cursor over the raw list (the race takes one candidate at a time);
      // next_node's node test skips removal marks and stale entries.
      source_ = g.nodes_of_type(*compiled_.filter.type);
    } else {
      slots_ = g.node_slot_count();
    }
  }

  // Appends the next candidate to nodes_; false when there is none.
  bool next_node() {
    const schema::DirGraph& g = *ex_.graph;
    const size_t end = source_ != nullptr ? source_->size() : slots_;
    while (next_ < end) {
      const uint32_t n = source_ != nullptr ? (*source_)[next_] : static_cast<uint32_t>(next_);
      ++next_;
      if (internal::node_index_passes(g, n, compiled_.filter)) {
        if (check_ != nullptr) {
          // Many candidates may fail the conditions between two connections walked.
          const ElementCheck::Verdict v = check_->test(n);
          if (v == ElementCheck::Verdict::Stop || poll_->tick()) {
            stopped_ = true;
            return false;
          }
          if (v == ElementCheck::Verdict::Skip) continue;
        }
        nodes_.push_back(n);
        return true;
      }
    }
    return false;
  }

  // Points the cursor at the next list to walk: each candidate's outgoing list, then its
  // incoming one, as the direction asks. False when none is left.
  bool next_list() {
    while (true) {
      if (++list_ == 2) {
        list_ = 0;
        ++at_;
      }
      if (at_ >= nodes_.size() && !next_node()) return false;
      in_ = list_ == 1;
      if (in_ ? away_ == EdgeDirection::Outgoing : away_ == EdgeDirection::Incoming) continue;
      const auto& graph = ex_.graph->graph();
      edge_ = in_ ? graph.first_in_edge(nodes_[at_]) : graph.first_out_edge(nodes_[at_]);
      return true;
    }
  }

  const PatternExecutor& ex_;
  const NodePattern& node_;
  const EdgeDirection away_;
  LastCheck* check_;
  bool stopped_ = false;
  util::CancelPoll* poll_ = nullptr;  // walk_past's
  CompiledNode compiled_;
  ElementFilter hop_;
  uint64_t cost_ = 0;
  uint64_t walked_ = 0;
  bool found_ = false;
  bool done_ = false;
  std::vector<uint32_t> nodes_;
  // Where the candidates not yet in nodes_ come from: a list (the type's, or pending_), or
  // every slot below slots_; next_ is the next place to look.
  const std::vector<uint32_t>* source_ = nullptr;
  std::vector<uint32_t> pending_;
  size_t slots_ = 0;
  size_t next_ = 0;
  size_t at_ = 0;
  int list_ = -1;  // 0 outgoing, 1 incoming; -1 before the first
  bool in_ = false;
  uint32_t edge_ = kNone;
};

// Nodes and single hops taking turns, first and last a node (no variable-length hop).
bool plain_chain(const std::vector<PatternElement>& el) {
  if (el.size() % 2 == 0) return false;
  for (size_t i = 0; i < el.size(); ++i) {
    if (i % 2 == 0 ? !std::holds_alternative<NodePattern>(el[i])
                   : !std::holds_alternative<EdgePattern>(el[i]) ||
                         std::get<EdgePattern>(el[i]).var_length) {
      return false;
    }
  }
  return true;
}

// A last node the caller fixed is one candidate, so walking the chain from it reads one list,
// while the chain as written tests every candidate of its first node. The walk from the last
// end is taken without racing the ends, and given up (`walk_cap`, set for that walk) once it
// has walked as many steps as the first node has candidates: the chain as written then costs
// at most as much again. Nothing when the last node is not fixed or the rule is off.
std::optional<ChainStart> fixed_last_start(const PatternExecutor& ex, const Pattern& pattern,
                                           uint64_t cap, std::optional<uint64_t>& walk_cap,
                                           std::optional<uint64_t>* kept_bound) {
  const auto& el = pattern.elements;
  if (!ex.start_at_fixed_end) return std::nullopt;
  if (!plain_chain(el)) return std::nullopt;
  const auto& first = std::get<NodePattern>(el.front());
  const auto& last = std::get<NodePattern>(el.back());
  if (!last.variable) return std::nullopt;
  auto b = ex.bound_nodes.find(*last.variable);
  if (b == ex.bound_nodes.end()) return std::nullopt;
  // `kept_bound`, when given, keeps the first element's bound from call to call: it only
  // weighs the walk from this end against the walk as written, so one found once serves.
  uint64_t first_bound;
  if (kept_bound != nullptr && *kept_bound) {
    first_bound = **kept_bound;
  } else {
    CompiledNode head;
    head.filter = internal::compile_node_filter(first, ex.params);
    first_bound = internal::candidate_bound(*ex.graph, first, head, ex.params);
    if (kept_bound != nullptr) *kept_bound = first_bound;
  }
  walk_cap = std::min(first_bound, cap);
  CompiledNode tail;
  tail.filter = internal::compile_node_filter(last, ex.params);
  tail.bound = b->second;
  ChainStart start{true, {}};
  internal::for_each_candidate(*ex.graph, last, tail, ex.params, [&](uint32_t n) {
    start.nodes.push_back(n);
    return true;
  });
  return start;
}

// Whether the caller's own conditions on node element `last` pass few of its candidates: at
// most one in kSelectiveShare of the first kSample in candidate order (of all, when fewer).
// Nothing on a stop request.
std::optional<bool> few_pass(const PatternExecutor& ex, const NodePattern& last, LastCheck& check) {
  CompiledNode compiled;
  compiled.filter = internal::compile_node_filter(last, ex.params);
  uint64_t tested = 0, passed = 0;
  bool stopped = false;
  internal::for_each_candidate(*ex.graph, last, compiled, ex.params, [&](uint32_t n) {
    const ElementCheck::Verdict v = check.test(n);
    if (v == ElementCheck::Verdict::Stop) {
      stopped = true;
      return false;
    }
    passed += v == ElementCheck::Verdict::Pass ? 1 : 0;
    return ++tested < kSample;
  });
  if (stopped) return std::nullopt;
  return passed * kSelectiveShare <= tested;
}

// The end to walk a chain of `min_elements` or more elements from (see choose_chain_start).
// `walked`, when given, is added the connections the race walked. With `by_check`, a last
// node that the executor's element check tests and that its conditions pass seldom (few_pass)
// is raced too, its candidates found through those conditions.
std::optional<ChainStart> choose_start(const PatternExecutor& ex, const Pattern& pattern,
                                       uint64_t cap, size_t min_elements,
                                       uint64_t* walked = nullptr, bool by_check = false) {
  const auto& el = pattern.elements;
  if (el.size() < min_elements) return std::nullopt;
  if (!plain_chain(el)) return std::nullopt;
  const auto& first = std::get<NodePattern>(el.front());
  const auto& last = std::get<NodePattern>(el.back());
  const bool last_fixed = (last.properties && !last.properties->empty()) ||
                          (last.variable && ex.bound_nodes.contains(*last.variable));
  std::optional<LastCheck> check;
  if (!last_fixed) {
    // (only against a first end that nothing narrows: a first end with a map, a bound node or
    // conditions of its own is cheap to start from, while the last end's candidates are
    // found by testing its whole type through the conditions)
    const bool first_narrowed = (first.properties && !first.properties->empty()) ||
                                (first.variable && ex.bound_nodes.contains(*first.variable));
    if (!by_check || first_narrowed || ex.element_check == nullptr ||
        !ex.element_check->checks(el.size() - 1, true) || ex.element_check->checks(0, false)) {
      return std::nullopt;
    }
    check.emplace(*ex.element_check, el.size());
    std::optional<bool> few = few_pass(ex, last, *check);
    if (!few || !*few) return std::nullopt;
  }
  const auto& first_hop = std::get<EdgePattern>(el[1]);
  const auto& last_hop = std::get<EdgePattern>(el[el.size() - 2]);
  EndWalk head(ex, first, first_hop, first_hop.direction, true);
  EndWalk tail(ex, last, last_hop, turned(last_hop.direction), false, check ? &*check : nullptr);
  util::CancelPoll poll;
  struct Tally {
    const EndWalk& head;
    const EndWalk& tail;
    uint64_t* walked;
    ~Tally() {
      if (walked != nullptr) *walked += head.walked() + tail.walked();
    }
  } tally{head, tail, walked};
  while (true) {
    // On a tie the chain is walked as written.
    const bool head_turn = head.cost() <= tail.cost();
    EndWalk& low = head_turn ? head : tail;
    const EndWalk& high = head_turn ? tail : head;
    if (low.done()) return ChainStart{!head_turn, low.take_nodes()};
    if (low.cost() > cap) return std::nullopt;
    // A request to stop hands the chain back to the plain run, which ends at its first poll.
    if (!low.walk_past(std::min(high.cost(), cap), poll)) return std::nullopt;
  }
}

// The place of each first-element candidate in the order the forward walk takes them: the
// slot for an element without a type, the place in the list an index or lookup answers,
// else the place in the type list.
class FirstOrder {
 public:
  FirstOrder(const PatternExecutor& ex, const NodePattern& node) : g_(*ex.graph), node_(node) {
    CompiledNode compiled;
    compiled.filter = internal::compile_node_filter(node, ex.params);
    std::optional<std::vector<uint32_t>> listed =
        internal::listed_candidates(g_, node, compiled, ex.params);
    if (!listed) return;
    listed_ = true;
    util::reserve_safely(place_, listed->size());
    for (size_t k = 0; k < listed->size(); ++k) {
      // A node listed twice is a candidate twice: its matches come twice, which the
      // matches found from the other end do not show.
      if (!place_.try_emplace((*listed)[k], k).second) usable_ = false;
    }
  }
  bool usable() const { return usable_; }
  // The node's place, or nothing when it has none (the forward walk would not start there).
  std::optional<uint64_t> place(uint32_t node) const {
    if (listed_) {
      auto it = place_.find(node);
      return it == place_.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    }
    if (!node_.node_type) return node;
    const uint32_t pos = g_.type_list_position(node);
    return pos == schema::kNoIndex ? std::nullopt : std::optional<uint64_t>(pos);
  }

 private:
  const schema::DirGraph& g_;
  const NodePattern& node_;
  bool listed_ = false;
  bool usable_ = true;
  absl::flat_hash_map<uint32_t, uint64_t> place_;
};

// The place of connection `e` among the extensions of hop `hop` from node `near`: its place
// in near's outgoing or incoming list, the incoming list after the outgoing one when the hop
// goes both ways. Nothing for a connection from a node to itself on such a hop, which the
// walk meets twice.
std::optional<uint64_t> hop_place(const schema::DirGraph& g, const EdgePattern& hop, uint32_t near,
                                  uint32_t e) {
  const auto& graph = g.graph();
  bool incoming = hop.direction == EdgeDirection::Incoming;
  uint64_t offset = 0;
  if (hop.direction == EdgeDirection::Both) {
    const stable_graph::Endpoints ends = graph.linked_endpoints(e);
    if (ends.source == ends.target) return std::nullopt;
    incoming = ends.source != near;
    if (incoming) offset = graph.out_degree(near);
  }
  uint64_t k = 0;
  for (uint32_t c = incoming ? graph.first_in_edge(near) : graph.first_out_edge(near); c != kNone;
       c = incoming ? graph.next_in_edge(c) : graph.next_out_edge(c), ++k) {
    if (c == e) return offset + k;
  }
  return std::nullopt;
}

// Matches found from the last end, in the forward walk's order: each keyed by its first
// node's place and each hop's place, compared in that order (the forward walk is depth first
// over the hops, so that is its order).
class ForwardOrder {
 public:
  ForwardOrder(const PatternExecutor& ex, const Pattern& pattern)
      : ex_(ex), pattern_(pattern), first_(ex, std::get<NodePattern>(pattern.elements[0])) {}

  // Keeps one match given by the reversed run (elements last first); false when the order
  // cannot be known and the chain must be walked as written.
  bool add(const MatchView& view) {
    const size_t n = view.size();
    const size_t begin = slots_.size();
    for (size_t pos = n; pos-- > 0;) slots_.push_back(view.node(pos));
    std::optional<uint64_t> place = first_.place(slots_[begin]);
    if (!first_.usable() || !place) return false;
    keys_.push_back(*place);
    for (size_t pos = 1; pos < n; pos += 2) {
      const auto& hop = std::get<EdgePattern>(pattern_.elements[pos]);
      place = hop_place(*ex_.graph, hop, slots_[begin + pos - 1], slots_[begin + pos]);
      if (!place) return false;
      keys_.push_back(*place);
    }
    return true;
  }

  // Reports the kept matches in order through a run of the chain as written.
  util::Status report(MatchSink sink) const {
    const size_t width = pattern_.elements.size();
    const size_t key_width = (width + 1) / 2;
    const size_t count = width == 0 ? 0 : slots_.size() / width;
    std::vector<uint32_t> order(count);
    for (size_t k = 0; k < count; ++k) order[k] = static_cast<uint32_t>(k);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return std::lexicographical_compare(
          keys_.begin() + a * key_width, keys_.begin() + (a + 1) * key_width,
          keys_.begin() + b * key_width, keys_.begin() + (b + 1) * key_width);
    });
    internal::MatchRun run(ex_, pattern_);
    std::vector<uint32_t> slots(width);
    for (uint32_t k : order) {
      std::copy_n(slots_.begin() + k * width, width, slots.begin());
      if (!run.report(slots, sink)) break;
    }
    return run.outcome();
  }

 private:
  const PatternExecutor& ex_;
  const Pattern& pattern_;
  FirstOrder first_;
  std::vector<uint32_t> slots_;  // match after match, in the chain's written order
  std::vector<uint64_t> keys_;   // the first node's place, then each hop's
};

}  // namespace

std::optional<ChainStart> PatternExecutor::choose_chain_start(const Pattern& pattern,
                                                              uint64_t cap) const {
  return choose_start(*this, pattern, cap, 5);
}

std::optional<util::Status> PatternExecutor::for_each_match_from_last(const Pattern& pattern,
                                                                      MatchSink sink) const {
  if (pattern.elements.size() < 3 || (max_matches && *max_matches == 0) ||
      lookups::scan_only_for_testing()) {
    return std::nullopt;
  }
  const auto& first = std::get<NodePattern>(pattern.elements.front());
  // A bound first node is one candidate: the chain as written is as cheap as it gets.
  if (first.variable && bound_nodes.contains(*first.variable)) return std::nullopt;
  // Under a limit the chain as written may stop after a few matches, while the other end
  // finds all of them first: that end is taken only while its first hop costs little.
  uint64_t cap = std::numeric_limits<uint64_t>::max();
  if (max_matches || stops_after) {
    const uint64_t wanted =
        std::min(max_matches.value_or(UINT64_MAX), stops_after.value_or(UINT64_MAX));
    cap = kLimitedCost + kLimitedCostPerMatch * std::min<uint64_t>(wanted, kLimitedCost);
  }
  // A kept run is reused while the caller's pattern maps stay as they are.
  KeptRuns* kept =
      keep_runs != nullptr && !keep_runs->busy_ && !keep_runs->maps_vary_ && any_one_match
          ? keep_runs
          : nullptr;
  if (kept != nullptr && kept->turned_for_ != &pattern) {
    kept->back_.reset();
    kept->turned_.reset();
    kept->first_bound_.reset();
    kept->turned_for_ = nullptr;
  }
  std::optional<uint64_t> walk_cap;
  std::optional<ChainStart> start = fixed_last_start(
      *this, pattern, cap, walk_cap, kept != nullptr ? &kept->first_bound_ : nullptr);
  if (!start) start = choose_start(*this, pattern, cap, 3, &testing::work().match_steps, true);
  if (!start || !start->from_last) return std::nullopt;
  if (any_one_match) {
    // Any match will do: the matches are reported as the walk from the last end meets them,
    // until the caller takes one.
    bool taken = false;
    auto until_taken = [&](const MatchView& view) {
      if (sink(view)) return true;
      taken = true;
      return false;
    };
    auto walk = [&](internal::MatchRun& back) -> std::optional<util::Status> {
      back.set_walk_cap(walk_cap);
      util::Status status = back.run(until_taken);
      // Given up before a match was taken: the chain is walked as written.
      if (!taken && back.cut_short()) return std::nullopt;
      return status;
    };
    if (kept == nullptr) {
      const Pattern turned = reversed(pattern);
      internal::MatchRun back(*this, turned, &start->nodes, true);
      return walk(back);
    }
    kept->back_starts_ = std::move(start->nodes);
    if (kept->back_ != nullptr &&
        kept->back_->serves(*this, *kept->turned_, &kept->back_starts_, true)) {
      kept->back_->restart(false);
    } else {
      kept->back_.reset();
      kept->turned_ = std::make_unique<Pattern>(reversed(pattern));
      kept->turned_for_ = &pattern;
      kept->back_ =
          std::make_unique<internal::MatchRun>(*this, *kept->turned_, &kept->back_starts_, true);
    }
    internal::BusyMark busy(kept->busy_);
    return walk(*kept->back_);
  }
  // Every match is kept until all are found; the copies are made when they are reported.
  PatternExecutor collect = *this;
  collect.max_matches.reset();
  collect.lightweight = true;
  collect.walk_cap = walk_cap;
  collect.keep_runs = nullptr;
  ForwardOrder ordered(*this, pattern);
  bool known = true;
  const Pattern turned = reversed(pattern);
  internal::MatchRun back(collect, turned, &start->nodes, true);
  MG_RETURN_IF_ERROR(back.run([&](const MatchView& view) { return known = ordered.add(view); }));
  if (!known || back.cut_short()) return std::nullopt;
  ++lookups::lookup_counts_for_testing().reversed_chains;
  return ordered.report(sink);
}

}  // namespace mavel::pattern_matching
