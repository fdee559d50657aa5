#pragma once
// PatternExecutor: lays a Pattern onto the graph store and reports every way
// it fits: the node each node element stands for and the connection (or
// chain of connections, for a variable-length edge) each edge element stands
// for.
//
// Order and limits:
// - Matches come in a fixed order: by the first element's candidate order
//   (property index answer, else type list, else ascending slot), then by
//   each hop's extension order (connections newest first; under "both"
//   directions the outgoing list before the incoming one; variable-length
//   paths breadth first).
// - Candidates of a typed first element come from a property index that answers its map
//   exactly (in the index's order), else from a lookup of an equality on the id, the title
//   or a property across numeric kinds (lookups.h), else from the type list; a lookup's
//   nodes come in type-list order, so it never changes the order.
// - A chain of single hops whose last end is cheaper to start from is walked from there,
//   its matches held and then reported in the order above (for_each_match_from_last).
// - The search is depth first over the hops and keeps only one partial match,
//   so for_each_match can stream matches without holding them; max_matches
//   stops it after that many complete matches.
// - A variable written on several node elements binds the same node.
// - A variable-length edge reports each far node at most once per depth (the
//   first path found at that depth wins); a minimum of 0 acts as 1, a maximum
//   of 0 finds nothing. Searches keep parent links and build a step list only
//   for a reported match.
// - A search has no step limit: it runs until it is through, until the
//   caller's sink stops it, or until Ctrl-C (every loop over connections,
//   candidates and walk entries polls util::cancel_requested and ends with
//   util::cancelled_error when it reports a request). Memory stays bounded:
//   full copies by kept_bytes_budget, a variable-length walk's (node, depth)
//   entries by the memory the process can get (a MemoryError-kind error), and
//   the rows of Cypher by the executor's own budget. An element that names a
//   type or property no node or connection has ends the run before it starts,
//   with no match.
//
// Property conditions compare by same-variant equality (Int64 5, UniqueId 5
// and Float64 5.0 differ). The keys "id", "title" and "name" test a node's id
// and title fields, never a property of that name.
//
// The store must not change while a run is in progress.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/functional/function_ref.h"
#include "datatypes/values/values.h"
#include "graph/pattern_matching/pattern.h"
#include "graph/schema/interner.h"
#include "graph/schema/property_map.h"
#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::pattern_matching {

using interner::Symbol;
using property_map::PropertyMap;

// Bound on the estimated size of the full copies that the matches of one
// run hand out (see PatternExecutor::kept_bytes_budget).
inline constexpr uint64_t kDefaultKeptBytesBudget = 1'000'000'000;

struct NodeBinding {
  uint32_t index = 0;
  // Empty in lightweight mode; "Unknown" for a node that is gone.
  Symbol node_type;
  // The title as text (see title_text); empty in lightweight mode.
  std::string title;
  Value id;
  PropertyMap properties;
};

struct EdgeBinding {
  // The connection's slot: tells parallel connections apart.
  uint32_t edge_index = 0;
  // Nodes of the elements written before and after the edge, whatever the
  // stored direction of the connection.
  uint32_t source = 0;
  uint32_t target = 0;
  Symbol connection_type;
  PropertyMap properties;
};

struct PathStep {
  uint32_t node_index = 0;  // the node this step reaches
  uint32_t edge_index = 0;  // the connection it walks
  Symbol connection_type;
};

struct PathBinding {
  uint32_t source = 0;
  uint32_t target = 0;
  uint64_t hops = 0;
  std::vector<PathStep> path;
};

using MatchBinding = std::variant<NodeBinding, EdgeBinding, PathBinding>;

// The names a match reports, shared by every match of one run: variable name
// -> element position, in order of first appearance. A name written several
// times reports its last position; an unnamed variable-length edge is
// reported as "__anon_vlpath_{position of the node after it}".
struct BindingNames {
  std::vector<std::pair<std::string, uint32_t>> entries;
  // The position of `name`, or nothing.
  std::optional<uint32_t> find(std::string_view name) const;
};

// The names a pattern's matches report (see BindingNames).
BindingNames binding_names(const Pattern& pattern);

// One match with owned copies of everything bound.
struct PatternMatch {
  // One binding per pattern element, anonymous ones included: NodeBinding at
  // even positions, EdgeBinding or PathBinding at odd ones.
  std::vector<MatchBinding> elements;
  std::shared_ptr<const BindingNames> names;

  // The binding of a reported name, or nullptr.
  const MatchBinding* find(std::string_view name) const;
};

namespace internal {
class VarLengthSearch;
class MatchRun;
}  // namespace internal

// A match while it is being reported: indices only, valid during the call
// that receives it.
class MatchView {
 public:
  MatchView() = default;
  // A view of matches kept elsewhere as their slots, for a pattern without variable-length
  // hops; `slots` is read at each call, so the caller may write one match after another there.
  MatchView(const Pattern& pattern, const BindingNames& names, const std::vector<uint32_t>& slots,
            const schema::DirGraph& graph)
      : pattern_(&pattern), names_(&names), slots_(&slots), graph_(&graph) {}
  size_t size() const { return slots_->size(); }
  const Pattern& pattern() const { return *pattern_; }
  const BindingNames& names() const { return *names_; }
  bool is_node(size_t pos) const { return pos % 2 == 0; }
  bool is_path(size_t pos) const;
  // Node element: the node index.
  uint32_t node(size_t pos) const { return (*slots_)[pos]; }
  // Plain edge element: the connection's slot.
  uint32_t edge(size_t pos) const { return (*slots_)[pos]; }
  // Variable-length edge element: hop count and the steps in order.
  uint64_t hops(size_t pos) const;
  void path_steps(size_t pos, std::vector<PathStep>& out) const;

 private:
  friend class internal::MatchRun;
  const Pattern* pattern_ = nullptr;
  const BindingNames* names_ = nullptr;
  const std::vector<uint32_t>* slots_ = nullptr;
  const std::vector<std::unique_ptr<internal::VarLengthSearch>>* searches_ = nullptr;
  const schema::DirGraph* graph_ = nullptr;
};

// Receives each match in order; returning false ends the run early (not an
// error).
using MatchSink = absl::FunctionRef<bool(const MatchView&)>;

using Params = absl::flat_hash_map<std::string, Value>;

// The elements a walk has placed so far, read by their written position (a walk from the last
// end places them last first).
class PlacedElements {
 public:
  PlacedElements(const std::vector<uint32_t>& slots, bool reversed)
      : slots_(&slots), reversed_(reversed) {}
  // The node or connection at written position `pos`; valid once the walk placed it.
  uint32_t at(size_t pos) const { return (*slots_)[reversed_ ? slots_->size() - 1 - pos : pos]; }

 private:
  const std::vector<uint32_t>* slots_;
  bool reversed_;
};

// A caller's own test of a partial match, asked as the walk places an element (the Cypher
// executor tests there the conditions whose names are bound by then), so that a partial match
// that fails it is not extended. It must not change the store.
class ElementCheck {
 public:
  enum class Verdict : uint8_t { Pass, Skip, Stop };
  virtual ~ElementCheck() = default;
  // True when check() wants to see the element at written position `pos` placed, by a walk in
  // the written order or, `reversed`, from the last element.
  virtual bool checks(size_t pos, bool reversed) const = 0;
  // The element at written position `pos` has just been placed and passed the pattern's own
  // tests. Skip drops the partial match; Stop ends the run (the check keeps its reason).
  virtual Verdict check(size_t pos, bool reversed, const PlacedElements& placed) = 0;
  // True when, for the run about to start, every candidate of the first element passes
  // check() there (the caller found the candidates by those tests): the run may then treat
  // its first element as untested (PatternExecutor::read_ahead).
  virtual bool passes_first(bool reversed) const {
    (void)reversed;
    return false;
  }
};

// The nodes that alone may stand at some node elements, found by a caller before its runs (a
// pass over the connections that pass a condition of a hop, marking their ends): a run takes
// at such a position only a marked node, as a candidate of the first element or as the far
// node of a hop. The marks must hold every node that some match places there, so they change
// no answer and no order, only the work.
struct NodeMarks {
  // Per written element position, a bitmap over node slots; empty where any node may stand.
  std::vector<std::vector<uint64_t>> bits;

  bool any() const {
    for (const auto& b : bits) {
      if (!b.empty()) return true;
    }
    return false;
  }
  static bool marked(const std::vector<uint64_t>& b, uint32_t node) {
    const size_t word = node >> 6;
    return word < b.size() && ((b[word] >> (node & 63)) & 1) != 0;
  }
};

// The end a chain is walked from, for a caller that takes its matches in any order
// (PatternExecutor::choose_chain_start).
struct ChainStart {
  // Walk the chain written the other way round (see reversed).
  bool from_last = false;
  // The candidates of the element walked first, in candidate order.
  std::vector<uint32_t> nodes;
};

// The compiled form of a pattern's runs, kept between the calls of one caller that runs the
// same pattern again and again with other bound nodes (PatternExecutor::keep_runs): its
// conditions, names and walk state are made once and only the bound nodes and the per-run
// counts are set again for each call.
class KeptRuns {
 public:
  // `maps_vary`: the caller writes other values into the pattern's property maps between
  // calls (the pattern stays the same object); the node elements' conditions are then
  // compiled again at each call.
  explicit KeptRuns(bool maps_vary = false);
  ~KeptRuns();
  KeptRuns(const KeptRuns&) = delete;
  KeptRuns& operator=(const KeptRuns&) = delete;

 private:
  friend class PatternExecutor;
  std::unique_ptr<internal::MatchRun> run_;
  // The run from the last end of a chain whose last node is bound (any_one_match): the chain
  // written the other way round, the run over it and its start nodes, and a bound on the
  // first element's candidates (only a measure of cost, so one found once serves).
  const Pattern* turned_for_ = nullptr;
  std::unique_ptr<Pattern> turned_;
  std::unique_ptr<internal::MatchRun> back_;
  std::vector<uint32_t> back_starts_;
  std::optional<uint64_t> first_bound_;
  bool maps_vary_ = false;
  // Set while a run is in progress: a run asked for meanwhile is made afresh.
  bool busy_ = false;
};

class PatternExecutor {
 public:
  // The executor of match_pattern: full node copies, no parameters.
  static PatternExecutor make(const schema::DirGraph& graph, std::optional<uint64_t> max_matches);
  // The executor of Cypher: node bindings carry the index only.
  static PatternExecutor make_lightweight_with_params(const schema::DirGraph& graph,
                                                      std::optional<uint64_t> max_matches,
                                                      Params params);

  // Fields may be set directly; a run never changes them.
  const schema::DirGraph* graph = nullptr;
  std::optional<uint64_t> max_matches;
  // Variables whose node is fixed in advance.
  absl::flat_hash_map<std::string, uint32_t> bound_nodes;
  Params params;
  bool lightweight = false;
  // Every partial match a plain hop extends, node a variable-length walk
  // reaches and step of a reported path is a step. Unbounded unless a caller
  // sets a bound; going over one ends the run with the error "Pattern search
  // exceeded {} steps".
  uint64_t step_budget = UINT64_MAX;
  // When set, runs count their steps here, so that several runs (the rows of
  // one query) share one count; else each run counts alone.
  uint64_t* steps_used = nullptr;
  // The memory the process could get when the call began (tests pass a small
  // figure); UINT64_MAX reads the real one (io_operations::GrowthBudget).
  uint64_t memory_figure = UINT64_MAX;
  // Outside lightweight mode each match is copied out whole (nodes with their
  // properties, paths step by step): the estimated bytes of those copies are
  // summed over the run, and going over this ends it with the error
  // "Pattern search kept more than {} bytes of matches".
  uint64_t kept_bytes_budget = kDefaultKeptBytesBudget;
  // Set when the caller's sink stops after about this many matches (a LIMIT): like
  // max_matches, it makes walking a chain from its last end, which finds every match before
  // it reports one, worth it only when that end is cheap to walk.
  std::optional<uint64_t> stops_after;
  // Asked as each element is placed, when set (see ElementCheck); must outlive the runs.
  ElementCheck* element_check = nullptr;
  // A hop whose far node is already fixed (a cycle closing on an earlier node, a bound node)
  // finds its connections by walking the near node's list and the far node's in turns, so it
  // costs about the shorter of the two; off, it walks the near node's list.
  bool close_by_membership = true;
  // A chain whose last node is fixed is walked from there first, given up once it costs as
  // much as the first node's candidates are many (for_each_match_from_last); off, the ends
  // are raced.
  bool start_at_fixed_end = true;
  // A run that has walked more than this many steps (candidates started and connections
  // walked) ends early and says so (MatchRun::cut_short); reports made so far stand.
  std::optional<uint64_t> walk_cap;
  // When set, for_each_match keeps the compiled form of a run walked from the first element
  // there and reuses it for the next call with the same pattern and executor; between such
  // calls only bound_nodes may change (the pattern, the parameters and every other field stay
  // as they were). Must outlive the calls.
  KeptRuns* keep_runs = nullptr;
  // Nodes marked in advance as the only ones that may stand at some positions (see NodeMarks);
  // must outlive the runs. A kept run reads it again at each call.
  const NodeMarks* node_marks = nullptr;
  // A run from many candidates of its first element reads their first hop's lists a block of
  // candidates at a time, in turns, so that the loads of the lists overlap; the matches, their
  // order, the steps counted and the polls are those of walking each list alone. Off, each
  // list is read as it is walked. Only for a run that walks to the end (no max_matches,
  // stops_after, walk_cap or any_one_match), whose first element is not tested by the
  // element_check or passes it (ElementCheck::passes_first).
  bool read_ahead = false;
  // The caller wants one match, any: the first match a run meets is reported and ends it,
  // whichever end the chain is walked from (an existence test).
  bool any_one_match = false;

  // Every match with owned bindings, or an error text.
  util::Result<std::vector<PatternMatch>> execute(const Pattern& pattern) const;
  // Streams the matches to `sink` in order without holding them.
  util::Status for_each_match(const Pattern& pattern, MatchSink sink) const;
  // For a chain of two or more single hops whose last node element has conditions or a bound
  // node: the end whose first hop costs less to walk, with that end's candidates. Nothing for
  // another shape, or once both ends cost more than `cap` connections (chain_start.cpp).
  std::optional<ChainStart> choose_chain_start(const Pattern& pattern, uint64_t cap) const;
  // for_each_match's matches of a chain of single hops whose last end is the cheaper one to
  // walk from (an index or id lookup, an inline map, a bound node; see choose_chain_start):
  // found from that end, then reported in for_each_match's order. Nothing, with nothing
  // reported, when the chain is better walked as written (chain_start.cpp).
  std::optional<util::Status> for_each_match_from_last(const Pattern& pattern,
                                                       MatchSink sink) const;
  // The matches of for_each_match, walked from `start`'s end. From the last end, each view lists
  // the elements last first (read it by names()) and the order is that of the reversed chain.
  util::Status for_each_match_from(const Pattern& pattern, const ChainStart& start,
                                   MatchSink sink) const;
  // The matches of for_each_match for a caller that finds the first element's candidates
  // itself, a block at a time in candidate order (as find_matching_nodes finds them; the
  // element's own tests are not asked again): `next_block` fills `starts` with the next
  // block's and returns false once none is left. Never walked from the last end: the caller
  // takes this only where for_each_match would walk the pattern as written. One run serves
  // every block.
  util::Status for_each_match_in_blocks(const Pattern& pattern, std::vector<uint32_t>& starts,
                                        absl::FunctionRef<bool()> next_block, MatchSink sink) const;
  // Owned bindings of a reported match.
  PatternMatch materialize(const MatchView& view,
                           const std::shared_ptr<const BindingNames>& names) const;

  // The nodes a node element can stand for as the first element, in
  // candidate order.
  std::vector<uint32_t> find_matching_nodes(const NodePattern& node) const;
  // False for a node that is gone; else whether every condition holds.
  bool node_matches_properties(uint32_t node, const PropertyMatchers& properties) const;
  bool value_matches(const Value& value, const PropertyMatcher& matcher) const;
  NodeBinding node_to_binding(uint32_t node) const;
};

// A title as text: integers in decimal, floats in the display form (3.0 -> 3,
// NaN, inf), texts unchanged, other kinds as their debug text.
std::string title_text(const Value& title);

}  // namespace mavel::pattern_matching
