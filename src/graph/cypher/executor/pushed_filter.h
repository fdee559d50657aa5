#pragma once
// A WHERE right after a MATCH, taken apart so that each of its conditions is tested as soon as
// the names it reads are bound, instead of on every complete row.
//
// The WHERE's conjuncts (the leaves of its top-level AND tree, in written order) are sorted
// into four places:
// - before: conditions that read no name the clause binds (only the input row, parameters
//   and literals) are tested once per input row, before the matcher runs for it;
// - per pattern: a condition whose names the clause binds is tested by the walk of the pattern
//   that binds the last of them, at the element where the walk places it (an ElementCheck of
//   the matcher), so a partial match that fails it is not extended;
// - seeks: an equality between a node's id, title or property and a value of the input row
//   (`p.id = i`, `p.name = r[0]`, with i and r bound before the MATCH) also becomes a condition
//   of that node element, set per input row, so that the matcher finds the node through the id
//   index, the title lookup or a property index instead of scanning its type;
// - the rest: tested on each complete row, in written order.
// Moving a condition never changes an answer, and never the order of the rows: a condition is
// true or false of a partial match exactly as of every row that extends it, and the matcher
// reports the rows that pass in the order it would have. Only conditions whose evaluation
// cannot fail move (property reads, names, literals, parameters, comparisons, text tests, IN,
// IS NULL, AND, OR, NOT, - * / and negation, id() and type(), the conversions of values,
// which give null for a value they do not take, coalesce() and size(), EXISTS of plain hops),
// and only those written before the first condition that could fail: a failing condition is
// still met on exactly the rows where the WHERE would have met it. Conditions on a path, a
// variable-length connection or a name bound twice as a connection stay on the complete rows.
//
// A condition, moved or not, that reads one node alone keeps its verdict per node once it has
// been tested often (NodeVerdicts), so a node the walk meets many times is decided once.
//
// In the reference mode (row_path_only) nothing moves and no verdict is kept.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/cypher/executor/executor.h"

namespace mavel::cypher::executor {

// A clause name a pushed condition reads, bound by its pattern: its first and last written
// position there (a walk from the last end binds it at the last), node or connection.
struct PushedName {
  std::string name;
  uint32_t first = 0;
  uint32_t last = 0;
  bool node = true;
};

// The verdicts of one condition that reads nothing but one node the clause binds (its
// properties, id, title, type; literals, parameters and scalar functions of those): it
// answers the same for a node every time the clause's run meets it, so its verdict is kept
// per node slot once the condition has been tested often enough for the keeping to pay. An
// error is never kept: the node that fails is evaluated again each time it is met. The
// verdicts live as long as the plan of the clause (one run, during which the store does not
// change).
struct NodeVerdicts {
  std::string name;  // the node; empty: the condition is evaluated every time
  std::string type;  // the node's type written in the pattern; empty: any
  uint64_t tests = 0;
  uint64_t due = 0;      // the tests after which the verdicts are kept; 0: not yet set
  bool refused = false;  // the verdicts did not fit the growth budget
  // Per node slot once kept: 0 not yet decided, kPass or kFail.
  std::vector<uint8_t> verdicts;
  static constexpr uint8_t kPass = 1, kFail = 2;

  // The condition `p` over `row`, from the verdict kept for the node when there is one.
  util::Result<bool> test(const CypherExecutor& ex, const ast::Predicate& p, const ResultRow& row);
};

struct PushedConjunct {
  const ast::Predicate* predicate = nullptr;
  std::vector<PushedName> names;
  mutable NodeVerdicts kept;

  // The condition over `row`, which binds its names.
  util::Result<bool> test(const CypherExecutor& ex, const ResultRow& row) const {
    return kept.test(ex, *predicate, row);
  }
};

// An equality of node `variable`'s `key` with `value`, an expression of the input row.
struct Seek {
  std::string variable;
  std::string key;
  const ast::Expression* value = nullptr;
};

// The conditions a WHERE leaves for the complete rows: the whole predicate, or a list of
// conjuncts tested in written order.
struct RowFilter {
  const ast::Predicate* whole = nullptr;
  std::vector<const ast::Predicate*> parts;
  // Per condition (the whole, or each part in order), when not empty.
  mutable std::vector<NodeVerdicts> kept;

  bool empty() const { return whole == nullptr && parts.empty(); }
  util::Result<bool> holds(const CypherExecutor& ex, const ResultRow& row) const;
};

class FilterPlan {
 public:
  // Nothing moves when `filter` is null, for a shortestPath clause, or in the reference mode.
  FilterPlan(const ast::MatchClause& clause, const ast::Predicate* filter);

  const RowFilter& rest() const { return rest_; }
  const std::vector<const ast::Predicate*>& before() const { return before_; }
  const std::vector<PushedConjunct>& pushed(size_t pattern) const;
  const std::vector<Seek>& seeks(size_t pattern) const;

 private:
  RowFilter rest_;
  std::vector<const ast::Predicate*> before_;
  std::vector<std::vector<PushedConjunct>> pushed_;
  std::vector<std::vector<Seek>> seeks_;
};

}  // namespace mavel::cypher::executor
