#pragma once
// calculate and count over one level of a selection.
//
// The compute step evaluates an equation-language expression per node (NodeResults, over
// whole columns where that gives the same answer: columns.h), per parent group
// (expressions with an aggregate) or per parent over the connections to its children (one
// StatResult per group); failures of single nodes or groups are results with an error,
// never a failed call. The store step hands the results to the one store-back routine,
// maintain_graph::update_node_properties: per-node results as they are, without pairing,
// and, where no entry reads the stored name, made a stretch of entries at a time while
// they are written, so each node is read once and no result per entry is kept. Results
// the column evaluator gives go as plain numbers (no Value each), which the store writes
// into a typed column by row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datatypes/values/values.h"
#include "graph/equation_parser/equation_parser.h"
#include "graph/reporting/reporting.h"
#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::calculations {

using values::Value;

// One result of a calculation or a count per parent group.
struct StatResult {
  std::optional<std::string> label;  // the dict key: a String title
  std::optional<std::string> error;  // present: this group failed
  Value value;                       // Null whenever error is present
  std::optional<uint32_t> parent_idx;
  // The parent was removed after its group was made: nothing is stored on
  // whatever node its slot holds now.
  bool parent_removed = false;
};

// The results of a level evaluated over whole columns, kept as numbers: one per entry,
// every entry holding one (the evaluation qualifies only where no node gives Null or
// fails). All Float64 (floats) or all Int64 (ints); the other array is left empty.
struct TypedResults {
  bool is_int = false;
  std::vector<double> floats;
  std::vector<int64_t> ints;
};

// The results of an expression without aggregate: one per entry of the level, in the
// level's order. A million nodes give a million results, so they are kept as columns: the
// entry's node and its value (Null where it failed), with the rare failures apart. A
// result's label is its node's String title, read from the graph where it is needed.
struct NodeResults {
  struct Failure {
    size_t position;    // into nodes and values
    std::string error;  // "Node not found", or the evaluator's text
  };
  std::vector<uint32_t> nodes;
  std::vector<Value> values;
  std::vector<Failure> failures;  // ascending positions
  // Set where the level was evaluated over columns: the values are `numbers`, and
  // `values` and `failures` stay empty.
  bool typed = false;
  TypedResults numbers;
};

// What the compute step found, before anything is stored.
struct Computed {
  // Results per group (aggregates, connections); empty when by_node.
  std::vector<StatResult> results;
  bool by_node = false;
  NodeResults node_results;  // by_node only
  bool is_aggregation = false;
  size_t level_index = 0;
  size_t level_size = 0;            // entries over all groups, as stored
  std::vector<std::string> errors;  // "{Node '..': }Evaluation error: {}" texts
};

// True when an aggregate occurs anywhere in the tree.
bool has_aggregation(const equation_parser::Expr& expr);

// Checks, parses and evaluates `expression` over level `level_index` (the last when
// absent). Gives the pipeline's error texts for a call that cannot run.
util::Result<Computed> compute_equation(const schema::DirGraph& graph,
                                        const schema::CurrentSelection& selection,
                                        std::string_view expression,
                                        std::optional<size_t> level_index,
                                        bool aggregate_connections);

// The whole stored calculation: compute, then write the results under `store_as` through
// maintain_graph::update_node_properties. `graph` must be the caller's private store. A
// cancelled call evaluated per node in stretches keeps the stretches already written, as a
// cancelled write does.
util::Result<reporting::CalculationOperationReport> store_equation(
    schema::DirGraph& graph, const schema::CurrentSelection& selection, std::string_view expression,
    std::optional<size_t> level_index, std::string_view store_as, bool aggregate_connections);

// Writes counts under `store_as`: the level size on every live node of the level, or (grouped)
// each group's size on its live parent.
util::Result<reporting::CalculationOperationReport> store_count_results(
    schema::DirGraph& graph, const schema::CurrentSelection& selection,
    std::optional<size_t> level_index, bool group_by_parent, std::string_view store_as);

// One result per parent group of the level: the number of entries in the group.
std::vector<StatResult> count_nodes_by_parent(const schema::DirGraph& graph,
                                              const schema::CurrentSelection& selection,
                                              std::optional<size_t> level_index);

}  // namespace mavel::calculations
