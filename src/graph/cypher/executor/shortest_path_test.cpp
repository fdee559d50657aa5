// The cost of shortestPath between two bound ends at two sizes of a store: it follows the
// distance and the degrees near the ends, not the hop bound or the store.

#include <gtest/gtest.h>

#include <string>

#include "graph/cypher/executor/executor.h"
#include "graph/cypher/mod/run.h"
#include "graph/cypher/parser/parser.h"
#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using values::Value;

// n nodes of type N with x = i; connections E from i to i + 1, i + 3 and 2i (those below n).
// The neighbourhood of a low node is the same at any n >= 1000, and the nodes a search
// from node 0 reaches within 12 steps grow with n.
DirGraph ladder(uint32_t n) {
  DirGraph g;
  for (uint32_t i = 0; i < n; ++i) {
    property_map::PropertyMap p;
    p.set("x", Value::int64(i));
    EXPECT_TRUE(
        g.add_node(NewNode(Value::unique_id(i), Value::string("n" + std::to_string(i)), "N", p))
            .ok());
  }
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t to : {i + 1, i + 3, 2 * i}) {
      if (to < n) {
        EXPECT_TRUE(g.add_edge(i, to, EdgeData("E", {})).ok());
      }
    }
  }
  return g;
}

// The connections the query's search looks at, and its one row's length.
std::pair<uint64_t, std::string> steps(DirGraph& g, std::string_view text) {
  Params params;
  auto parsed = parser::parse_cypher(text);
  EXPECT_TRUE(parsed.ok()) << text;
  testing::work() = {};
  auto result = cypher::run({g, [&g]() -> DirGraph& { return g; }}, *parsed, params);
  EXPECT_TRUE(result.ok());
  std::string rows;
  if (result.ok()) {
    for (const auto& row : result->result.rows) rows += row[0].debug_text() + ";";
  }
  return {testing::work().shortest_path_steps, rows};
}

TEST(ShortestPathCost, BothEndsBoundCostsTheSameAtEverySize) {
  DirGraph small = ladder(2000);
  DirGraph large = ladder(40000);
  for (const char* ends : {"a.x = 0 MATCH (b:N) WHERE b.x = 1", "a.x = 0 MATCH (b:N) WHERE b.x = 9",
                           "a.x = 5 MATCH (b:N) WHERE b.x = 4"}) {
    const std::string q = std::string("MATCH (a:N) WHERE ") + ends +
                          " MATCH p = shortestPath((a)-[:E*..12]-(b)) RETURN length(p)";
    const auto [at_small, rows_small] = steps(small, q);
    const auto [at_large, rows_large] = steps(large, q);
    EXPECT_EQ(rows_small, rows_large) << q;
    EXPECT_EQ(rows_small.empty(), false) << q;
    EXPECT_EQ(at_small, at_large) << q;
    EXPECT_LT(at_small, 200u) << q;
  }
}

}  // namespace
}  // namespace mavel::cypher::executor
