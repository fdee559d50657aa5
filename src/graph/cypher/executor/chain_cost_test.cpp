// Costs of the chain aggregation at two sizes of a store: from a selective end it reads what
// the walk from that end reaches, the same at both sizes; over every node it reads the store.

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
using values::Value;

// The ladder of the cost tests, with k = i % 5 on each node.
DirGraph ladder(uint32_t n) { return testing_graphs::ladder(n, /*with_k=*/true); }

// The rows as debug texts joined by " | ", or "error: ...", and the strategies noted.
std::string run(DirGraph& g, std::string_view text) {
  const std::string rows = testing_graphs::rows_text(g, text);  // before the notes are taken
  return rows + " [" + take_strategies() + "]";
}

// The steps a query counts at a size, after a first run (which may grow the per-thread node
// numbers); the answer must be the rows' one.
uint64_t steps(DirGraph& g, const std::string& query) {
  take_strategies();
  const std::string got = run(g, query);
  EXPECT_NE(got.find("chain]"), std::string::npos) << query << ": " << got;
  set_row_path_only(true);
  const std::string rows = run(g, query);
  set_row_path_only(false);
  EXPECT_EQ(got.substr(0, got.find(" [")), rows.substr(0, rows.find(" ["))) << query;
  testing::work() = {};
  run(g, query);
  return testing::work().chain_steps;
}

TEST(ChainCost, SelectiveEndReadsTheSameAtAnySize) {
  const std::vector<std::string> queries = {
      // an inline map on the first node, grouped by the last
      "MATCH (a:N {name: 'n5'})-[:E]->(b:N)-[:E]->(c:N) RETURN c.k AS k, count(*) AS n",
      // on the last node, grouped by the first (its candidates' order not needed) with a sum
      "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N {name: 'n50'}) WHERE a.x > 10 "
      "RETURN a.k AS k, sum(b.x) AS s, count(*) AS n ORDER BY k",
      // grouped by the first node in the rows' order (the type list's, read per node)
      "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N {name: 'n40'}) RETURN a AS k, count(*) AS n",
      // no grouping, three hops
      "MATCH (a:N {name: 'n7'})-[:E]->(b)-[:E]->(c)-[:E]->(d) RETURN avg(d.x) AS v",
      // a start bound by an earlier MATCH, grouped by the middle node
      "MATCH (s:N {name: 'n9'}) WITH s MATCH (s)-[:E]->(b)-[:E]->(c) "
      "RETURN b AS k, count(*) AS n",
  };
  DirGraph small = ladder(1000), large = ladder(16000);
  for (const std::string& q : queries) {
    const uint64_t at_small = steps(small, q), at_large = steps(large, q);
    EXPECT_GT(at_small, 0u) << q;
    EXPECT_EQ(at_small, at_large) << q;
  }
}

TEST(ChainCost, FewNodesPassingConditionsCostTheirWalk) {
  // Conditions that leave few nodes at some position (either end, the middle, both ends, a
  // single node): the candidates are tested once each, then the walk from the few that pass
  // reads the same at any size; no sweep over the connections, no mask over the nodes.
  constexpr uint64_t kSmall = 1000, kLarge = 16000, kMore = kLarge - kSmall;
  const std::vector<std::pair<std::string, uint64_t>> queries = {
      // (query, the candidates the larger store adds to the tests)
      {"MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.x < 4 RETURN count(*) AS n", kMore},
      {"MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE c.x >= 10 AND c.x < 14 "
       "RETURN a.k AS k, count(*) AS n",
       kMore},
      {"MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE b.x = 30 RETURN count(*) AS n, sum(a.x) AS s",
       kMore},
      {"MATCH (a:N)-[:E]->(b:N)<-[:E]-(c:N) WHERE a.x < 3 AND c.x > 5 AND c.x < 9 "
       "RETURN b AS k, count(*) AS n",
       2 * kMore},
      {"MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N)-[:E]->(d:N) WHERE b.x = 7 AND c.k = 0 "
       "RETURN d.k AS k, count(*) AS n",
       2 * kMore},
      {"MATCH (a:N) WHERE a.x < 5 RETURN count(*) AS n, sum(a.x) AS s", kMore},
      // grouped beside the start end, which the walk from the last counts and ranks
      {"MATCH (a:N)-[:E]->(b:N) WHERE b.x >= 10 AND b.x < 14 RETURN b.k AS k, count(*) AS n",
       kMore},
      {"MATCH (a:N)-[:E]-(b:N) WHERE a.x = 12 RETURN count(*) AS n", kMore},
      {"MATCH (a:N)-[:E]->(b:N) WHERE b.x >= 10 AND b.x < 14 RETURN count(*) AS n", kMore},
  };
  DirGraph small = ladder(kSmall), large = ladder(kLarge);
  for (const auto& [q, tested] : queries) {
    const uint64_t at_small = steps(small, q), at_large = steps(large, q);
    EXPECT_GT(at_small, 0u) << q;
    EXPECT_EQ(at_large - at_small, tested) << q;
  }
}

// People and places: nodes 0 .. people - 1 of type P, people .. people + places - 1 of type C,
// each with x = its number and k = x % 3.
DirGraph people_and_places(uint32_t people, uint32_t places) {
  DirGraph g;
  for (uint32_t i = 0; i < people + places; ++i) {
    property_map::PropertyMap p;
    p.set("x", Value::int64(i));
    p.set("k", Value::int64(i % 3));
    EXPECT_TRUE(
        g.add_node(NewNode(Value::unique_id(i), Value::string("v"), i < people ? "P" : "C", p))
            .ok());
  }
  return g;
}

TEST(ChainCost, ConditionsOnTheLargerEndAreTestedBeforeWalking) {
  // n people (a condition leaves 20 of them), each knowing the next five and living in one of
  // n / 10 places: the places' end looks cheaper by its count, but its walk reaches every
  // person. Testing the people's conditions first costs a sweep's step each, then the walk
  // from the 20 reads little at any size.
  auto town = [](uint32_t n) {
    const uint32_t places = n / 10;
    DirGraph g = people_and_places(n, places);
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t d = 1; d <= 5; ++d) EXPECT_TRUE(g.add_edge(i, (i + d) % n, EdgeData("K")).ok());
      EXPECT_TRUE(g.add_edge(i, n + (i * 7) % places, EdgeData("L")).ok());
    }
    return g;
  };
  const std::string q =
      "MATCH (a:P)-[:K]->(b:P)-[:L]->(c:C) WHERE a.x < 20 RETURN c.k AS k, count(*) AS n";
  constexpr uint32_t kSmall = 2000, kLarge = 20000;
  DirGraph small = town(kSmall), large = town(kLarge);
  const uint64_t at_small = steps(small, q), at_large = steps(large, q);
  // (each person tested once, and a walk of under 1,000 steps; walking from the places read
  // over 500,000 more at the larger size)
  EXPECT_GT(at_small, kSmall);
  EXPECT_LT(at_small, kSmall + 1000);
  EXPECT_GT(at_large, kLarge);
  EXPECT_LT(at_large, kLarge + 1000);
}

TEST(ChainCost, AWalkNearlyThroughItsLastHopFinishes) {
  // n people, each knowing the next five and living in one of n / 10 places (ten each); the
  // condition keeps 6% of the places. The walk from them reads more than its first estimate
  // (the places hold twice the average list), passing its budget late in its only hop: it
  // goes on rather than throw its work away and sweep every slot.
  constexpr uint32_t n = 20000, places = n / 10;
  DirGraph g = people_and_places(n, places);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t d = 1; d <= 5; ++d) EXPECT_TRUE(g.add_edge(i, (i + d) % n, EdgeData("K")).ok());
    EXPECT_TRUE(g.add_edge(i, n + i % places, EdgeData("L")).ok());
  }
  const std::string q = "MATCH (c:C)<-[:L]-(p:P) WHERE c.x < " + std::to_string(n + n * 6 / 100) +
                        " RETURN c.k AS k, count(*) AS n";
  const uint64_t at = steps(g, q);
  // (the places tested, then about 21 steps a kept place; giving up and sweeping read over
  // three steps a node)
  EXPECT_GT(at, n);
  EXPECT_LT(at, 2 * n);
}

TEST(ChainCost, AWalkIsJudgedByItsStartsOwnLists) {
  // People knowing the next `knows` people each, and places that one person each lives in; a
  // fifth of the places pass the condition. The walk from them reads one connection a place,
  // however long the people's lists make the store's average list: it is taken, and reads
  // the same at either length (the average took it for far dearer and swept every slot).
  constexpr uint32_t people = 2000, places = 4000;
  auto town = [](uint32_t knows) {
    DirGraph g = people_and_places(people, places);
    for (uint32_t i = 0; i < people; ++i) {
      for (uint32_t d = 1; d <= knows; ++d) {
        EXPECT_TRUE(g.add_edge(i, (i + d) % people, EdgeData("K")).ok());
      }
    }
    for (uint32_t c = 0; c < places; ++c) {
      EXPECT_TRUE(g.add_edge(c % people, people + c, EdgeData("L")).ok());
    }
    return g;
  };
  const std::string q = "MATCH (c:C)<-[:L]-(p:P) WHERE c.x < " +
                        std::to_string(people + places / 5) + " RETURN c.k AS k, count(*) AS n";
  DirGraph few = town(5), many = town(40);
  const uint64_t at_few = steps(few, q), at_many = steps(many, q);
  EXPECT_EQ(at_few, at_many);
  // (the places tested, then a few steps a kept place; the sweeps read every slot)
  EXPECT_LT(at_few, 2 * places);
}

TEST(ChainCost, MeetingWalksGoAroundAHub) {
  // Between two selective ends, the walk from the first end reaches a hub whose incoming list
  // is long: the lists it would read are counted, and the walk from the other end takes the
  // hop instead; the hub's size changes what is read by no more than the count's cap.
  const std::string q =
      "MATCH (a:N)-[:E]->(b)<-[:E]-(c:N) WHERE a.x < 2 AND c.x > 5 AND c.x < 60 "
      "RETURN count(*) AS n";
  auto hubbed = [](uint32_t spokes) {
    DirGraph g = ladder(1000);
    const uint32_t hub = 1000;
    EXPECT_TRUE(g.add_node(NewNode(Value::unique_id(hub), Value::string("hub"), "H", {})).ok());
    EXPECT_TRUE(g.add_edge(0, hub, EdgeData("E")).ok());
    EXPECT_TRUE(g.add_edge(7, hub, EdgeData("E")).ok());
    for (uint32_t i = 0; i < spokes; ++i) {
      const uint32_t v = hub + 1 + i;
      EXPECT_TRUE(g.add_node(NewNode(Value::unique_id(v), Value::string("s"), "S", {})).ok());
      EXPECT_TRUE(g.add_edge(v, hub, EdgeData("E")).ok());
    }
    return g;
  };
  DirGraph small = hubbed(10), large = hubbed(20000);
  const uint64_t at_small = steps(small, q), at_large = steps(large, q);
  EXPECT_GT(at_small, 0u);
  EXPECT_LT(at_large, at_small + 1000);  // (walking the hub's list: over 100,000)
}

TEST(ChainCost, CountOfAWholeTypeReadsNoNode) {
  DirGraph small = ladder(1000), large = ladder(16000);
  for (const std::string q :
       {"MATCH (n:N) RETURN count(*) AS n", "MATCH (n) RETURN count(n) AS n"}) {
    EXPECT_EQ(steps(small, q), 0u) << q;
    EXPECT_EQ(steps(large, q), 0u) << q;
  }
}

TEST(ChainCost, FullAggregationGrowsWithTheStore) {
  const std::string q = "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) RETURN c.k AS k, count(*) AS n";
  DirGraph small = ladder(1000), large = ladder(16000);
  const uint64_t at_small = steps(small, q), at_large = steps(large, q);
  EXPECT_GE(at_large, 15 * at_small);
  EXPECT_LE(at_large, 17 * at_small);
}

}  // namespace
}  // namespace mavel::cypher::executor
