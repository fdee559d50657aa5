// Patterns run once per input row on nodes the rows share: once the rows' walks cost more than
// one run of the pattern, the later rows are answered from a table of its matches, so the
// steps walked do not grow with the number of rows nor with the hubs' connections, and the
// rows and their order are the reference mode's.

#include "graph/cypher/executor/hash_join.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/cypher/executor/strategy_report.h"
#include "graph/cypher/executor/test_graphs.h"
#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using values::Value;

// Adds node `next` (id and title its number) of `type` with x = `x`, and counts it.
uint32_t add_node(DirGraph& g, uint32_t& next, const char* type, int64_t x) {
  property_map::PropertyMap p;
  p.set("x", Value::int64(x));
  EXPECT_TRUE(
      g.add_node(NewNode(Value::unique_id(next), Value::string(std::to_string(next)), type, p))
          .ok());
  return next++;
}

// Five hubs H; `rows` nodes A, A i connected to hub i % 5; twenty nodes C, C j connected to
// hubs j % 5 and (j + 1) % 5 (twice to the second: parallel connections); `fill` nodes F per
// hub, each connected to it.
DirGraph hub_graph(uint32_t rows, uint32_t fill) {
  DirGraph g;
  uint32_t next = 0;
  auto add = [&](const char* type, int64_t x) { return add_node(g, next, type, x); };
  std::vector<uint32_t> hubs;
  for (int h = 0; h < 5; ++h) hubs.push_back(add("H", h));
  for (uint32_t i = 0; i < rows; ++i) {
    EXPECT_TRUE(g.add_edge(add("A", i), hubs[i % 5], EdgeData("L", {})).ok());
  }
  for (uint32_t j = 0; j < 20; ++j) {
    const uint32_t c = add("C", j);
    EXPECT_TRUE(g.add_edge(c, hubs[j % 5], EdgeData("L", {})).ok());
    EXPECT_TRUE(g.add_edge(c, hubs[(j + 1) % 5], EdgeData("L", {})).ok());
    EXPECT_TRUE(g.add_edge(c, hubs[(j + 1) % 5], EdgeData("L", {})).ok());
  }
  for (uint32_t h = 0; h < 5; ++h) {
    for (uint32_t f = 0; f < fill; ++f) {
      EXPECT_TRUE(g.add_edge(add("F", f), hubs[h], EdgeData("L", {})).ok());
    }
  }
  return g;
}

// The steps the matcher walks for a query (its answer must be the reference mode's), and
// whether it answered rows from a table.
std::pair<uint64_t, bool> steps(DirGraph& g, const std::string& query) {
  set_row_path_only(true);
  const std::string want = testing_graphs::rows_text(g, query);
  set_row_path_only(false);
  take_plan();
  testing::work() = {};
  EXPECT_EQ(testing_graphs::rows_text(g, query), want) << query;
  const std::string plan = take_plan();
  return {testing::work().match_steps, plan.find("hash-join") != std::string::npos};
}

TEST(HashJoin, StepsDoNotGrowWithRowsOrHubs) {
  DirGraph small = hub_graph(100, 200);
  DirGraph large = hub_graph(800, 3000);
  // The rows of the first pattern, walked alike by every query.
  const std::string first = "MATCH (a:A)-[:L]->(h:H) RETURN a.x";
  const uint64_t first_small = steps(small, first).first;
  const uint64_t first_large = steps(large, first).first;
  const std::vector<std::string> queries = {
      "MATCH (a:A)-[:L]->(h:H), (c:C)-[:L]->(h) RETURN a.x, c.x",
      "MATCH (a:A)-[:L]->(h:H) OPTIONAL MATCH (c:C)-[:L]->(h) WHERE c.x < 2 RETURN a.x, c.x",
      "MATCH (a:A)-[:L]->(h:H) WITH a, h MATCH (c:C)-[r:L]->(h) RETURN a.x, count(r)",
  };
  for (const std::string& q : queries) {
    const auto [at_small, joined_small] = steps(small, q);
    const auto [at_large, joined_large] = steps(large, q);
    EXPECT_TRUE(joined_small && joined_large) << q;
    ASSERT_GT(at_small, first_small) << q;
    ASSERT_GE(at_large, first_large) << q;
    // Eight times the rows and fifteen times the hubs' connections: the walks before the
    // switch and the table's run stay about the same.
    const uint64_t join_small = at_small - first_small;
    const uint64_t join_large = at_large - first_large;
    EXPECT_LT(join_large, 2 * join_small) << q;
    set_row_path_only(true);
    testing::work() = {};
    testing_graphs::rows_text(large, q);
    set_row_path_only(false);
    EXPECT_GT(testing::work().match_steps, 5 * join_large) << q;
  }
}

// Five hubs H; `rows` nodes A, A i connected to hub i % 5; 300 nodes F per hub, F j (x = j)
// connected to it; `pool` nodes F connected to nothing (a long type list to count), or with
// `chained`, each to the next by an M connection (so a node has about one connection).
DirGraph pool_graph(uint32_t rows, uint32_t pool, bool chained = false) {
  DirGraph g;
  uint32_t next = 0;
  auto add = [&](const char* type, int64_t x) { return add_node(g, next, type, x); };
  std::vector<uint32_t> hubs;
  for (int h = 0; h < 5; ++h) hubs.push_back(add("H", h));
  for (uint32_t i = 0; i < rows; ++i) {
    EXPECT_TRUE(g.add_edge(add("A", i), hubs[i % 5], EdgeData("L", {})).ok());
  }
  for (uint32_t h = 0; h < 5; ++h) {
    for (int64_t j = 0; j < 300; ++j) {
      EXPECT_TRUE(g.add_edge(add("F", j), hubs[h], EdgeData("L", {})).ok());
    }
  }
  uint32_t last = UINT32_MAX;
  for (uint32_t k = 0; k < pool; ++k) {
    const uint32_t f = add("F", 1000);
    if (chained && last != UINT32_MAX) {
      EXPECT_TRUE(g.add_edge(last, f, EdgeData("M", {})).ok());
    }
    last = f;
  }
  return g;
}

TEST(HashJoin, TableFollowsTheCountOfTheFirstNodesCandidates) {
  // Once the rows have walked as much as testing every F costs, the passing F are counted:
  // the tests are paid then, and the table is made as soon as the rows have walked more than
  // its run from the passing F costs, not that plus the tests.
  for (uint32_t pool : {16000u, 32000u}) {
    DirGraph g = pool_graph(400, pool);
    const uint64_t first = steps(g, "MATCH (a:A)-[:L]->(h:H) RETURN a.x").first;
    const uint64_t alone = steps(g, "MATCH (f:F)-[:L]->(h:H) WHERE f.x < 150 RETURN f.x").first;
    const auto [joined_steps, joined] =
        steps(g, "MATCH (a:A)-[:L]->(h:H), (f:F)-[:L]->(h) WHERE f.x < 150 RETURN count(*) AS n");
    EXPECT_TRUE(joined) << pool;
    // Each row walks its hub's 300 F connections (the walk's count of steps) and, in the work
    // counted here, its 80 A connections too; the rows stop walking at the first row past the
    // tests' share (the F per 16 steps), give or take one.
    const uint64_t tests = (5 * 300 + pool) / 16;
    const uint64_t rows_walked = tests / 300 + 2;
    EXPECT_LE(joined_steps - first, rows_walked * (300 + 80 + 1) + alone) << pool;
  }
}

TEST(HashJoin, ExpectedRowsMakeTheTableAfterFewRows) {
  // Rows the caller knows of (the first pattern's rows, made before the second runs) or
  // estimates (the first pattern's matches, when the join only counts: its candidates times
  // the connections a node has on average, about one in the chained pool): once the rows so
  // far say the rest would walk more than the table's run, it is made. Each row walks its
  // hub's 300 F; the run tests every F in blocks (a cost that grows with the pool), so rows
  // that waited for their own walks to pass it would walk more as the pool grows.
  for (const char* ret : {"RETURN a.x, f.x", "RETURN count(*) AS n"}) {
    std::vector<uint64_t> walked;
    for (uint32_t pool : {16000u, 64000u}) {
      DirGraph g = pool_graph(400, pool, true);
      const uint64_t first = steps(g, "MATCH (a:A)-[:L]->(h:H) RETURN a.x").first;
      const uint64_t alone = steps(g, "MATCH (f:F)-[:L]->(h:H) WHERE f.x < 150 RETURN f.x").first;
      const auto [joined_steps, joined] =
          steps(g, std::string("MATCH (a:A)-[:L]->(h:H), (f:F)-[:L]->(h) WHERE f.x < 150 ") + ret);
      EXPECT_TRUE(joined) << ret << pool;
      ASSERT_GE(joined_steps, first + alone) << ret << pool;
      walked.push_back(joined_steps - first - alone);
    }
    // The rows walk until their steps pass the few that are weighed at all, a row or two more
    // at most, at either size.
    for (uint64_t w : walked) EXPECT_LE(w, 5 * (300 + 80 + 1)) << ret;
    EXPECT_LE(walked[1], walked[0] + 300 + 80 + 1) << ret;
  }
}

TEST(HashJoin, ConditionsOnTheInputRowStayPerRow) {
  DirGraph g = hub_graph(100, 200);
  // c.x < a.x reads the input row: every row walks its hub.
  const auto [walked, joined] =
      steps(g, "MATCH (a:A)-[:L]->(h:H) MATCH (c:C)-[:L]->(h) WHERE c.x < a.x RETURN a.x, c.x");
  EXPECT_FALSE(joined);
  EXPECT_GT(walked, 0u);
}

// The work of a query (its answer must be the reference mode's): the connections walked and
// the candidates read from type lists, and whether it answered rows from a table.
std::pair<uint64_t, bool> work_of(DirGraph& g, const std::string& query) {
  const auto [walked, joined] = steps(g, query);
  return {walked + testing::work().start_entries_read, joined};
}

TEST(HashJoin, PatternSharingNoNameWithTheRowsRunsOnce) {
  // Every row of the first MATCH asks the second one the same question: from the second row
  // on, one run answers them all, so the work does not grow with the rows (each row walks its
  // own hub in the first MATCH: that part does).
  const std::vector<std::pair<std::string, bool>> queries = {
      {"MATCH (a:A)-[:L]->(h:H) MATCH (c:C)-[:L]->(k:H) RETURN a.x, c.x, k.x", true},
      {"MATCH (a:A)-[:L]->(h:H) MATCH (c:C)-[:L]->(k:H) WHERE c.x < 7 RETURN count(*)", true},
      {"MATCH (a:A)-[:L]->(h:H), (c:C)-[:L]->(k:H) WHERE c.x > 3 RETURN count(*) AS n", true},
      {"MATCH (a:A)-[:L]->(h:H), (f:F) WHERE f.x < 5 RETURN a.x, f.x", true},
      // counted from the first row's count of the compiled conditions, no table
      {"MATCH (a:A)-[:L]->(h:H) MATCH (f:F) WHERE f.x < 5 AND f.x <> 2 RETURN count(*)", false},
  };
  DirGraph small = hub_graph(100, 400);
  DirGraph large = hub_graph(800, 400);
  const std::string first = "MATCH (a:A)-[:L]->(h:H) RETURN a.x";
  const uint64_t first_small = work_of(small, first).first;
  const uint64_t first_large = work_of(large, first).first;
  for (const auto& [q, joins] : queries) {
    const auto [at_small, joined_small] = work_of(small, q);
    const auto [at_large, joined_large] = work_of(large, q);
    EXPECT_EQ(joined_small, joins) << q;
    EXPECT_EQ(joined_large, joins) << q;
    ASSERT_GT(at_small, first_small) << q;
    ASSERT_GT(at_large, first_large) << q;
    // Eight times the rows: the second pattern's work stays the same.
    EXPECT_LE(at_large - first_large, at_small - first_small) << q;
    set_row_path_only(true);
    testing::work() = {};
    testing_graphs::rows_text(large, q);
    set_row_path_only(false);
    EXPECT_GT(testing::work().match_steps + testing::work().start_entries_read,
              50 * (at_large - first_large))
        << q;
  }
}

TEST(HashJoin, RowsAskedAgainAboutBothEndsUseTheTable) {
  // Each row binds both ends of the pattern, and every pair comes back `times` times. The
  // average number of connections puts one run of the pattern far below what the hubs make
  // it walk: the first tries are given up, and tried again, each allowed more, while the rows
  // ahead (the MATCH knows how many) would walk more than the tries so far. The work does not
  // grow with `times`.
  DirGraph g = hub_graph(100, 200);
  for (const char* ret : {"RETURN count(*)", "RETURN a.x, f.x"}) {
    std::vector<uint64_t> walked;
    for (int times : {8, 64}) {
      std::string list = "[1";
      for (int k = 2; k <= times; ++k) list += ", " + std::to_string(k);
      const std::string q = "MATCH (a:A)-[:L]->(h:H) UNWIND " + list +
                            "] AS k MATCH (a)-[:L]->(m:H)<-[:L]-(f:F)-[:L]->(h) " + ret;
      const auto [at, joined] = steps(g, q);
      EXPECT_TRUE(joined) << q;
      walked.push_back(at);
    }
    EXPECT_LE(walked[1], walked[0] + walked[0] / 4) << ret;
  }
}

TEST(HashJoin, TableKeepsEachKeysMatchesInOrder) {
  JoinTable t(3, {2}, UINT64_MAX);
  const std::vector<std::vector<uint32_t>> added = {{1, 10, 7}, {2, 11, 8}, {3, 12, 7},
                                                    {4, 13, 9}, {5, 14, 8}, {6, 15, 7}};
  for (const auto& m : added) ASSERT_TRUE(t.add(m));
  ASSERT_TRUE(t.finish());
  auto firsts = [&](uint32_t node) {
    std::vector<uint32_t> out;
    for (uint32_t m : t.find(JoinTable::key_of(&node, 1))) out.push_back(t.slots(m)[0]);
    return out;
  };
  EXPECT_EQ(firsts(7), (std::vector<uint32_t>{1, 3, 6}));
  EXPECT_EQ(firsts(8), (std::vector<uint32_t>{2, 5}));
  EXPECT_EQ(firsts(9), (std::vector<uint32_t>{4}));
  EXPECT_TRUE(firsts(5).empty());
  // Kept as counts only: the same number per key, and no matches to read.
  JoinTable counts(3, {2}, UINT64_MAX, true);
  for (const auto& m : added) ASSERT_TRUE(counts.add(m));
  ASSERT_TRUE(counts.finish());
  for (uint32_t node : {5u, 7u, 8u, 9u}) {
    const uint64_t key = JoinTable::key_of(&node, 1);
    EXPECT_EQ(counts.count(key), t.count(key)) << node;
    EXPECT_EQ(t.count(key), t.find(key).size()) << node;
    EXPECT_TRUE(counts.find(key).empty());
  }
  EXPECT_EQ(counts.size(), t.size());
  // Keyed by no node: every match under the one key, in the order added.
  JoinTable all(3, {}, UINT64_MAX);
  JoinTable all_counts(3, {}, UINT64_MAX, true);
  for (const auto& m : added) ASSERT_TRUE(all.add(m) && all_counts.add(m));
  ASSERT_TRUE(all.finish() && all_counts.finish());
  std::vector<uint32_t> order;
  for (uint32_t m : all.find(JoinTable::key_of(nullptr, 0))) order.push_back(all.slots(m)[0]);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(all_counts.count(JoinTable::key_of(nullptr, 0)), added.size());
  // A table past the memory there is gives up (the memory is looked at every few megabytes).
  JoinTable small(3, {0}, 1000);
  bool refused = false;
  for (int i = 0; i < (1 << 20) && !refused; ++i) refused = !small.add(added[0]);
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace mavel::cypher::executor
