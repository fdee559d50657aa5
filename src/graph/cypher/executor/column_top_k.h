#pragma once
// The first rows of ORDER BY ... LIMIT over the nodes of one type, read from the columns.
//
// Where a MATCH is one node of a type, its WHERE a compiled slot condition of that node (or
// none), and every ORDER BY key a slot read of the node, the matches are the type's candidates
// that pass the condition, in candidate order (a map on the node that no index answers is read
// from its columns too: column_candidates). They are taken a block at a time: the condition
// narrows the block (SlotCondition::holds_many), the first key is read straight from its
// column (a typed column's raw numbers, else the stored value in place) and compared with the
// first key of the last row kept; only a node that ties with it or comes before it has all its
// keys read into values and goes into the heap of kept nodes. Ties go by the later keys, then
// by match order, as the stable sort of the rows has them.
//
// Where the rows kept are a large share of the nodes to read (an eighth or more), the heap
// gives way to a selection: every match's keys are kept, and once all are read the keep-th is
// selected (nth_element, ties by match order) and only the matches before it are sorted.
//
// A key of arithmetic over the node's reads (SlotRead::compile_computed) is computed for the
// whole block at once (SlotRead::read_computed_many); the first such key is then compared
// with the front's by its number where both are numbers of one kind. A key the evaluator must
// decide (two texts joined) sends the query down the rows.
//
// Every key of every match is still fed to TotalOrderCheck (the typed columns without making a
// value): keys that do not compare as a total order send the query down the rows, as the
// matcher's top-k does.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "absl/functional/function_ref.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/slot_read.h"

namespace mavel::cypher::executor {

struct ColumnTopK {
  enum class Outcome : uint8_t {
    NotApplicable,  // not a query of this kind: nothing was read
    Fallback,       // the keys are not a total order, or the kept nodes outgrow the memory
    Done,
  };
  Outcome outcome = Outcome::NotApplicable;
  // Done: the nodes kept, in order, and the number of matches whose keys were read.
  std::vector<uint32_t> nodes;
  uint64_t matches = 0;
};

// The first `keep` matches of `pattern` from `row` under `order`, whose keys are `keys` (one
// compiled read per ORDER BY item, computed ones too), with `filter` the MATCH's WHERE (null for
// none). Never applies in the reference mode. A cancelled query ends with the cancel error.
util::Result<ColumnTopK> column_top_k(const CypherExecutor& ex,
                                      const pattern_matching::Pattern& pattern,
                                      const ast::Predicate* filter, const ResultRow& row,
                                      std::span<const ast::OrderItem> order,
                                      std::span<const SlotRead> keys, size_t keep);

// The matches of `pattern`, one node of a type that no name of `row` binds, that pass `filter`
// (the MATCH's WHERE, null for none), compiled as a SlotCondition of the node: a block at a
// time in match order, f(nodes, n) for each block, false from f to stop. Nothing (and no
// call of f) where the pattern or the condition is not of that kind, and in the reference
// mode; else whether the walk ran to its end. A cancelled query ends with the cancel error.
util::Result<std::optional<bool>> for_each_node_block(
    const CypherExecutor& ex, const pattern_matching::Pattern& pattern,
    const ast::Predicate* filter, const ResultRow& row,
    absl::FunctionRef<bool(const uint32_t* nodes, size_t n)> f);

// The nodes of a node element with a type and a map that no index or lookup answers, as the
// matcher finds them (in type-list order), with each condition of the map read from its column
// in the type's table instead of from each node's properties; nothing where the element is not
// such an element, and in the reference mode.
std::optional<std::vector<uint32_t>> column_candidates(const schema::DirGraph& graph,
                                                       const pattern_matching::NodePattern& node,
                                                       const Params& params);

}  // namespace mavel::cypher::executor
