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
using schema::NewNode;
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
        g.add_node(NewNode(Value::unique_id(first_id + i), Value::string("t"), "T", p)).ok());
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

// A loop of one-row MERGE queries without a property index files the type once, not once
// per query: its own creations and the SET of another property keep the lookup current.
TEST(MutationCost, MergeLoopBuildsItsLookupOnce) {
  for (uint32_t n : {1000u, 8000u}) {
    DirGraph g = nodes_of_t(n, 0);
    testing::work() = {};
    for (int q = 0; q < 40; ++q) {
      const std::string k = std::to_string(q % 2 == 0 ? q : n + q);  // match, then create
      run(g, "MERGE (m:T {k: " + k + "}) ON CREATE SET m.made = true");
      run(g, "MATCH (m:T {k: " + k + "}) SET m.seen = 1");
    }
    EXPECT_EQ(testing::work().key_lookup_rows, n) << n;
    EXPECT_EQ(g.type_node_count("T"), n + 20);
    EXPECT_EQ(run(g, "MERGE (m:T {k: " + std::to_string(n + 1) + "})").stats->nodes_created, 0u);
  }
}

// Removing a few nodes visits their own entries only: the same count of steps at two sizes of
// their type, with a property index on a unique key, a composite index and an id index.
TEST(MutationCost, DeleteFollowsTheRemovedNodes) {
  std::vector<uint64_t> steps;
  for (uint32_t n : {2000u, 16000u}) {
    DirGraph g = nodes_of_t(n, 0);
    ASSERT_TRUE(g.add_edge(3, 4, schema::EdgeData("R")).ok());
    g.create_index("T", "k");
    g.create_composite_index("T", std::vector<std::string>{"k", "z"});
    g.build_id_index("T");
    testing::work() = {};
    for (int k : {3, 5, 7, 11})
      run(g, "MATCH (n:T {k: " + std::to_string(k) + "}) DETACH DELETE n");
    run(g, "MATCH (n:T) WHERE n.k IN [13, 17] DELETE n");
    steps.push_back(testing::work().delete_purge_steps);
    EXPECT_EQ(g.type_node_count("T"), n - 6);
    EXPECT_EQ(g.lookup_by_index("T", "k", Value::int64(5)), std::nullopt);
    EXPECT_EQ(g.lookup_by_index("T", "k", Value::int64(6)), std::vector<uint32_t>{6});
    EXPECT_FALSE(g.lookup_by_id("T", Value::unique_id(7)).has_value());
    EXPECT_EQ(g.lookup_by_id("T", Value::unique_id(8)), 8u);
  }
  EXPECT_GT(steps[0], 0u);
  EXPECT_EQ(steps[0], steps[1]);
}

// Removing most of a type one node at a time compacts its list now and then: linear in all.
TEST(MutationCost, TypeListMarksAreCompactedInLinearTotal) {
  for (uint32_t n : {1000u, 8000u}) {
    DirGraph g = nodes_of_t(n, 0);
    testing::work() = {};
    for (uint32_t i = 0; i + 1 < n; i += 1) g.remove_node(i);
    EXPECT_LE(testing::work().delete_purge_steps, 3u * n) << n;
    EXPECT_EQ(g.live_nodes_of_type("T"), std::vector<uint32_t>{n - 1});
    EXPECT_LE(g.nodes_of_type("T")->size(), 2u);  // compacted
  }
}

// A SET of many new names over several nodes: the first node makes the columns, each later
// one gains them all before any it holds. Keeping each row's key order visits a bounded
// number of columns per write, at any number of names.
TEST(MutationCost, SetOfManyNamesIsLinearInTheWrites) {
  for (uint32_t names : {500u, 2000u}) {
    DirGraph g = nodes_of_t(20, 0);
    std::string query = "MATCH (n:T) SET ";
    for (uint32_t k = 0; k < names; ++k) {
      query += (k == 0 ? "n.p" : ", n.p") + std::to_string(k) + " = " + std::to_string(k);
    }
    testing::work() = {};
    EXPECT_EQ(run(g, query).stats->properties_set, 20u * names);
    EXPECT_LE(testing::work().property_column_steps, 3u * 20u * names) << names;
    // Each node lists k first, then the new names in the order written.
    const property_map::PropertyMap last = g.props(*g.node(19)).to_map();
    ASSERT_EQ(last.size(), names + 1);
    EXPECT_EQ(last.symbol_at(0).view(), "k");
    EXPECT_EQ(last.symbol_at(names).view(), "p" + std::to_string(names - 1));
  }
}

}  // namespace
}  // namespace mavel::cypher::executor
