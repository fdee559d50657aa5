// Costs of a walk whose only narrowing condition is on a connection: the nodes at the ends of
// the hop are marked by one pass over the connection slots, so the walk starts only from nodes
// with a passing connection and its steps follow those connections, not the size of the store.

#include "graph/cypher/executor/connection_prefilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/cypher/executor/strategy_report.h"
#include "graph/cypher/executor/test_graphs.h"
#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

using schema::DirGraph;

DirGraph weighted(uint32_t n) { return testing_graphs::ladder(n, false, true); }

std::string run(DirGraph& g, std::string_view text) { return testing_graphs::rows_text(g, text); }

using testing_graphs::match_steps;

TEST(ConnectionPrefilter, WalksFollowThePassingConnections) {
  DirGraph small = weighted(1000);
  DirGraph large = weighted(4000);
  const std::vector<std::string> queries = {
      "MATCH (a:N)-[r:E]->(b:N) WHERE r.w < 20 RETURN a.x, b.x",
      "MATCH (a:N)<-[r:E]-(b:N) WHERE r.w >= 4 AND r.w < 30 RETURN a.x, b.x, r.w",
      "MATCH (a)-[r:E]-(b) WHERE r.w < 12 RETURN a.x, b.x",
      "MATCH (a:N)-[r:E]->(b:N)-[:E]->(c:N) WHERE r.w < 10 RETURN a.x, c.x",
      "MATCH (a:N)-[r:E]->(b:N)-[s:E]-(c) WHERE r.w < 40 AND s.w < 25 RETURN a.x, c.x",
      "UNWIND [1, 2, 3] AS k MATCH (a:N)-[r:E]->(b) WHERE r.w < 15 RETURN k, b.x",
  };
  for (const std::string& q : queries) {
    const uint64_t at_small = match_steps(small, q);
    EXPECT_EQ(at_small, match_steps(large, q)) << q;
    EXPECT_LT(at_small, 400u) << q;
    // With every rule off the same query walks from every node.
    set_row_path_only(true);
    testing::work() = {};
    run(large, q);
    set_row_path_only(false);
    EXPECT_GT(testing::work().match_steps, 4000u) << q;
  }
}

// A condition most connections pass makes no pass over the slots: the walk is the plain one,
// which starts from the nodes without a passing connection too.
TEST(ConnectionPrefilter, AConditionMostPassWalksAsWritten) {
  DirGraph g = weighted(2000);
  const std::string q = "MATCH (a:N)-[r:E]->(b:N) WHERE r.w > 30 RETURN a.x, b.x";
  const uint64_t steps = match_steps(g, q);
  set_mark_every_hop(true);
  const uint64_t marked = match_steps(g, q);
  set_mark_every_hop(false);
  EXPECT_GT(steps, 2000u);
  EXPECT_LT(marked, steps);
}

}  // namespace
}  // namespace mavel::cypher::executor
