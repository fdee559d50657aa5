// EXISTS of one hop tested on many rows: the set of near nodes costs one pass over the store's
// slots, however many rows read it, and the rows walk only until the set is made.

#include <gtest/gtest.h>

#include <string>

#include "graph/cypher/executor/strategy_report.h"
#include "graph/cypher/executor/test_graphs.h"
#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

using schema::DirGraph;
using testing_graphs::ladder;
using testing_graphs::rows_text;

struct Work {
  uint64_t pass = 0;  // slots read to make sets
  uint64_t walked = 0;
};

// The work of `query` with the rules on, after checking its rows against the reference mode.
Work work_of(DirGraph& g, const std::string& query) {
  set_row_path_only(true);
  const std::string want = rows_text(g, query);
  EXPECT_FALSE(want.starts_with("error")) << want;
  set_row_path_only(false);
  testing::work() = {};
  EXPECT_EQ(rows_text(g, query), want) << query;
  return {testing::work().semi_join_steps, testing::work().match_steps};
}

TEST(SemiJoinCost, TheSetCostsOnePassNotOneWalkPerRow) {
  // 16 rows per node, each testing the node's connections to a few far nodes.
  const std::string query =
      "UNWIND [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16] AS k MATCH (a:N) WHERE "
      "EXISTS { (a)-[:E]->(:N {x: 7}) } "
      "OR NOT EXISTS { (a)<-[:E]-() } RETURN count(*)";
  for (uint32_t n : {1000u, 4000u}) {
    DirGraph g = ladder(n);
    const uint64_t rows = 16 * uint64_t{n};
    const Work w = work_of(g, query);
    // Two patterns, each one pass over the connection slots (and the node slots where its far
    // node tests anything).
    EXPECT_EQ(w.pass, uint64_t{2} * g.edge_slot_count() + g.node_slot_count()) << n;
    EXPECT_LT(w.walked, rows / 8) << n;
    set_row_path_only(true);
    testing::work() = {};
    rows_text(g, query);
    set_row_path_only(false);
    EXPECT_GT(testing::work().match_steps, rows) << n;
    EXPECT_EQ(testing::work().semi_join_steps, 0u) << n;
  }
}

// A few rows walk: the set is not made for them.
TEST(SemiJoinCost, FewRowsWalk) {
  DirGraph g = ladder(4000);
  const Work w =
      work_of(g, "MATCH (a:N) WHERE a.x < 5 AND EXISTS { (a)-[:E]->(:N {x: 7}) } RETURN a.x");
  EXPECT_EQ(w.pass, 0u);
  EXPECT_LT(w.walked, 100u);
}

}  // namespace
}  // namespace mavel::cypher::executor
