// Costs of mutating queries that must not grow with the store: counted steps at two sizes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "graph/cypher/executor/mutation.h"
#include "graph/cypher/parser/parser.h"
#include "graph/cypher/planner/planner.h"
#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

using schema::DirGraph;
using schema::NodeData;

// Runs a mutating query; fails the test on an error.
CypherResult run(DirGraph& g, std::string_view text) {
  Params params;
  auto parsed = parser::parse_cypher(text);
  EXPECT_TRUE(parsed.ok()) << text;
  planner::optimize(*parsed, &g, params);
  auto result = execute_mutable(g, *parsed, params);
  EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(result).value() : CypherResult{};
}

// n nodes of type T with UniqueId ids first_id.. and a property k = position.
DirGraph nodes_of_t(uint32_t n, uint32_t first_id) {
  DirGraph g;
  for (uint32_t i = 0; i < n; ++i) {
    property_map::PropertyMap p;
    p.set("k", Value::int64(i));
    EXPECT_TRUE(
        g.add_node(NodeData(Value::unique_id(first_id + i), Value::string("t"), "T", p)).ok());
  }
  return g;
}

// Loaded ids above the slots, or the low half of the nodes removed (their slots are reused
// while the ids above stay taken): each CREATE still takes its id at once, at any size.
TEST(MutationCost, CreateIdTakesNoProbes) {
  for (uint32_t n : {1000u, 8000u}) {
    for (bool low_half_removed : {false, true}) {
      DirGraph g = nodes_of_t(n, low_half_removed ? 0 : n);
      if (low_half_removed) {
        for (uint32_t i = 0; i < n / 2; ++i) g.remove_node(i);
      }
      testing::work() = {};
      for (int q = 0; q < 50; ++q) run(g, "CREATE (:T)");
      EXPECT_EQ(testing::work().id_probes, 0u) << n;
      absl::flat_hash_set<Value> ids;
      for (uint32_t i : g.live_nodes_of_type("T")) EXPECT_TRUE(ids.insert(g.node(i)->id).second);
      EXPECT_EQ(ids.size(), g.node_count());
    }
  }
}

}  // namespace
}  // namespace mavel::cypher::executor
