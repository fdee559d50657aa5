// Tests of expansion by hops, subgraph extraction and the counts that
// describe an extraction.

#include "graph/subgraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mavel::subgraph {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using schema::NodeData;
using schema::ParentKey;
using schema::PropertyMap;
using values::Value;
using Nodes = std::vector<uint32_t>;

CurrentSelection from(Nodes nodes) {
  CurrentSelection s;
  s.levels.back().add_selection(std::nullopt, std::move(nodes));
  return s;
}

Nodes only_group(const CurrentSelection& s) {
  const auto& groups = s.levels.back().selections;
  EXPECT_EQ(groups.size(), 1u);
  if (groups.empty()) return {};
  auto found = groups.find(std::nullopt);
  EXPECT_TRUE(found.has_value());
  if (!found) return {};
  Nodes v(found->begin(), found->end());
  std::sort(v.begin(), v.end());
  return v;
}

uint32_t add(DirGraph& g, const char* type, int64_t id, const char* prop = nullptr) {
  PropertyMap props;
  if (prop != nullptr) props.set("p", Value::string(prop));
  return g
      .add_node(
          NewNode(Value::int64(id), Value::string(std::to_string(id)), type, std::move(props)))
      .value();
}

void connect(DirGraph& g, uint32_t s, uint32_t t, const char* type, int64_t w = 0) {
  PropertyMap props;
  props.set("w", Value::int64(w));
  ASSERT_TRUE(g.add_edge(s, t, EdgeData(type, std::move(props))).ok());
}

TEST(Expand, ByHopsOverAnyTypeAndDirection) {
  // Chain a-b-c-d with mixed directions and types.
  DirGraph g;
  const uint32_t a = add(g, "N", 1), b = add(g, "N", 2), c = add(g, "N", 3), d = add(g, "N", 4);
  connect(g, a, b, "X");
  connect(g, c, b, "Y");
  connect(g, c, d, "X");
  struct Case {
    uint64_t hops;
    Nodes start;
    Nodes expected;
  } cases[] = {
      {0, {b, b, a}, {a, b}},  // hops 0 only collapses to distinct nodes
      {1, {a}, {a, b}},
      {2, {a}, {a, b, c}},
      {10, {a}, {a, b, c, d}},
      {~uint64_t{0}, {d}, {a, b, c, d}},  // stops after the pass that finds nothing
      {1, {99}, {99}},                    // an index that is not live stays, reaching nothing
      {3, {}, {}},
  };
  for (const Case& k : cases) {
    CurrentSelection s = from(k.start);
    ASSERT_TRUE(expand(g, s, k.hops).ok());
    EXPECT_EQ(only_group(s), k.expected) << k.hops;
    EXPECT_NE(s.levels.back().scope(schema::FreshLevel::AllNodes), schema::LevelScope::AllNodes);
    ASSERT_EQ(s.execution_plan.size(), 1u);
    EXPECT_EQ(s.execution_plan[0].operation, "EXPAND");
    EXPECT_FALSE(s.execution_plan[0].node_type);
    EXPECT_EQ(s.execution_plan[0].estimated_rows, k.start.size());
    EXPECT_EQ(s.execution_plan[0].actual_rows, k.expected.size());
  }
}

TEST(Expand, FreshLevelGivesAnEmptyGroupNotTheGraph) {
  DirGraph g;
  add(g, "N", 1);
  CurrentSelection s;
  ASSERT_TRUE(expand_selection(g, s, 1).ok());
  EXPECT_EQ(only_group(s), Nodes{});
  EXPECT_NE(s.levels.back().scope(schema::FreshLevel::AllNodes), schema::LevelScope::AllNodes);
  CurrentSelection none;
  none.levels.clear();
  util::Status st = expand(g, none, 1);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "No active selection level");
  EXPECT_TRUE(none.execution_plan.empty());
}

// Store: P nodes a, b, c (c removed later) and Q node q; connections
// a->b K (twice), b->a K, a->a L, b->q K, q->a M.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = add(g_, "P", 10, "pa");
    b_ = add(g_, "P", 20);
    c_ = add(g_, "P", 30);
    q_ = add(g_, "Q", 40, "pq");
    connect(g_, a_, b_, "K", 1);
    connect(g_, a_, b_, "K", 2);
    connect(g_, b_, a_, "K", 3);
    connect(g_, a_, a_, "L", 4);
    connect(g_, b_, q_, "K", 5);
    connect(g_, q_, a_, "M", 6);
    g_.remove_node(c_);
    g_.upsert_node_type_metadata("P", {{"p", "String"}});
    g_.upsert_node_type_metadata("Q", {{"p", "String"}});
    g_.upsert_connection_type_metadata("K", "P", "P", {{"w", "Int64"}});
    g_.upsert_connection_type_metadata("M", "Q", "P", {});
    g_.upsert_connection_type_metadata("Unused", "P", "P", {});
  }
  DirGraph g_;
  uint32_t a_, b_, c_, q_;
};

TEST_F(ExtractTest, CopiesSelectedNodesAndTheConnectionsAmongThem) {
  // b under two parents and a removed node: each live node is copied once.
  CurrentSelection s;
  s.levels.back().add_selection(ParentKey(a_), {b_, c_});
  s.levels.back().add_selection(ParentKey(q_), {a_, b_});
  const DirGraph before = g_;
  util::Result<DirGraph> r = extract_subgraph(g_, s);
  ASSERT_TRUE(r.ok());
  const DirGraph& sub = *r;
  EXPECT_EQ(sub.node_count(), 2u);
  EXPECT_EQ(sub.node_slot_count(), 2u);
  EXPECT_EQ(sub.edge_count(), 4u);  // K a->b twice, K b->a, L a->a
  std::vector<std::string> seen;
  for (uint32_t i : sub.graph().node_indices()) {
    const NodeData* n = sub.node(i);
    const NodeData* old = n->id == Value::int64(10) ? g_.node(a_) : g_.node(b_);
    EXPECT_EQ(n->title, old->title);
    EXPECT_EQ(n->node_type, old->node_type);
    EXPECT_EQ(sub.props(*n).to_map(), g_.props(*old).to_map());
    int64_t weight_sum = 0;
    for (const auto& adj : sub.graph().out_edges(i)) {
      seen.push_back(std::string(adj.data.connection_type.view()));
      weight_sum += adj.data.properties.get("w")->as_int64();
    }
    EXPECT_EQ(weight_sum, n->id == Value::int64(10) ? 1 + 2 + 4 : 3);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"K", "K", "K", "L"}));
  EXPECT_EQ(sub.live_nodes_of_type("P").size(), 2u);
  EXPECT_FALSE(sub.has_node_type("Q"));
  // Types of the copied connections are in use; metadata only for copied types.
  EXPECT_TRUE(sub.has_connection_type("K"));
  EXPECT_TRUE(sub.has_connection_type("L"));
  EXPECT_FALSE(sub.has_connection_type("M"));
  EXPECT_EQ(sub.connection_types().size(), 2u);
  EXPECT_EQ(sub.node_type_metadata().size(), 1u);
  EXPECT_TRUE(sub.node_type_metadata().contains("P"));
  EXPECT_EQ(sub.connection_type_metadata().size(), 1u);
  EXPECT_EQ(sub.connection_type_metadata().at("K").property_types.at("w"), "Int64");
  EXPECT_FALSE(sub.schema_definition());
  EXPECT_TRUE(sub.id_indices().empty());
  EXPECT_TRUE(sub.property_indices().empty());
  // The source store is unchanged.
  EXPECT_EQ(g_.node_count(), before.node_count());
  EXPECT_EQ(g_.edge_count(), before.edge_count());
  EXPECT_EQ(g_.connection_types(), before.connection_types());

  util::Result<SubgraphStats> stats = get_subgraph_stats(g_, s);
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->node_count, sub.node_count());
  EXPECT_EQ(stats->edge_count, sub.edge_count());
  using Tally = std::vector<std::pair<std::string, size_t>>;
  EXPECT_EQ(stats->node_types, (Tally{{"P", 2}}));
  EXPECT_EQ(stats->connection_types, (Tally{{"K", 3}, {"L", 1}}));
}

TEST_F(ExtractTest, SchemaDefinitionIsCopied) {
  schema::SchemaDefinition def;
  def.add_node_schema("P", schema::NodeSchemaDefinition{{"p"}, {}, {{"p", "String"}}});
  def.add_connection_schema(
      "K", schema::ConnectionSchemaDefinition{"P", "P", "one-to-many", {"w"}, {{"w", "Int64"}}});
  g_.set_schema(def);
  util::Result<DirGraph> r = extract_subgraph(g_, from({a_}));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->schema_definition());
  EXPECT_EQ(r->schema_definition()->nodes.at("P").required, std::vector<std::string>{"p"});
  EXPECT_EQ(r->schema_definition()->connections.at("K").cardinality, "one-to-many");
  EXPECT_EQ(r->schema_definition()->connections.at("K").property_types.at("w"), "Int64");
}

TEST_F(ExtractTest, EmptySelectionAndNoLevel) {
  util::Result<DirGraph> r = extract_subgraph(g_, from({}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->node_count(), 0u);
  EXPECT_TRUE(r->connection_types().empty());
  util::Result<SubgraphStats> stats = get_subgraph_stats(g_, CurrentSelection());
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->node_count, 0u);
  EXPECT_EQ(stats->edge_count, 0u);
  EXPECT_TRUE(stats->node_types.empty());
  EXPECT_TRUE(stats->connection_types.empty());
  CurrentSelection none;
  none.levels.clear();
  EXPECT_EQ(extract_subgraph(g_, none).error().message, "No active selection level");
  EXPECT_EQ(get_subgraph_stats(g_, none).error().message, "No active selection level");
}

}  // namespace
}  // namespace mavel::subgraph
