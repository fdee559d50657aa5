#pragma once
// An expression without aggregate evaluated over a whole level at once: each name is read
// into an array, then each operator runs over arrays. Taken only where the answer is the
// per-node evaluator's, bit for bit: every name reads an Int64 on every node, or a Float64
// (a number text read as a number) on every node, and no divisor is zero. Int64 with Int64
// wraps as the evaluator does; anything with a Float64 (constants are Float64) is computed
// in doubles, one operator at a time in the tree's order. Everything else (missing values,
// Null, mixed kinds, other texts, UniqueIds, a zero divisor) goes node by node.

#include <cstdint>
#include <span>
#include <vector>

#include "graph/calculations/calculations.h"
#include "graph/equation_parser/equation_parser.h"
#include "graph/schema/schema.h"

namespace mavel::calculations {

// Sets out.values (one per entry of `nodes`) and gives true when the level qualifies; gives
// false, with out.values left empty, when the per-node evaluator must run. A requested
// cancellation also gives false (the caller checks for it).
bool evaluate_columns(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
                      const equation_parser::Expr& expr, NodeResults& out);

// As evaluate_columns(), setting `out` in place of one Value per entry.
bool evaluate_columns_typed(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
                            const equation_parser::Expr& expr, TypedResults& out);

}  // namespace mavel::calculations
