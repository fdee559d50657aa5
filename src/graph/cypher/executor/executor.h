#pragma once
// The read executor of Cypher: runs a parsed and planned query (graph/cypher/ast) as a
// pipeline of clauses over binding rows (graph/cypher/result) and produces a CypherResult.
//
// Stages: execute() starts from one empty row and hands the whole ResultSet from clause to
// clause (execute_single_clause); MATCH uses the pattern matcher, WHERE the predicate
// evaluator with an index pre-filter, RETURN and WITH the projection and aggregation;
// finalize_result() turns the last ResultSet into value rows.
//
// Evaluation never fails for absent data: an unbound name, a missing property, a vacant node
// slot, a wrong operand kind, a division by zero or an index out of range gives Null. Errors
// (missing parameters, unknown functions, bad SKIP/LIMIT values, matcher errors) end the
// query with their text. Long AND/OR and arithmetic chains are walked iteratively; nesting
// depth is bounded by the parser.
//
// The executor only reads the store; mutation clauses are refused here.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "datatypes/values/values.h"
#include "graph/cypher/ast/ast.h"
#include "graph/cypher/executor/physical_plan.h"
#include "graph/cypher/planner/planner.h"
#include "graph/cypher/result/result.h"
#include "graph/io_operations/memory.h"
#include "graph/pattern_matching/matcher.h"
#include "graph/schema/schema.h"
#include "util/cancel.h"
#include "util/result.h"
#include "util/text_scan.h"

namespace mavel::filtering_methods {
class ValueSet;
}  // namespace mavel::filtering_methods

namespace re2 {
class RE2;
}

namespace mavel::cypher::executor {

class MatchReads;

using result::CypherResult;
using result::EdgeBinding;
using result::PathBinding;
using result::ResultRow;
using result::ResultSet;
using values::Value;
using Params = planner::Params;

inline constexpr const char* kReadOnlyMutation =
    "Mutation clauses cannot be executed in read-only mode";

// A WHERE equality that a property index may answer: variable.property = literal.
struct IndexableCondition {
  std::string variable;
  std::string property;
  Value value;
};

// Compiled =~ patterns of one query, keyed by pattern text (nullptr: does not compile).
class RegexCache {
 public:
  RegexCache();
  ~RegexCache();
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;
  // The compiled pattern, or nullptr when it does not compile.
  const re2::RE2* get(std::string_view pattern);

 private:
  absl::flat_hash_map<std::string, std::unique_ptr<re2::RE2>> compiled_;
};

// The read-only execution context of one query: the store, the parameters and the query's
// regex cache. Holds no rows; everything a clause needs travels in its ResultSet.
struct CypherExecutor {
  const schema::DirGraph& graph;
  const Params& params;
  mutable RegexCache regex_cache;
  // The lists of IN whose items are all constants, held as sets (predicates.cpp), made at the
  // first row that tests them; a null entry marks a list that is not constant.
  mutable absl::flat_hash_map<const ast::pred::In*,
                              std::shared_ptr<const filtering_methods::ValueSet>>
      in_sets;
  // Rewritten copies of clause lists run by run_clause_list, kept while the executor lives.
  mutable std::vector<std::unique_ptr<std::vector<ast::Clause>>> chained_clauses;
  // The memory figure growing rows are checked against; UINT64_MAX reads what the process
  // can get (tests set a small one).
  uint64_t memory_figure = UINT64_MAX;
  // Steps of every pattern search of the query, counted over the whole query.
  mutable uint64_t pattern_steps = 0;
  // Operator trees of + - * / being evaluated by recursion (expressions.cpp): past a few
  // levels the rest of a tree is walked with explicit stacks, so that deep nesting fits a
  // small thread stack.
  mutable int arithmetic_depth = 0;
  // Polls for a request to stop (util/cancel.h): every evaluation ticks it, and so does every
  // loop over rows that evaluates nothing. A cancelled query ends with util::cancelled_error.
  mutable util::CancelPoll cancel;
  // Set while a mutation clause writes one row (RowWrites): evaluations then do not stop for
  // a request, so the row is written whole and the clause stops before the next one.
  mutable bool writing_row = false;
  // Set for a query that writes: its connection bindings keep a copy of the connection's
  // properties (result::EdgeBinding), so a connection it removes still reads as it was.
  bool copy_edge_properties = false;
  // The matcher of each EXISTS pattern, made at its first test and kept for the query
  // (has_compatible_match); keyed by the pattern, which the query owns.
  mutable absl::flat_hash_map<const void*, std::shared_ptr<void>> exists_runners;
  // The one-hop EXISTS patterns answered from a set of near nodes (semi_join.h), keyed by the
  // pattern; dropped at the end of each step of the query (drop_exists_sets).
  mutable absl::flat_hash_map<const void*, std::shared_ptr<void>> exists_sets;
  void drop_exists_sets() const {
    if (!exists_sets.empty()) exists_sets.clear();
  }
  // Set while an expression is evaluated over a match that is not merged into the row: the
  // property reads of the match it holds are read from the match's slots (slot_read.h).
  mutable const MatchReads* match_reads = nullptr;

  CypherExecutor(const schema::DirGraph& g, const Params& p) : graph(g), params(p) {}

  // --- pipeline (pipeline.cpp)
  util::Result<CypherResult> execute(const ast::CypherQuery& query) const;
  // The rows and columns after the last clause, not yet finalized.
  util::Result<ResultSet> run_clauses(const ast::CypherQuery& query) const;
  util::Result<ResultSet> run_clause_list(std::span<const ast::Clause> clauses) const;
  util::Result<ResultSet> execute_single_clause(const ast::Clause& clause, ResultSet rs) const;
  // Runs a Match step of the plan (physical_plan.h, match_fusion.cpp): the MATCH, the WHERE
  // right after it and what its consumer takes in. False when the consumer declines (the
  // rows are then unchanged).
  util::Result<bool> run_match_step(std::span<const ast::Clause> clauses, const Step& step,
                                    ResultSet& rs) const;
  static CypherResult finalize_result(const schema::DirGraph& graph, ResultSet rs);

  // --- MATCH and OPTIONAL MATCH (match.cpp, shortest_path.cpp)
  // `filter`: a WHERE directly after the MATCH, applied as rows are made (same rows as
  // running the two clauses one after the other, without storing the rejected ones).
  // `row_limit`: only the first rows are wanted (a LIMIT ahead); matching stops there.
  // Rows that outgrow the memory there is end the query with a MemoryError.
  util::Result<ResultSet> execute_match(const ast::MatchClause& clause, ResultSet rs,
                                        const ast::Predicate* filter = nullptr,
                                        size_t row_limit = SIZE_MAX) const;
  util::Result<ResultSet> execute_optional_match(const ast::MatchClause& clause,
                                                 ResultSet rs) const;
  // The number of rows a one-pattern MATCH (without shortestPath), followed by `filter`
  // when given, would make from `rs`, without making them.
  util::Result<uint64_t> count_match_rows(const ast::MatchClause& clause, const ResultSet& rs,
                                          const ast::Predicate* filter) const;
  // count_match_rows for a MATCH of several patterns (without shortestPath): the patterns are
  // joined depth first, one row per pattern at a time, and the last one's matches only counted.
  util::Result<uint64_t> count_join_rows(const ast::MatchClause& clause, const ResultSet& rs,
                                         const ast::Predicate* filter) const;
  // The one row of a RETURN or WITH of `items`, each a count of the matches (count(*), or
  // count of the node without DISTINCT), after a MATCH of one node element followed by `filter`
  // from the one row of `rs`, where the node's compiled conditions count its matches without
  // making them (PatternRunner::count_alone). Nothing for any other shape.
  util::Result<std::optional<ResultSet>> count_one_node(
      const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter,
      std::span<const ast::ReturnItem> items) const;
  // The nodes a one-pattern MATCH of a single node with a variable (no path variable), followed
  // by `filter` when given, binds from the one row of `rs`, in the order its rows would come,
  // without making the rows. Nothing when the clause or `rs` has another shape.
  util::Result<std::optional<std::vector<uint32_t>>> match_node_list(
      const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter) const;
  // The rows of a RETURN or WITH of `items` after a chain MATCH at the start of a query that
  // the plan runs as a ChainAggregate step (keys of one node, count, sum, avg, min and max of one
  // node's value each), aggregated without making the matches (chain_aggregate.cpp). Nothing
  // where the conditions, the items or the values do not allow it (the matches are then
  // grouped as made). `order`: the items of an ORDER BY right after the projection, if any;
  // `keep`: how many of its first rows are read (SKIP + LIMIT), SIZE_MAX for all.
  util::Result<std::optional<ResultSet>> aggregate_chain(const ast::MatchClause& clause,
                                                         const ResultSet& rs,
                                                         const ast::Predicate* filter,
                                                         std::span<const ast::ReturnItem> items,
                                                         std::span<const ast::OrderItem> order,
                                                         size_t keep) const;
  // MATCH p = shortestPath((a)-[:R*..n]->(b)) for each input row: one typed, direction-aware,
  // bounded breadth-first search per source; ends already bound in the row are honoured.
  // `optional` keeps a row that finds no path, unchanged.
  util::Result<ResultSet> execute_shortest_path(const ast::MatchClause& clause, ResultSet rs,
                                                bool optional) const;
  // True when `pattern` has a match compatible with `row` (EXISTS); stops at the first.
  util::Result<bool> has_compatible_match(const pattern_matching::Pattern& pattern,
                                          const ResultRow& row) const;

  // --- WHERE (where.cpp)
  util::Result<ResultSet> execute_where(const ast::Predicate& predicate, ResultSet rs) const;
  static void collect_indexable(const ast::Predicate& predicate,
                                std::vector<IndexableCondition>& out);

  // --- fused OPTIONAL MATCH counting (fused_count.cpp)
  util::Result<ResultSet> execute_fused(const ast::clause::FusedOptionalMatchAggregate& clause,
                                        ResultSet rs) const;
  util::Result<uint64_t> count_pattern(const pattern_matching::Pattern& pattern,
                                       const ResultRow& row) const;

  // --- RETURN and WITH (projection.cpp, aggregation.cpp)
  util::Result<ResultSet> execute_return(std::span<const ast::ReturnItem> items, bool distinct,
                                         ResultSet rs) const;
  // WITH of items that do not aggregate, without DISTINCT, followed by its WHERE: each row is
  // projected and tested at once, and a row that fails is dropped as it comes instead of
  // being kept for a second pass. Nothing when the WHERE holds an equality that WHERE's
  // pre-filter would take (that pre-filter spares the other rows the test).
  static bool filters_while_projecting(const ast::WithClause& with);
  util::Result<ResultSet> project_and_filter(std::span<const ast::ReturnItem> items,
                                             const ast::Predicate& where, ResultSet rs) const;
  // MATCH [WHERE] followed by a RETURN or WITH grouping by key items (or into one group)
  // with only count, sum, avg, min and max aggregates of one argument without DISTINCT (a
  // GroupAsMade step): each match is grouped as it is made, without rows.
  // `order`: the ORDER BY right after the projection and how many of its first rows are read
  // (SKIP + LIMIT); groups that cannot be among them may then be left out.
  struct KeptOrder {
    std::span<const ast::OrderItem> items;
    size_t keep = 0;
    // Of the rows kept, how many the SKIP after the ORDER BY drops (never read after it).
    size_t skip = 0;
  };
  util::Result<ResultSet> match_and_count_groups(const ast::MatchClause& clause, ResultSet rs,
                                                 const ast::Predicate* filter,
                                                 std::span<const ast::ReturnItem> items,
                                                 bool distinct,
                                                 std::optional<KeptOrder> order) const;
  // The same for any aggregates of one argument (count(DISTINCT x), collect, std, sum and avg
  // of DISTINCT values too) after a one-pattern MATCH [WHERE], their values held per group.
  // Nothing where the items or the pattern do not allow it, or where the values held outgrow
  // the memory there is (the caller then runs the clauses one after the other).
  util::Result<std::optional<ResultSet>> match_and_group(
      const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter,
      std::span<const ast::ReturnItem> items, bool distinct, std::optional<KeptOrder> order) const;
  // A RETURN or WITH of `items` (without DISTINCT or WHERE) followed by an ORDER BY of which
  // only the first `order.keep` rows are read: the ORDER BY keys are read for every row, and
  // the items the ORDER BY does not read are evaluated only for the rows kept. The rows come
  // in the ORDER BY's order, at most `order.keep` of them.
  util::Result<ResultSet> project_first_rows(std::span<const ast::ReturnItem> items,
                                             const KeptOrder& order, ResultSet rs) const;
  // The same after a one-pattern MATCH [WHERE], streamed: each match is projected as far as
  // the ORDER BY needs and kept only while it is among the best `order.keep`. Nothing where
  // it does not apply or where keys or errors ask for the rows to be made (the caller then
  // runs the clauses one after the other).
  util::Result<std::optional<ResultSet>> match_first_rows(const ast::MatchClause& clause,
                                                          const ResultSet& rs,
                                                          const ast::Predicate* filter,
                                                          std::span<const ast::ReturnItem> items,
                                                          const KeptOrder& order) const;
  // A one-pattern MATCH [WHERE] followed by a RETURN or WITH DISTINCT of `items` (none
  // aggregating), streamed: each match is projected into one reused row, and only a row whose
  // values were not met before is kept. Nothing where it does not apply or where an error asks
  // for the rows to be made (the caller then runs the clauses one after the other).
  util::Result<std::optional<ResultSet>> match_distinct_rows(
      const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter,
      std::span<const ast::ReturnItem> items) const;
  // A one-pattern MATCH [WHERE] followed by a RETURN or WITH of `items` (none aggregating,
  // without DISTINCT) and the WITH's `where`, streamed: each match makes only its output row,
  // in match order, its items read straight from the match where they can be (slot_read.h).
  // The row holds the projected values and the bindings of the variable items; a WITH's row
  // also holds the input row and the match's names in `kept` (all of them when `kept` is
  // null), which later clauses may read. Nothing where it does not apply or where an item,
  // a condition or the memory asks for the rows to be made (the caller then runs the clauses
  // one after the other, which end the same way).
  util::Result<std::optional<ResultSet>> match_project_rows(
      const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter,
      std::span<const ast::ReturnItem> items, const ast::Predicate* where, bool keep_input,
      const std::vector<std::string>* kept) const;
  util::Result<Value> evaluate_aggregate_with_rows(const ast::Expression& expression,
                                                   std::span<const ResultRow* const> rows) const;
  util::Result<std::vector<double>> collect_numeric_values(const ast::Expression& expression,
                                                           std::span<const ResultRow* const> rows,
                                                           bool distinct) const;

  // --- evaluation (expressions.cpp, predicates.cpp, functions.cpp)
  util::Result<Value> evaluate_expression(const ast::Expression& expression,
                                          const ResultRow& row) const;
  util::Result<bool> evaluate_predicate(const ast::Predicate& predicate,
                                        const ResultRow& row) const;
  util::Result<Value> evaluate_scalar_function(const ast::expr::FunctionCall& call,
                                               const ResultRow& row) const;

  // The live node bound to `name` in `row`, or nullptr.
  const schema::NodeData* bound_node(const ResultRow& row, std::string_view name) const;
};

// A node's field or property by Cypher name: id; name and title read the title; type,
// label and node_type the node type; anything else the property (Null when absent).
Value resolve_node_property(const schema::DirGraph& graph, const schema::NodeData& node,
                            std::string_view name);
// The value of a node variable: its title.
Value node_to_map_value(const schema::NodeData& node);
// Quotient of two numbers as Float64; Null for a zero divisor or a non-number.
Value arithmetic_div(const Value& left, const Value& right);
// Negation: Float64 flips its sign, Int64 wraps, anything else gives Null.
Value arithmetic_negate(const Value& value);

// Appends `row` to `rows` after counting it, and the larger block the list moves into when
// it is full, against `budget` (adding the bytes to `*counted` when given); "Cypher rows need
// more than ..." and nothing appended when they no longer fit.
util::Status push_counted(std::vector<ResultRow>& rows, ResultRow row,
                          io_operations::GrowthBudget& budget, uint64_t* counted = nullptr);

// Whether the values of one ORDER BY column, fed one by one, compare as a strict weak order,
// so that the first rows of a stable sort can be picked without sorting the rest: Nulls with
// values of one kind (no NaN), or integers and floats where every integer is exact as a float.
class TotalOrderCheck {
 public:
  // False from the first value that breaks the order on.
  bool add(const Value& v);

 private:
  std::optional<Value::Kind> kind_;
  bool ints_ = false, floats_ = false, inexact_int_ = false, broken_ = false;
};
// True when every column of `keys` (row after row, `columns` each) passes TotalOrderCheck.
bool keys_totally_ordered(std::span<const Value> keys, size_t columns);
// -1, 0 or 1 as the row with keys `a` comes before, ties with or comes after the one with
// keys `b` under the ORDER BY items (one key per item).
int compare_order_keys(std::span<const ast::OrderItem> items, const Value* a, const Value* b);
// The positions of `n` rows (keys row after row, one per item) in the stable order of the
// items; with `keep`, only the first `keep` of them.
std::vector<uint32_t> ordered_positions(const CypherExecutor& ex,
                                        std::span<const ast::OrderItem> items,
                                        std::span<const Value> keys, size_t n,
                                        std::optional<size_t> keep);

// The column name of an item written without AS.
std::string expression_to_string(const ast::Expression& expression);

// The one row a RETURN or WITH of counts of every match (`items`) gives for `n` matches.
ResultSet counted_rows(std::span<const ast::ReturnItem> items, uint64_t n);

// True when `name` (as written) is one of the scalar functions (not an aggregate).
bool is_scalar_function_name(std::string_view name);
using text_scan::ascii_iequals;
// Unicode case mapping of a UTF-8 text.
using values::unicode_lower;
using values::unicode_upper;

}  // namespace mavel::cypher::executor
