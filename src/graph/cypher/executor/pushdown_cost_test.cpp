// Costs of WHERE conditions moved into the matcher, at two sizes of a store: a condition on the
// first node stops the walk before its hops, and an equality with a value of the input row
// finds its node through a lookup, so the connections walked do not grow with the store.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/cypher/executor/test_graphs.h"
#include "graph/cypher/mod/run.h"
#include "graph/cypher/parser/parser.h"
#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using testing_graphs::ladder;
using values::Value;

// The ladder with a node H that connects to every node, and the first ten nodes back to it.
DirGraph ladder_with_hub(uint32_t n) {
  DirGraph g = ladder(n);
  EXPECT_TRUE(g.add_node(NewNode(Value::unique_id(n), Value::string("hub"), "H", {})).ok());
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_TRUE(g.add_edge(n, i, EdgeData("E", {})).ok());
    if (i < 10) {
      EXPECT_TRUE(g.add_edge(i, n, EdgeData("E", {})).ok());
    }
  }
  return g;
}

std::string run(DirGraph& g, std::string_view text) { return testing_graphs::rows_text(g, text); }

using testing_graphs::match_steps;

TEST(PushdownCost, WalksDoNotGrowWithTheStore) {
  DirGraph small = ladder(1000);
  DirGraph large = ladder(4000);
  const std::vector<std::string> queries = {
      // a range on the first node of a comma join, and of a chain counted
      "MATCH (a:N)-[:E]->(b:N), (b)-[:E]->(c:N) WHERE a.x < 20 RETURN a.x, b.x, c.x",
      "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.x <= 10 AND c.x > 3 RETURN count(*)",
      "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.x < 10 AND c.x > b.x + 1 RETURN c.x, count(*)",
      // a seek per input row: by id, by title, one hop further, and from a later clause
      "UNWIND [5, 17, 40, 17] AS i MATCH (p:N) WHERE p.id = i RETURN p.x",
      "UNWIND ['n5', 'n9'] AS t MATCH (p:N)-[:E]->(q:N) WHERE p.name = t RETURN q.x",
      "UNWIND [[5, 6], [9, 18]] AS r MATCH (a:N) WHERE a.id = r[0] MATCH (a)-[:E]->(b:N) "
      "WHERE b.id = r[1] RETURN a.x, b.x",
  };
  for (const std::string& q : queries) {
    const uint64_t at_small = match_steps(small, q);
    EXPECT_EQ(at_small, match_steps(large, q)) << q;
    // With every rule off the same query walks from every node.
    set_row_path_only(true);
    testing::work() = {};
    run(large, q);
    set_row_path_only(false);
    EXPECT_GT(testing::work().match_steps, at_small) << q;
  }
}

// A pattern whose last node the input row already fixes walks from that node's list: its
// cost follows its matches, not the count of its first node's type. A pattern whose first
// node has fewer candidates than the fixed node has connections is walked as written.
TEST(PushdownCost, APatternEndingOnABoundNodeStartsThere) {
  DirGraph small = ladder(1000);
  DirGraph large = ladder(4000);
  const std::vector<std::string> queries = {
      "MATCH (a:N)-[:E]->(b:N), (c:N)-[:E]->(b) WHERE a.x < 20 RETURN a.x, b.x, c.x",
      "MATCH (a:N)-[:E]->(b:N) WHERE a.x < 9 MATCH (c:N)-[:E]->(d:N)-[:E]->(b) "
      "RETURN b.x, c.x, d.x",
      "MATCH (a:N)-[:E]->(b:N) WHERE a.x > 0 AND a.x < 9 WITH b MATCH (c)-[:E]-(b) "
      "RETURN b.x, c.x",
      "MATCH (a:N)-[:E]->(b:N), (c:N {x: 3})-[:E]->(b) WHERE a.x < 20 RETURN a.x, b.x",
  };
  for (const std::string& q : queries) {
    EXPECT_EQ(match_steps(small, q), match_steps(large, q)) << q;
  }
  // Joined at its end, the pattern walks what it walks written from the bound node.
  EXPECT_EQ(match_steps(large,
                        "MATCH (a:N)-[:E]->(b:N) WHERE a.x < 30 MATCH (c:N)-[:E]->(b) "
                        "RETURN b.x, c.x"),
            match_steps(large,
                        "MATCH (a:N)-[:E]->(b:N) WHERE a.x < 30 MATCH (b)<-[:E]-(c:N) "
                        "RETURN b.x, c.x"));
}

// A cycle closed on its first node reads the shorter of the two lists it closes between: here
// the first node's incoming list, not the hub's list of every node.
TEST(PushdownCost, ClosingACycleDoesNotWalkTheHub) {
  DirGraph small = ladder_with_hub(1000);
  DirGraph large = ladder_with_hub(4000);
  for (const std::string q : {"MATCH (a:N)-[:E]->(h:H)-[:E]->(a) WHERE a.x < 5 RETURN a.x",
                              "MATCH (a:N)-[:E]-(h:H)-[:E]-(a) WHERE a.x < 3 RETURN a.x, h.id",
                              "MATCH (a:N)-[:E]->(h:H) WHERE a.x < 5 WITH a, h "
                              "MATCH (h)-[:E]->(a) RETURN a.x"}) {
    const uint64_t at_small = match_steps(small, q);
    EXPECT_EQ(at_small, match_steps(large, q)) << q;
    EXPECT_LT(at_small, 200u) << q;
  }
}

// A condition on the first node of a chain narrows its candidates a block at a time: the type
// list is read once (blocks of 256 growing to 16,384 entries, the last one partial), one run
// of the pattern serves every block, and only the passing nodes' connections are walked.
TEST(PushdownCost, ANarrowedStartReadsItsTypeListOnce) {
  DirGraph small = ladder(1000);
  DirGraph large = ladder(30000);
  // Each query with the pattern runs it builds: one per pattern (a later clause's kept run).
  const std::vector<std::pair<std::string, uint64_t>> queries = {
      {"MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.x < 20 OR a.x > {} RETURN a.x, b.x, c.x", 1},
      {"MATCH (a:N)-[:E]->(b:N) WHERE a.x > {} OR a.x < 7 MATCH (b)-[:E]->(c:N) "
       "RETURN a.x, c.x",
       2},
      {"MATCH (a:N)-[:E*1..2]->(c:N) WHERE a.x > {} OR a.x < 5 RETURN a.x, c.x", 1}};
  for (const auto& [q, runs] : queries) {
    uint64_t steps[2];
    for (int big = 0; big < 2; ++big) {
      DirGraph& g = big ? large : small;
      const uint32_t n = big ? 30000 : 1000;
      // The last few nodes have the same connections at both sizes.
      const std::string text = fmt::format(fmt::runtime(q), n - 9);
      steps[big] = match_steps(g, text);
      EXPECT_EQ(testing::work().start_entries_read, n) << text;
      EXPECT_EQ(testing::work().match_runs_built, runs) << text;
    }
    EXPECT_EQ(steps[0], steps[1]) << q;
  }
}

}  // namespace
}  // namespace mavel::cypher::executor
