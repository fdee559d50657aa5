#pragma once
// Aggregating the matches of a chain of plain hops without listing them (the class; its parts
// in chain_aggregate.cpp, chain_sweep.h, chain_edge_total.cpp and chain_sparse_walk.cpp), for
// MATCH (n0)-[e1]-(n1)-...-(nk) [WHERE <conditions on one node or connection each>]
// RETURN <keys of one node ng>, <count, sum, avg, min, max of one node's value; count, sum,
// avg, min, max of one connection's value>.
//
// The matcher lets a connection repeat within a match and tests each node and connection on
// its own, so the matches through a node v at position i are the prefixes that end at v times
// the suffixes that start there. Per position, a flat vector over the node slots holds the
// prefix counts (from the start end) or the suffix counts (from the far end); one sweep over
// the connection slots per hop carries a vector one position on. The key position gets both,
// and their product is the number of matches per key node. A value read at another position j
// is carried to the key position the same way: its count or sum per prefix (or suffix), or
// the node holding the best value for min and max.
//
// A named connection takes part the same way: WHERE conditions that read it alone are tested
// per connection with its hop's type and map, and a count, sum or average of its value is
// gathered over its hop's connections, each value weighed by the prefixes (or suffixes) at its
// near end, into the hop's end toward the key position, then carried on as a node's value; a
// min or max keeps there the best value of the connections whose near end has matches.
// Without keys, a count, sum or average of a connection's value needs only its total: each
// connection whose ends both have matches adds its value, weighed by the matches at both,
// straight into one state (chain_edge_total.cpp). Any read of several names at once keeps
// the rows.
//
// A chain can have more matches than any integer holds (a node with two loops has 2^k chains
// of k hops). The counts saturate at UINT64_MAX, "too many" and never 0, so a node with
// matches keeps them; a count in a row that Int64 cannot hold ends the query with an error
// naming the aggregate. Sums and averages weigh their values by the counts as doubles; where a
// count saturated, those weights are counted again in doubles alone (wide_counts).
//
// Values are read per query and node type, never per node by name: each stored property an
// item or condition reads has its interned name found once and its column once per node type
// met (NodeRead); counts, sums and averages read at the key position are read per key node as
// it is added, and so are min and max where the key position's type keeps the property as
// doubles or int64s (each group keeping its best number). An argument of arithmetic,
// coalesce() or CASE over one element's properties and constants is computed per node or
// connection from the same reads (numeric_expr.h). One key of texts is read where its column
// holds it: a short text (kept in the cell itself) finds its group through a small table
// indexed by the cell's two words, the first few longer texts by their bytes, other keys
// through the rows' key hash. A count of every node of one element with a type alone (or
// none) and no condition is the store's live count of the type.
//
// Where an end of the chain has few candidates, or any position has few nodes that pass its
// map and compiled WHERE conditions (tested over blocks of its candidates), the vectors cover
// only the nodes a walk from there reaches, numbered as reached, and each hop's sweep reads
// the connections the walk listed (chain_sparse_walk.cpp): the work follows the walk, not the
// store's size. Walks from two such positions meet between them. An end that nothing but the
// counts beside it reads (no key, value, condition or map of its own) is not numbered: the
// walk into it counts, per node beside it, the connections to nodes that pass its type, and
// gathers the counts, sums and averages of those connections' stored values there; beside the
// start end, the earliest start reaching each node ranks the groups.
//
// The groups stand in the order the rows would first meet them: the rows come in the order
// of the start candidates, then of each node's connection lists, so the key nodes are ranked
// by walking the lists one position at a time from the nodes of the previous position in
// their rank order, a node taking its rank when first reached. After a sparse walk from the
// far end, the walk's lists give the same ranks: a node's is that of the earliest ranked node
// before it that reaches it, ties broken by walking that node's list alone.
//
// Where the answer could differ from the rows' it hands the query back (nothing): a condition
// or value that fails, min or max over values of several kinds (or NaN, or -0.0: the first of
// equal or unordered values wins on the rows, and their order is not kept here). Sums add in
// another order than the rows: exact for whole numbers (and any values whose sum is exact),
// within rounding otherwise.

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "graph/cypher/executor/chain_conditions.h"
#include "graph/cypher/executor/connection_pass.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/numeric_expr.h"
#include "graph/cypher/executor/pattern_runner.h"
#include "graph/cypher/executor/row_keys.h"
#include "graph/cypher/executor/running_aggregate.h"
#include "graph/cypher/executor/slot_condition.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/pattern_matching/compiled.h"
#include "util/node_marks.h"
#include "util/safe_growth.h"

namespace mavel::cypher::executor::chain {

using pattern_matching::EdgeDirection;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;
using pattern_matching::internal::ElementFilter;

constexpr uint32_t kNone = UINT32_MAX;
constexpr uint64_t kPollEvery = 4096;

// Whether a property name reads a field of the node (its id, title or type) rather than a
// stored property.
inline bool node_field(std::string_view property) {
  static constexpr std::string_view kFields[] = {"id",   "name",  "title",
                                                 "type", "label", "node_type"};
  return std::find(std::begin(kFields), std::end(kFields), property) != std::end(kFields);
}

// How the values of one expression are read at a node position: a stored property through
// its column (its name resolved once per query, the column once per node type met), anything
// else (a field read under a property's name, the node, any other expression) through the
// general evaluation.
struct NodeRead {
  const ast::Expression* expr = nullptr;
  bool stored = false;                   // a stored property of the node
  std::optional<interner::Symbol> name;  // its interned name (nothing: no node has it)
  std::optional<interner::Symbol> type;  // the node type `column` was found for
  const schema::Column* column = nullptr;
  // The column holding the property for the nodes of the locator's type, or nullptr (the
  // type met last answered in place, another one looked up).
  [[gnu::always_inline]] const schema::Column* column_at(const schema::DirGraph& g,
                                                         const schema::NodeData::Locator& loc) {
    if (type && *type == loc.node_type) return column;
    return find_column(g, loc);
  }
  [[gnu::noinline]] const schema::Column* find_column(const schema::DirGraph& g,
                                                      const schema::NodeData::Locator& loc) {
    type = loc.node_type;
    const schema::NodeColumns* table = name ? g.node_table(loc.node_type) : nullptr;
    const int32_t c = table == nullptr ? -1 : table->column_of(*name);
    column = c < 0 ? nullptr : &table->column(static_cast<uint32_t>(c));
    return column;
  }
};

// A computed argument's values for a block of the nodes asked for next, computed together
// (a node's property read once from its typed column, the operators over the block).
struct ProgramBlock {
  bool on = false;                       // every property read is a stored one
  std::vector<uint32_t> slots;           // the block's nodes, in the order they are asked for
  std::vector<NumericExpr::Lane> lanes;  // their values (Other: computed alone)
  size_t next = 0;                       // the block's node asked for next
  uint32_t misses = 0;                   // nodes asked for out of the block's order
  std::vector<std::vector<NumericExpr::Lane>> reads;  // per property, the block's values
  std::vector<const NumericExpr::Lane*> read_at;
  std::vector<uint32_t> tested;  // the nodes of the lanes a condition is asked for
  NumericExpr::BlockScratch scratch;
};

struct AggPlan {
  RunningFn fn;
  const ast::Expression* arg;  // nullptr: every match counts
  size_t at = 0;               // the node position the value is read at
  std::string column;
  std::string text;  // the aggregate as written, for its errors
  // A value of the connection of this hop (-1: of a node): gathered over the hop's
  // connections into position `at`, the hop's end on the side of the key position.
  int hop = -1;
  NodeRead read;  // a node's value: how it is read
  // A count, sum, average, min or max of a stored property at the key position: read per key
  // node as it is added, without vectors.
  bool at_key = false;
  // An argument computed from the element's properties without the general evaluation
  // (nullptr: a plain read, or evaluated): its property reads (a node's through the columns,
  // a connection's by interned name) and its CASE conditions, compiled.
  std::shared_ptr<const NumericExpr> program = nullptr;
  std::vector<NodeRead> program_reads = {};
  std::vector<std::optional<interner::Symbol>> program_symbols = {};
  std::vector<std::shared_ptr<SlotCondition>> program_tests = {};
  ProgramBlock program_block = {};
};

struct KeyPlan {
  const ast::Expression* expr;
  std::string column;
  bool node;  // the key node itself, bound under the column
  NodeRead read;
};

// The first 16 bytes of a text as two big-endian words, zero-padded: two texts whose words
// differ order as their words do (a text that ends early reads zeros, which order it before
// any longer text with the same bytes before, as byte order does); equal words leave the
// order to the bytes.
struct TextPrefix {
  uint64_t high = 0;
  uint64_t low = 0;
};

// What one aggregate gathers per key node: the matches it counts (count: values present), the
// matches holding numbers and the sum of those (sum, avg), or the node at its position
// holding the best value (min, max).
struct Gathered {
  std::vector<uint64_t> counts;
  std::vector<double> weights;  // the matches holding numbers, as doubles
  std::vector<double> sums;
  std::vector<uint32_t> best;
  std::vector<double> keys;  // min and max over numbers: doubles that order as the values
  // Min and max over texts: per entry of the value's position, its text's prefix (empty: the
  // texts alone compare).
  std::vector<TextPrefix> prefixes;
};

// Hashing and equality of one key part, for a grouping by one value.
struct PartHash {
  size_t operator()(const KeyPart& p) const { return key_part_hash(p); }
};
struct PartEq {
  bool operator()(const KeyPart& a, const KeyPart& b) const { return key_parts_equal(a, b); }
};

// The tests of a hop for one connection; a hop of a type alone (the common case) is tested
// here, without the general test's call.
inline bool hop_passes(const schema::EdgeData& data, const ElementFilter& f) {
  if (f.conditions.empty() && !f.never) return !f.type || data.connection_type == *f.type;
  return pattern_matching::internal::edge_passes(data, f);
}

class ChainAggregator {
 public:
  ChainAggregator(const CypherExecutor& ex, const pattern_matching::Pattern& pattern)
      : ex_(ex), g_(ex.graph), slots_(ex.graph.node_slot_count()) {
    for (size_t i = 0; i < pattern.elements.size(); ++i) {
      if (i % 2 == 0) {
        nodes_.push_back(std::get_if<NodePattern>(&pattern.elements[i]));
      } else {
        edges_.push_back(std::get_if<EdgePattern>(&pattern.elements[i]));
      }
    }
  }

  bool prepare(const ast::Predicate* filter, std::span<const ast::ReturnItem> items);
  // The ORDER BY right after the projection: where it orders by every key column, the
  // groups may be formed in any order (checked on their values once formed).
  void note_order(std::span<const ast::OrderItem> order, size_t keep);
  // Takes the input rows when each binds the start node and nothing else the pattern or the
  // items read: the rows' matches are those of the start nodes, each as often as rows bind
  // it. False for any other rows.
  bool take_rows(const ResultSet& rs);
  util::Result<std::optional<ResultSet>> run();

 private:
  std::optional<size_t> node_at(std::string_view name) const;
  bool names_edge(std::string_view name) const;
  std::optional<size_t> one_edge(const std::vector<std::string>& names) const;
  // Whether aggregate `agg` is gathered from the start end (prefixes) toward the key.
  bool from_start(const AggPlan& agg) const {
    return agg.hop >= 0 ? static_cast<size_t>(agg.hop) < key_at_ : agg.at <= key_at_;
  }
  // The hop's tests for connection e: its type and map, then the WHERE conditions of its
  // connection variable (each connection tested once per run; one that fails marks
  // edge_failed_ and the rows decide).
  bool hop_ok(size_t hop, const schema::EdgeData& data, uint32_t e) const {
    return hop_passes(data, edge_filters_[hop]) &&
           (!edge_conditions_any_ || edge_conditions_[hop].empty() || edge_test(hop, e));
  }
  bool edge_test(size_t hop, uint32_t e) const;
  util::Result<Value> edge_value(const ast::Expression& arg, size_t hop, uint32_t e) const;
  // Compiles the argument of aggregate `agg` (read at a node when `node`) where it is of the
  // compiled forms; false where it is not (or a condition in it is not compiled).
  bool compile_program(AggPlan& agg, bool node) const;
  // The compiled argument's value at node `slot` or connection `e`; nothing where the
  // evaluation must decide.
  std::optional<Value> program_node_value(AggPlan& agg, uint32_t slot) const;
  std::optional<Value> program_edge_value(AggPlan& agg, uint32_t e) const;
  // Connection e's value for aggregate `agg` at hop `hop`: its stored property `name` (when
  // `stored`), else computed or evaluated into `held`; nullptr where it has none; `failed`
  // set where the rows must decide (chain_sweep.h, inline for the sweeps).
  const Value* edge_arg(AggPlan& agg, size_t hop, uint32_t e, bool stored,
                        const std::optional<interner::Symbol>& name, Value& held,
                        bool& failed) const;
  // The block's lane of the compiled argument at node `slot` (computing the block that
  // starts there where needed); nothing where the blocks are off or do not hold it.
  std::optional<NumericExpr::Lane> program_block_lane(AggPlan& agg, uint32_t slot) const;
  // The compiled argument's value at node `slot`, computed alone.
  std::optional<Value> program_node_eval(AggPlan& agg, uint32_t slot) const;
  // A count, sum or average of a compiled node argument gathered from the block's lanes.
  util::Result<bool> gather_program(size_t a, const std::vector<uint64_t>& side, Gathered& out);
  // A min or max of a compiled node argument from the block's lanes, where doubles order them.
  util::Result<bool> program_extremes(size_t a, const std::vector<uint64_t>& side, Gathered& out);
  // Computes the block of nodes from entry v on that take part at the aggregate's position.
  void program_node_block(AggPlan& agg, uint32_t v) const;
  util::Result<bool> gather_edge(size_t a, Gathered& out);
  // Without keys, a count, sum or average of a connection's value gathered into the key
  // position needs only its total over the matching connections: added straight into one
  // state per aggregate (totals_) during the hop's sweep, in slot order, without a vector
  // per node or a pass over the nodes (chain_edge_total.cpp). False where a value fails.
  bool totals_edge(size_t a) const;
  util::Result<bool> total_edge(size_t a);
  // Adds the totals into the one group (made where no key node made it).
  void add_totals();
  std::optional<size_t> one_position(const std::vector<std::string>& names) const;
  bool prepare_pattern();
  bool prepare_conditions(const ast::Predicate* filter);
  bool prepare_item(const ast::ReturnItem& item);
  bool impossible() const;
  util::Result<bool> make_masks();
  bool few_starts() const;
  static bool property_conditions(const ElementFilter& f);
  void mask_by_columns(const ElementFilter& f, std::vector<uint8_t>* pass,
                       std::vector<uint32_t>* list) const;
  util::Result<bool> mask_conditions(size_t i);
  // 1 when node `slot` meets position i's WHERE conditions, 0 when not, -1 where one fails
  // (the rows must decide).
  util::Result<int> conditions_hold(size_t i, uint32_t slot);
  // Makes the quick and compiled forms of position i's conditions, once.
  void compile_conditions(size_t i);
  // The sparse walk (chain_sparse_walk.cpp): true when the chain's nodes were gathered from
  // one end's few candidates, hop by hop, into a local numbering that the sweeps then use.
  util::Result<int> try_sparse();
  // The nodes of each position whose WHERE conditions are all compiled: its candidates that
  // pass them, tested over blocks (narrowed_).
  util::Status narrow();
  // Calls fn(slot) with each candidate of position `at` that passes its tests, in the
  // matcher's order: its narrowed list, the rows' bound starts or the element's candidates.
  template <typename Fn>
  void for_each_origin_node(size_t at, Fn fn);
  // (`anchored`: the budget that a position's narrowed list is measured by to be an anchor;
  // the walk's budget where nothing)
  util::Result<int> walk_from(size_t origin, uint64_t budget,
                              std::optional<uint64_t> anchored = std::nullopt);
  util::Result<int> walk_origin(size_t origin, uint64_t budget);
  util::Result<int> walk_hop(size_t near, size_t far, uint64_t& budget);
  template <bool kCounting>
  util::Result<int> walk_hop_as(size_t near, size_t far, uint64_t& budget);
  // The end of the chain whose nodes the walk need not number (kNoEnd: none): see
  // counted_end_.
  size_t countable_end() const;
  // key_order() where the walk counted the start end: the key nodes beside it, ranked by
  // the earliest start that reaches each.
  util::Result<std::vector<uint32_t>> order_by_counted_starts();
  util::Result<uint64_t> list_steps(size_t near, size_t far, uint64_t cap);
  util::Result<uint64_t> first_hop_cost(size_t origin, uint64_t cap);
  double step_cost(size_t hop) const;
  double reach_from(size_t at, uint64_t n) const;
  util::Result<int> reach(size_t at, uint32_t slot, uint32_t& local);
  uint32_t local_node(uint32_t slot);
  util::Result<std::vector<uint32_t>> sparse_starts();
  // The node a vector entry stands for: a slot, or a local number of the sparse walk.
  uint32_t slot_of(uint32_t v) const { return sparse_ ? local_slots_[v] : v; }
  // The entry of a node's slot, or kNone (sparse: a node the walk never reached).
  uint32_t entry_of(uint32_t slot) const;
  // A WHERE condition read straight from the store: a property of the node compared with a
  // constant, or tested for Null.
  struct Quick {
    enum class Kind : uint8_t { Compare, IsNull, IsNotNull };
    const ast::Expression* read = nullptr;
    Kind kind = Kind::Compare;
    ast::ComparisonOp op = ast::ComparisonOp::Equals;
    Value constant;
    bool read_left = true;       // the property stands left of the operator
    mutable NodeRead node_read;  // the property read from a node
    // Read from a connection: a stored property (not its type) and its interned name.
    bool edge_stored = false;
    std::optional<interner::Symbol> edge_name;
    bool holds(const Value& x) const;
  };
  std::optional<Quick> quick_condition(const ast::Predicate& c) const;
  template <typename Fn>
  util::Status sweep(size_t hop, bool forward, Fn fn) const;
  template <typename FnA, typename FnB>
  util::Status sweep_two(size_t hop_a, bool forward_a, FnA& fn_a, size_t hop_b, bool forward_b,
                         FnB& fn_b) const;
  util::Status list_all_hops() const;
  void keep_passing(size_t at, std::vector<uint64_t>& v);
  util::Status carry(size_t from_at, std::vector<Gathered>& gathered) const;
  util::Status count_prefixes_and_suffixes();
  // The counts of position `at` from the start end (from_start) or from the last end, as
  // doubles, where the exact counts saturated and sums need their size; nothing otherwise.
  const std::vector<double>* wide(size_t at, bool from_start) const;
  util::Status wide_counts(size_t at, bool from_start);
  util::Status check_counts() const;
  util::Status first_round(bool fwd, bool back);
  util::Result<Value> node_value(const ast::Expression& e, size_t at, uint32_t v);
  NodeRead make_read(const ast::Expression& e) const;
  util::Result<Value> read_node(NodeRead& r, size_t at, uint32_t slot);
  // A stored property's value at node `slot` (Null: absent).
  Value stored_value(NodeRead& r, uint32_t slot) const;
  // A stored property's value at node `slot` as a number (nothing: absent or no number).
  std::optional<double> number_of(NodeRead& r, uint32_t slot) const;
  // Whether node `slot` holds a stored property's value other than Null.
  bool present_of(NodeRead& r, uint32_t slot) const;
  // g_.locate(slot), kept for the slot asked last: the aggregates read at the key position
  // locate each key node once.
  [[gnu::always_inline]] const schema::NodeData::Locator* located(uint32_t slot) const {
    if (slot != located_slot_) {
      located_slot_ = slot;
      located_ = g_.locate(slot);
    }
    return located_;
  }
  mutable uint32_t located_slot_ = kNone;
  mutable const schema::NodeData::Locator* located_ = nullptr;
  bool counts_whole_type() const;
  util::Result<bool> read_values(size_t a, std::vector<Value>& values);
  util::Result<bool> gather(size_t a, Gathered& out);
  util::Result<bool> extreme_numbers(size_t a, const std::vector<uint64_t>& side, Gathered& out);
  util::Result<bool> extreme_texts(size_t a, const std::vector<uint64_t>& side, Gathered& out);
  util::Result<bool> gather_all(std::vector<Gathered>& gathered);
  util::Result<std::vector<uint32_t>> key_order();
  // key_order() of a sparse walk from its lists (nothing: the lists' walk must decide).
  util::Result<std::optional<std::vector<uint32_t>>> rank_by_lists(std::vector<uint32_t> order);
  uint32_t group_of(uint32_t key_node);
  // group_of for keys read as values: through the hash indexes.
  uint32_t group_by_value(uint32_t key_node);
  util::Status form_groups(const std::vector<uint32_t>& order,
                           const std::vector<Gathered>& gathered);
  bool keys_totally_ordered();
  void fill_keys(size_t g);
  void add_to(uint32_t group, uint32_t v, const std::vector<Gathered>& gathered);
  uint32_t new_group(uint32_t key_node);
  void clear_groups();
  size_t group_count() const { return group_nodes_.size(); }
  std::vector<uint8_t> groups_in_reach();
  ResultSet rows();
  ResultRow row_of(size_t g) const;
  static bool totally_ordered(std::span<const Value> values, size_t stride = 1);
  // better() for two texts: by their bytes, as compare_values orders texts.
  static bool text_better(bool min, const Value& a, const Value& b) {
    const int c = a.as_string().compare(b.as_string());
    return min ? c < 0 : c > 0;
  }
  bool better(RunningFn fn, const Value& a, const Value& b) const {
    const auto wanted =
        fn == RunningFn::Min ? std::partial_ordering::less : std::partial_ordering::greater;
    return filtering_methods::compare_values(a, b) == wanted;
  }
  // The matches through key node v (without the suffix counts at the key position: the
  // prefixes alone, nonzero where v may have matches).
  uint64_t matches_at_key(uint32_t v) const {
    if (!key_suffixes_) return prefixes_[key_at_][v];
    return saturating_mul(prefixes_[key_at_][v], suffixes_[key_at_][v]);
  }

  const CypherExecutor& ex_;
  const schema::DirGraph& g_;
  size_t slots_;  // the entries of each per-node vector: node slots, or the sparse walk's nodes
  std::vector<const NodePattern*> nodes_;
  std::vector<const EdgePattern*> edges_;
  std::vector<ElementFilter> node_filters_, edge_filters_;
  std::vector<std::vector<const ast::Predicate*>> conditions_;  // per node position
  // Per hop: the WHERE conditions that read its connection alone, those read straight from
  // the store, and each connection slot's verdict once tested (0 not yet, 1 passes, 2 not).
  std::vector<std::vector<const ast::Predicate*>> edge_conditions_;
  std::vector<std::vector<std::optional<Quick>>> edge_quick_;
  mutable std::vector<std::vector<uint8_t>> edge_verdicts_;
  mutable bool edge_failed_ = false;
  bool edge_conditions_any_ = false;
  // Per aggregate of a connection property: the interned name it reads (nothing: none has it).
  std::vector<std::optional<interner::Symbol>> edge_symbols_;
  bool need_ids_ = false;  // an aggregate reads connections: hop_ids_ lists them
  std::vector<const ast::Predicate*> constant_conditions_;
  std::vector<std::string> columns_;
  std::vector<KeyPlan> keys_;
  std::vector<AggPlan> aggs_;
  std::optional<size_t> key_at_opt_;
  size_t key_at_ = 0;
  std::vector<uint32_t> starts_;  // the start candidates in the matcher's order, each once
  // The start nodes the input rows bind, in row order (nothing: the start is free).
  std::optional<std::vector<uint32_t>> bound_starts_;
  std::vector<uint64_t> start_rows_;        // per node: the input rows that bind it
  std::vector<std::vector<uint8_t>> pass_;  // per position: the node passes its tests
  // Per hop: the ends of the connections that pass its tests, listed on the first pass over
  // the connection slots where they are at most an eighth of them (hop_listed_ 1), so that
  // later sweeps of the hop read the list instead of every slot.
  mutable std::vector<std::vector<stable_graph::Endpoints>> hop_lists_;
  mutable std::vector<uint8_t> hop_listed_;
  mutable std::vector<std::vector<uint32_t>> hop_ids_;  // the listed connections' slots
  mutable bool lists_made_ = false;
  mutable bool list_hops_ = true;  // the first pass over the slots lists the hops
  size_t slot_passes() const;
  std::vector<std::vector<uint64_t>> prefixes_;  // per position up to the key position
  std::vector<std::vector<uint64_t>> suffixes_;  // per position from the key position on
  bool key_suffixes_ = true;                     // the suffix counts at the key position are made
  bool saturated_ = false;                       // a count of either reached UINT64_MAX
  struct Wide {
    size_t at;
    bool from_start;
    std::vector<double> counts;
  };
  std::vector<Wide> wide_;
  std::vector<std::vector<Value>> values_;  // per aggregate: min and max read them here
  // Per aggregate: min and max of texts read them in their nodes' cells instead (empty: in
  // values_).
  std::vector<std::vector<const Value*>> cells_;
  const Value& extreme_value(size_t a, uint32_t v) const {
    return cells_[a].empty() ? values_[a][v] : *cells_[a][v];
  }
  // Per aggregate: its total is kept in totals_ instead of per key node (total_edge).
  std::vector<uint8_t> totalled_;
  std::vector<RunningAggregate> totals_;
  std::vector<uint32_t> group_at_;
  // The groups, flat: the first key node met, the key values (keys_.size() each) and the
  // aggregates' states (aggs_.size() each).
  std::vector<uint32_t> group_nodes_;
  std::vector<Value> group_keys_;
  std::vector<uint8_t> keys_pending_;  // per group: its key values are still to be read
  std::vector<RunningAggregate> group_accs_;
  // Per group and aggregate, while groups are formed: the node of the best number of a min or
  // max (kNone: none yet), settled into group_accs_ once they are formed.
  std::vector<uint32_t> group_best_;
  // Per group and aggregate, for a min or max read at the key position: the best number as a
  // double (beside its node in group_best_); per aggregate, the kind of number met (0: none
  // yet, 1: Float64, 2: Int64). A value doubles cannot order as the values do (another kind,
  // NaN, -0.0, an integer past 2^53) sets extreme_failed_: they are gathered over the values
  // then.
  std::vector<double> group_best_keys_;
  std::vector<uint8_t> extreme_kinds_;
  bool extreme_failed_ = false;
  bool extremes_by_values_ = false;  // min and max are gathered over the values
  util::Status group_all(const std::vector<Gathered>& gathered);
  void add_extreme(uint32_t group, size_t a, uint32_t v);
  // Whether min or max of aggregate a can be read at the key position: its nodes are of one
  // type whose column for the property holds doubles or int64s (or which lacks it).
  bool extreme_at_key(size_t a);
  util::SafeHashMap<KeyPart, uint32_t, PartHash, PartEq> one_index_;  // one key item
  util::SafeHashMap<int64_t, uint32_t> int_index_;  // one key item equal to an integer
  util::SafeHashMap<RowKey, uint32_t> index_;
  RowKey probe_;
  // One key of texts: the group of each short text met, in a small table indexed by the
  // text's words (a text met later in the same entry takes it over; made on first use), and
  // the groups of the few longer texts met first, found by comparing their bytes before
  // hashing them.
  struct TextMemo {
    ShortText text;
    uint32_t group = kNone;
  };
  // Up to 2^10 entries, fewer where the vectors have fewer entries than that (a small store
  // clears no more than it needs).
  static constexpr int kTextMemoBits = 10;
  int text_memo_bits_ = 0;
  std::vector<TextMemo> text_memo_;
  TextMemo& memo_of(const ShortText& text) {
    if (text_memo_.empty()) text_memo_.resize(size_t{1} << memo_bits());
    return text_memo_[text.mix() >> (64 - text_memo_bits_)];
  }
  // One key of numbers: the group of each number met, in a table like the texts' one, by the
  // number's kind and bits (NaN never enters: its groups are the hash index's to tell).
  struct NumberMemo {
    uint64_t bits = 0;
    Value::Kind kind = Value::Kind::Null;
    uint32_t group = kNone;
  };
  std::vector<NumberMemo> number_memo_;
  NumberMemo& number_memo_of(uint64_t bits) {
    if (number_memo_.empty()) number_memo_.resize(size_t{1} << memo_bits());
    return number_memo_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - memo_bits())];
  }
  int memo_bits() {
    if (text_memo_bits_ == 0) {
      text_memo_bits_ = 4;
      while (text_memo_bits_ < kTextMemoBits && (size_t{1} << text_memo_bits_) < slots_) {
        ++text_memo_bits_;
      }
    }
    return text_memo_bits_;
  }
  static constexpr size_t kTextGroups = 16;
  std::vector<std::pair<Value, uint32_t>> text_groups_;
  std::vector<Value> key_values_;
  // While groups are formed in another order than the rows': whether a key node joined a
  // group with key values not identical to the group's (2 beside 2.0), whose row must then
  // show the values of the node the rows meet first.
  bool note_mixed_keys_ = false;
  bool mixed_keys_ = false;
  bool own_groups_ = false;
  bool any_order_ = false;  // an ORDER BY of every key column follows
  std::span<const ast::OrderItem> order_;
  size_t keep_ = SIZE_MAX;  // the rows that ORDER BY hands on (SKIP + LIMIT)
  mutable ResultRow scratch_;
  // Per position: the WHERE conditions read straight from the store (made on first use),
  // compiled (null where not of the compiled forms) or else quick ones.
  std::vector<std::vector<std::optional<Quick>>> quick_;
  std::vector<std::vector<std::shared_ptr<SlotCondition>>> compiled_;
  // The sparse walk: the vectors' entries are the nodes it reached (local numbers), each
  // position's nodes listed in the order the walk reached them.
  bool sparse_ = false;
  bool walked_forward_ = false;  // the walk started at the first position
  // Per position: its candidates that pass its type, map and WHERE conditions, in the
  // matcher's order, where every condition of the position is compiled (nothing: not made).
  std::vector<std::optional<std::vector<uint32_t>>> narrowed_;
  // Per position during a walk: its nodes are all known (an anchor, or a position walked
  // into); a node not among them fails there.
  std::vector<uint8_t> closed_;
  uint64_t walk_work_ = 0;  // the steps of the walk under way
  std::vector<uint32_t> local_slots_;
  std::optional<util::NodeMarks> local_of_;  // per slot: its local number
  std::vector<std::vector<uint32_t>> reached_;
  util::SafeHashSet<uint32_t> hop_seen_;  // a hop without direction: its connections listed
  // An end of the chain that only its neighbour's counts read (no key, value or condition
  // of its own beyond the element's type, no starts bound by rows) is not numbered by the
  // walk: walking into it counts, per node beside it, the connections that pass the hop's
  // tests to nodes that pass the end's, which are then the counts from that end (the first
  // round's). For the start end, each node beside it also keeps the earliest start that
  // reaches it (its rank << 1, | 1 where met through the start's incoming list), which ranks
  // the key nodes there.
  static constexpr size_t kNoEnd = SIZE_MAX;
  size_t counted_end_ = kNoEnd;
  std::vector<uint64_t> end_counts_;  // per entry beside the counted end
  std::vector<uint64_t> end_first_;
  // Per aggregate of a stored property of the counted end's connections (a count, sum or
  // average): gathered by the walk per node beside the end, as gather_edge would.
  std::vector<Gathered> end_values_;
  // Whether aggregate `a` is one the walk into the counted end can gather (walked_value).
  bool walked_value(const AggPlan& a) const;
  // gather_edge() of such an aggregate: what the walk gathered, each connection weighed by
  // its one match at the counted end.
  [[gnu::noinline]] util::Result<bool> take_walked_value(size_t a, Gathered& out);
  // What a node at position `at` is expected to cost a walk over hop `hop` beside it: itself
  // and the connections of its lists in the hop's direction, averaged over a sample of the
  // position's own candidates (its narrowed list, the rows' starts or its type's list); the
  // store's average (step_cost) where no node is sampled or the rules are off.
  double hop_cost(size_t at, size_t hop) const;
  // Per position, toward the start end [0] and the last end [1]: hop_cost() once sampled
  // (< 0: not yet), and whether it came from a sample. Cleared where the narrowed lists are
  // made, which the samples are then taken from.
  mutable std::vector<std::array<double, 2>> hop_costs_;
  mutable std::vector<std::array<uint8_t, 2>> hop_sampled_;
};

}  // namespace mavel::cypher::executor::chain
