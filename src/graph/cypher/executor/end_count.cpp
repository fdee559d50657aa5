// Counting the matches of a chain from its cheaper end: for
// MATCH (i:Interest)<-[:HAS_INTEREST]-(p)-[:LIVES_IN]->(c:City) WHERE i.name = $a AND c.name = $b
// RETURN count(*) the matcher would walk every holder of the interest and each one's
// connections; walked from the city it reaches only the city's residents. A count does not
// depend on the order of the matches, and with a filter that cannot fail neither does the
// outcome, so the chain may be walked from either end.

#include <string>
#include <vector>

#include "graph/cypher/executor/chain_conditions.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/pattern_runner.h"

namespace mavel::cypher::executor {

util::Result<std::optional<uint64_t>> CypherExecutor::count_from_cheaper_end(
    const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter) const {
  using Count = std::optional<uint64_t>;
  if (clause.patterns.size() != 1 || !clause.path_assignments.empty()) return Count();
  const pattern_matching::Pattern& pattern = clause.patterns[0];
  if (pattern.elements.size() < 5) return Count();
  if (rs.rows.size() != 1 || !rs.rows.front().is_blank()) return Count();
  if (filter != nullptr) {
    std::vector<std::string> names;
    for (const ast::Predicate* c : conjuncts(*filter)) {
      if (!names_read(*c, params, names)) return Count();
    }
  }
  // A two-hop chain can also be counted per middle node (count_two_hop_chain): an end whose
  // first hop reaches more connections than the middle element has nodes is left to that.
  uint64_t cap = UINT64_MAX;
  if (pattern.elements.size() == 5) {
    const auto* middle = std::get_if<pattern_matching::NodePattern>(&pattern.elements[2]);
    if (middle != nullptr) {
      cap = middle->node_type ? graph.type_node_count(*middle->node_type) : graph.node_count();
    }
  }
  PatternRunner runner(*this, pattern);
  std::optional<pattern_matching::ChainStart> start =
      runner.matcher().choose_chain_start(pattern, cap);
  if (!start) return Count();
  uint64_t n = 0;
  ResultRow scratch;
  util::Status filter_error;
  MG_RETURN_IF_ERROR(runner.matcher().for_each_match_from(
      pattern, *start, [&](const pattern_matching::MatchView& view) {
        if (filter != nullptr) {
          runner.merge(scratch, view, {});
          util::Result<bool> keep = evaluate_predicate(*filter, scratch);
          if (!keep.ok()) {
            filter_error = std::move(keep).error();
            return false;
          }
          if (!*keep) return true;
        }
        ++n;
        return true;
      }));
  MG_RETURN_IF_ERROR(filter_error);
  return Count(n);
}

}  // namespace mavel::cypher::executor
