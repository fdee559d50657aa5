// The EXPLAIN texts: one line per clause with its operator, the node types a MATCH scans,
// the grouping and aggregate columns, the projected items and the fusion count.

#include "graph/cypher/mod/explain.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "graph/cypher/parser/parser.h"
#include "graph/cypher/planner/planner.h"

namespace mavel::cypher {
namespace {

// Plans with no graph and empty parameters, so clauses the planner rewrites (fused or dropped)
// show in the text the same way they would after run. On a parse error the failure is recorded and
// an empty query comes back; it prints only "Query Plan:", so the comparison fails as well.
ast::CypherQuery planned(std::string_view text) {
  util::Result<ast::CypherQuery> q = parser::parse_cypher(text);
  EXPECT_TRUE(q.ok()) << text << ": " << (q.ok() ? "" : q.error().message);
  if (!q.ok()) return {};
  planner::optimize(*q, nullptr, {});
  return std::move(q).value();
}

// The EXPLAIN keyword is optional in the inputs, because generate_explain_plan describes the
// clauses whatever the explain flag says. The second case expects no Filter line, so after
// planning that equality WHERE is no longer a clause of its own. In the OPTIONAL MATCH case, the
// optional match and the counting WITH become one fused clause: three lines remain and the count
// reads 1.
TEST(CypherExplain, PlanTexts) {
  struct Case {
    const char* input;
    const char* plan;
  };
  // The mixed cases cover the type-free and shortestPath scan lines and WITH with and without
  // aggregates. They also cover literal debug forms, fallback debug text for operators, DETACH
  // versus plain DELETE, and a UNION whose right-hand query (MATCH (z:Z) RETURN 2) is not
  // described.
  const Case cases[] = {
      {"EXPLAIN MATCH (p:Person) WHERE p.age > 30 RETURN p.name ORDER BY p.name",
       "Query Plan:\n  1. NodeScan (MATCH) :Person\n  2. Filter (WHERE)\n  3. Projection "
       "(RETURN) [p.name]\n  4. Sort (ORDER BY)"},
      {"EXPLAIN MATCH (p:Person) WHERE p.age = 30 RETURN p",
       "Query Plan:\n  1. NodeScan (MATCH) :Person\n  2. Projection (RETURN) [p]"},
      {"MATCH (a:Person)-[:KNOWS]->(b:Person), (c) RETURN a",
       "Query Plan:\n  1. NodeScan (MATCH) :Person, :Person\n  2. Projection (RETURN) [a]"},
      {"MATCH p = shortestPath((a:A)-[*]-(b)) RETURN p",
       "Query Plan:\n  1. ShortestPathScan (MATCH shortestPath)\n  2. Projection (RETURN) [p]"},
      {"MATCH (n) WITH n.city AS city, count(*) AS c RETURN c",
       "Query Plan:\n  1. NodeScan (MATCH)\n  2. Aggregate (WITH) group=[n.city] aggs=[c]\n  3. "
       "Projection (RETURN) [c]"},
      {"WITH count(n) RETURN 1",
       "Query Plan:\n  1. Aggregate (WITH) group=[] aggs=[count(n)]\n  2. Projection (RETURN) "
       "[Int64(1)]"},
      {"WITH n, n.age AS a, count(DISTINCT n) RETURN n.name AS name, count(*), 'x', 1.5, null",
       "Query Plan:\n  1. Aggregate (WITH) group=[n, n.age] aggs=[count(DISTINCT n)]\n  2. "
       "Projection (RETURN) [name, count(*), String(\"x\"), Float64(1.5), Null]"},
      {"WITH n, n.age AS a RETURN a + 1, -a",
       "Query Plan:\n  1. Projection (WITH)\n  2. Projection (RETURN) [Add(Variable(\"a\"), "
       "Literal(Int64(1))), Negate(Variable(\"a\"))]"},
      {"EXPLAIN MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p, count(f) AS c RETURN p, c",
       "Query Plan:\n  1. NodeScan (MATCH)\n  2. FusedOptionalMatchAggregate (optimized "
       "OPTIONAL MATCH + count)\n  3. Projection (RETURN) [p, c]\nOptimizations: "
       "optional_match_fusion=1"},
      {"OPTIONAL MATCH (a:X)-[:R]->(b:Y) OPTIONAL MATCH (c) UNWIND [1] AS x SKIP 1 LIMIT 2",
       "Query Plan:\n  1. OptionalExpand (OPTIONAL MATCH) :X, :Y\n  2. OptionalExpand "
       "(OPTIONAL MATCH)\n  3. Unwind (UNWIND)\n  4. Skip (SKIP)\n  5. Limit (LIMIT)"},
      {"MATCH (n) DETACH DELETE n",
       "Query Plan:\n  1. NodeScan (MATCH)\n  2. DetachDelete "
       "(DETACH DELETE)"},
      {"MATCH (n) DELETE n", "Query Plan:\n  1. NodeScan (MATCH)\n  2. Delete (DELETE)"},
      {"CREATE (a) SET a.x = 1 REMOVE a.y MERGE (b) RETURN 1 UNION MATCH (z:Z) RETURN 2",
       "Query Plan:\n  1. Create (CREATE)\n  2. Mutate (SET)\n  3. Remove (REMOVE)\n  4. Merge "
       "(MERGE)\n  5. Projection (RETURN) [Int64(1)]\n  6. Union (UNION)"},
  };
  // Whole strings are compared, so spacing, numbering and the absence of a final line feed are all
  // checked.
  for (const Case& c : cases) EXPECT_EQ(generate_explain_plan(planned(c.input)), c.plan);
}

}  // namespace
}  // namespace mavel::cypher
