#pragma once
// The physical plan of a clause list: the steps the executor runs, each covering one or more
// clauses and naming its operator. A step is chosen by the first plan rule (plan_rules.cpp)
// that takes the clause it starts at, looking at that clause and the one right after it (a
// WHERE right after a MATCH always goes with the MATCH); a clause no rule takes runs as a
// plain step of its own. Every choice gives the answers, the row order and the errors of
// running the clauses one after the other.
//
// Numbers a step reads without running their clause (the SKIP and LIMIT after an ordered
// projection or a LIMIT a MATCH stops at) are read when the step runs: reading them can
// fail, and the clause itself then reports that. A step whose run finds that its operator
// does not apply declines, leaving the rows alone; the executor then asks for the step at
// the same clause again with that rule left out (next_step's `skipped`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "graph/cypher/ast/ast.h"
#include "util/result.h"

namespace mavel::cypher::executor {

struct CypherExecutor;

enum class Operator : uint8_t {
  Match,          // MATCH [WHERE]; the consumer says what takes its matches
  OptionalMatch,  // OPTIONAL MATCH
  FusedCount,     // OPTIONAL MATCH counted per row (the planner's fused clause)
  Filter,         // WHERE
  Project,        // RETURN or WITH without aggregates or DISTINCT
  Aggregate,      // RETURN or WITH with aggregates
  Distinct,       // RETURN DISTINCT or WITH DISTINCT without aggregates
  TopK,           // RETURN or WITH then ORDER BY, only the first rows made
  Sort,           // ORDER BY
  Skip,
  Limit,
  Unwind,
  Union,
  Create,
  Set,
  Delete,
  Remove,
  Merge,
};

// What takes the matches of a Match step.
enum class Consumer : uint8_t {
  Rows,            // the rows are made
  CountRows,       // a RETURN or WITH counting every match: matches counted, not made
  GroupAsMade,     // a grouping of running aggregates: grouped as matches are made
  ChainAggregate,  // such a grouping over a chain of plain hops: aggregated per node
  GroupHeld,       // any grouping of one-argument aggregates, values held per group
  Distinct,        // RETURN or WITH DISTINCT: only rows not met before are kept
  TopK,            // a projection ordered by ORDER BY of which only the first rows are read
  StopAtLimit,     // a plain projection then [SKIP and] LIMIT: matching stops at the last row
  ListedNodes,     // SET, REMOVE and DELETE clauses to the end read the matched nodes in a list
  ProjectAsMade,   // a plain RETURN or WITH [WHERE]: each match makes its output row alone
};

inline constexpr size_t kNoClause = SIZE_MAX;

struct Step {
  Operator op = Operator::Match;
  Consumer consumer = Consumer::Rows;  // Match steps only
  size_t first = 0;                    // the clauses run: [first, first + count)
  size_t count = 1;
  // The clauses after the step whose numbers bound the rows it keeps, read but not run
  // (kNoClause when absent): the ORDER BY and the SKIP and LIMIT after it.
  size_t order_at = kNoClause;
  size_t skip_at = kNoClause;
  size_t limit_at = kNoClause;
  int rule = -1;  // the rule that chose the step (an index of plan_rule_name), -1 for plain
};

// The names of the plan rules, in the order they are tried.
std::span<const std::string_view> plan_rule_names();
// The index of the rule named `name`, or nothing.
std::optional<int> plan_rule_index(std::string_view name);
// The name of the rule of a step, "plain" for a step no rule chose.
std::string_view plan_rule_name(int rule);

// The step that runs the clauses from clauses[i] on. `writing`: the clause list is the top
// level of a query that writes (its clauses run in the writing executor, which takes fewer
// rules). `skipped`: the rules (bit 1 << index) that declined at this clause at run time.
// Rules switched off (reference mode, rules_off) are not tried.
Step next_step(std::span<const ast::Clause> clauses, size_t i, bool writing, uint32_t skipped = 0);

// The plain step at clauses[i]: a MATCH with the WHERE right after it making its rows, or the
// one clause.
Step plain_step(std::span<const ast::Clause> clauses, size_t i);

// The count of a SKIP or LIMIT: its expression, read without a row, must give a non-negative
// integer; otherwise the error `message`, or the evaluation's own error.
util::Result<size_t> skip_limit_count(const CypherExecutor& ex, const ast::Expression& e,
                                      const char* message);

// True when every item counts every match of the clause: count(*), or count without DISTINCT
// of a node or connection one of its patterns names.
bool counts_every_match(std::span<const ast::ReturnItem> items, const ast::MatchClause& m);

// SKIP + LIMIT of the clauses a step reads (skip_at, limit_at), as the SKIP and LIMIT clauses
// read them; nothing when a count would fail there (the clause then reports it) or the sum
// does not fit.
std::optional<size_t> rows_kept(const CypherExecutor& ex, std::span<const ast::Clause> clauses,
                                const Step& step);

// The plan of a query and of each query of its UNION chain, one line per step: the
// operator (with its consumer), the clauses it covers, the clauses after them whose counts
// it reads, and the rule that chose it; the steps
// of the query after a UNION follow the UNION's own step.
std::string physical_plan_text(const ast::CypherQuery& query);

}  // namespace mavel::cypher::executor
