// One Cypher run: what EXPLAIN, a read and a mutating query each touch, and where the
// parameter check stands.

#include "graph/cypher/mod/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/cypher/parser/parser.h"

namespace mavel::cypher {
namespace {

using schema::DirGraph;
using values::Value;

class CypherRunTest : public ::testing::Test {
 protected:
  // Two Person nodes, fresh for every query.
  void reset() {
    g_ = DirGraph();
    for (int i = 1; i <= 2; ++i) {
      ASSERT_TRUE(
          g_.add_node(schema::NewNode(Value::int64(i), Value::string("p"), "Person", {})).ok());
    }
  }

  // "plan" / "rows N" / "created N" / "error: ...", then the number of times the run asked
  // for a writable store and the removed nodes.
  std::string outcome(std::string_view text) {
    reset();
    util::Result<ast::CypherQuery> tree = parser::parse_cypher(text);
    if (!tree.ok()) return "syntax: " + tree.error().message;
    int writable = 0;
    std::vector<uint32_t> removed;
    util::Result<RunOutput> run = cypher::run({g_,
                                               [&]() -> DirGraph& {
                                                 ++writable;
                                                 return g_;
                                               }},
                                              *tree, {}, {.removed_nodes = &removed});
    std::string out;
    if (!run.ok()) {
      out = "error: " + run.error().message;
    } else if (run->plan) {
      out = "plan";
    } else if (run->mutated) {
      out = "created " + std::to_string(run->result.stats->nodes_created);
    } else {
      out = "rows " + std::to_string(run->result.rows.size());
    }
    out += " / writable " + std::to_string(writable) + " / removed";
    for (uint32_t n : removed) out += " " + std::to_string(n);
    return out;
  }

  DirGraph g_;
};

TEST_F(CypherRunTest, StoreAccessAndParameterCheck) {
  const std::pair<const char*, const char*> cases[] = {
      // EXPLAIN runs nothing and checks nothing, also with mutation clauses.
      {"EXPLAIN CREATE (n:X {v: $missing})", "plan / writable 0 / removed"},
      {"EXPLAIN MATCH (n) RETURN $missing", "plan / writable 0 / removed"},
      {"MATCH (n) RETURN n", "rows 2 / writable 0 / removed"},
      // A missing parameter fails before anything runs or is copied.
      {"MATCH (n) RETURN $missing", "error: Missing parameter: $missing / writable 0 / removed"},
      {"CREATE (n:X {v: $missing})", "error: Missing parameter: $missing / writable 0 / removed"},
      // Only the top-level clauses choose the mutating executor.
      {"RETURN 1 AS a UNION CREATE (n:X) RETURN 1 AS a",
       "error: Mutation clauses cannot be executed in read-only mode / writable 0 / removed"},
      {"CREATE (n:X)", "created 1 / writable 1 / removed"},
      {"MATCH (n:Person) DETACH DELETE n", "created 0 / writable 1 / removed 0 1"},
      // A mutating query that fails part way still reports what it removed before.
      {"MATCH (n:Person) DETACH DELETE n SET n.x = 1",
       "error: Variable 'n' refers to a deleted node in SET / writable 1 / removed 0 1"},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(outcome(query), expected) << query;
}

}  // namespace
}  // namespace mavel::cypher
