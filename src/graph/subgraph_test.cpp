// Tests of expansion by hops, subgraph extraction and the counts that
// describe an extraction.

#include "graph/subgraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "graph/data_retrieval/data_retrieval.h"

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

// Puts the nodes, repeats included, into one parentless group on the fresh last level.
CurrentSelection from(Nodes nodes) {
  CurrentSelection s;
  s.levels.back().add_selection(std::nullopt, std::move(nodes));
  return s;
}

// Sorts the entries so that expected lists compare whatever order expansion appended them in; a
// failure is recorded when there is not exactly one group or it is not the parentless one.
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

// The id is the given integer and the title is its decimal text; the string property "p" is set
// only when prop is given.
uint32_t add(DirGraph& g, const char* type, int64_t id, const char* prop = nullptr) {
  PropertyMap props;
  if (prop != nullptr) props.set("p", Value::string(prop));
  return g
      .add_node(
          NewNode(Value::int64(id), Value::string(std::to_string(id)), type, std::move(props)))
      .value();
}

// Every connection carries an Int64 weight "w", so parallel connections can be told apart by their
// weights.
void connect(DirGraph& g, uint32_t s, uint32_t t, const char* type, int64_t w = 0) {
  PropertyMap props;
  props.set("w", Value::int64(w));
  ASSERT_TRUE(g.add_edge(s, t, EdgeData(type, std::move(props))).ok());
}

TEST(Expand, ByHopsOverAnyTypeAndDirection) {
  // Chain a-b-c-d with mixed directions and types.
  DirGraph g;
  // The connections are a->b, c->b and c->d, so reaching c from a means following c->b backwards.
  // That checks that expansion ignores direction and type.
  const uint32_t a = add(g, "N", 1), b = add(g, "N", 2), c = add(g, "N", 3), d = add(g, "N", 4);
  connect(g, a, b, "X");
  connect(g, c, b, "Y");
  connect(g, c, d, "X");
  // Tracing from a: pass 1 adds b, and pass 2 adds c through the incoming c->b. From d with the
  // largest hop count, passes 1 to 3 add c, b and a, and pass 4 finds nothing, so the early stop
  // ends the loop.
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
  // Each case starts from a fresh selection, so the plan holds exactly the one EXPAND step.
  for (const Case& k : cases) {
    CurrentSelection s = from(k.start);
    ASSERT_TRUE(expand(g, s, k.hops).ok());
    EXPECT_EQ(only_group(s), k.expected) << k.hops;
    // Expansion marks the level narrowed, so it no longer reads as the whole graph.
    EXPECT_NE(s.levels.back().scope(schema::FreshLevel::AllNodes), schema::LevelScope::AllNodes);
    ASSERT_EQ(s.execution_plan.size(), 1u);
    EXPECT_EQ(s.execution_plan[0].operation, "EXPAND");
    EXPECT_FALSE(s.execution_plan[0].node_type);
    // The estimate counts entries before expansion, repeats included: {b, b, a} gives 3 while
    // actual_rows is 2.
    EXPECT_EQ(s.execution_plan[0].estimated_rows, k.start.size());
    EXPECT_EQ(s.execution_plan[0].actual_rows, k.expected.size());
  }
}

// A fresh level has no groups. Expanding it writes an empty parentless group instead of treating
// the level as all nodes.
TEST(Expand, FreshLevelGivesAnEmptyGroupNotTheGraph) {
  DirGraph g;
  add(g, "N", 1);
  CurrentSelection s;
  ASSERT_TRUE(expand_selection(g, s, 1).ok());
  EXPECT_EQ(only_group(s), Nodes{});
  EXPECT_NE(s.levels.back().scope(schema::FreshLevel::AllNodes), schema::LevelScope::AllNodes);
  CurrentSelection none;
  // With no level left there is no last level, so expand fails before any plan step is recorded.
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
  // Ids 10 to 40 identify the nodes; only a and q carry "p". The weights 1 to 6 identify each
  // connection.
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
    // c has no connections, so removing it leaves a vacant slot and every connection intact.
    g_.remove_node(c_);
    g_.upsert_node_type_metadata("P", {{"p", "String"}});
    g_.upsert_node_type_metadata("Q", {{"p", "String"}});
    g_.upsert_connection_type_metadata("K", "P", "P", {{"w", "Int64"}});
    g_.upsert_connection_type_metadata("M", "Q", "P", {});
    // "Unused" has metadata but no connection, so it tests that only the types of copied
    // connections take metadata.
    g_.upsert_connection_type_metadata("Unused", "P", "P", {});
  }
  DirGraph g_;
  uint32_t a_, b_, c_, q_;
};

TEST_F(ExtractTest, CopiesSelectedNodesAndTheConnectionsAmongThem) {
  // b under two parents and a removed node: each live node is copied once.
  CurrentSelection s;
  // The group under a holds b and the removed c; the group under q repeats b. Since a's index is
  // below q's, b is copied first, c is skipped and b's repeat is ignored.
  s.levels.back().add_selection(ParentKey(a_), {b_, c_});
  s.levels.back().add_selection(ParentKey(q_), {a_, b_});
  const DirGraph before = g_;
  util::Result<DirGraph> r = extract_subgraph(g_, s);
  ASSERT_TRUE(r.ok());
  const DirGraph& sub = *r;
  // Two slots for two nodes shows that the removed c leaves no vacant slot in the copy.
  EXPECT_EQ(sub.node_count(), 2u);
  EXPECT_EQ(sub.node_slot_count(), 2u);
  // b->q and q->a are dropped because q is not selected.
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
    // a's outgoing weights are 1, 2 and 4; b keeps only 3, since its connection to q (weight 5)
    // was not copied.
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
  // Q and its metadata stay out. Of the connection metadata only K's is kept: M's connection was
  // dropped, Unused has none, and L never had any.
  EXPECT_EQ(sub.node_type_metadata().size(), 1u);
  EXPECT_TRUE(sub.node_type_metadata().contains("P"));
  EXPECT_EQ(sub.connection_type_metadata().size(), 1u);
  EXPECT_EQ(sub.connection_type_metadata().at("K").property_types.at("w"), "Int64");
  // The fixture sets no schema, so none is copied.
  EXPECT_FALSE(sub.schema_definition());
  EXPECT_TRUE(sub.id_indices().empty());
  EXPECT_TRUE(sub.property_indices().empty());
  // The source store is unchanged.
  EXPECT_EQ(g_.node_count(), before.node_count());
  EXPECT_EQ(g_.edge_count(), before.edge_count());
  EXPECT_EQ(g_.connection_types(), before.connection_types());

  // The counts over the same selection must match the extracted store: three K connections and one
  // L.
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
  // Only a is selected, and its only kept connection is the L loop, yet the whole definition comes
  // along, K's schema included.
  util::Result<DirGraph> r = extract_subgraph(g_, from({a_}));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->schema_definition());
  EXPECT_EQ(r->schema_definition()->nodes.at("P").required, std::vector<std::string>{"p"});
  EXPECT_EQ(r->schema_definition()->connections.at("K").cardinality, "one-to-many");
  EXPECT_EQ(r->schema_definition()->connections.at("K").property_types.at("w"), "Int64");
}

TEST_F(ExtractTest, EmptySelectionAndNoLevel) {
  // from({}) gives one empty group and so an empty store with no connection types in use.
  util::Result<DirGraph> r = extract_subgraph(g_, from({}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->node_count(), 0u);
  EXPECT_TRUE(r->connection_types().empty());
  // A default selection has a fresh level without groups, which counts as nothing rather than the
  // whole graph.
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

// Everything a reader of a store can tell apart: the slots with their nodes (properties in
// each row's key order) and adjacency orders, the connection slots, the type lists, the
// connection types in use and the metadata.
std::string dump(const DirGraph& g) {
  std::string out;
  for (uint32_t i = 0; i < g.node_bound(); ++i) {
    const NodeData* n = g.node(i);
    // Vacant slots are written too, so two stores match only if every node sits at the same index.
    if (n == nullptr) {
      out += "vacant\n";
      continue;
    }
    out += n->id.debug_text() + " " + n->title.debug_text() + " " + n->node_type.str();
    for (auto [k, v] : g.props(*n)) out += " " + std::string(k) + "=" + v.debug_text();
    out += " out:";
    // Edge indices are listed in adjacency order, so both the slot numbers and the list orders
    // must agree.
    for (auto a : g.graph().out_edges(i)) out += " " + std::to_string(a.edge);
    out += " in:";
    for (auto a : g.graph().in_edges(i)) out += " " + std::to_string(a.edge);
    out += "\n";
  }
  // Connection slots are walked by index and empty ones skipped, comparing each connection's
  // endpoints, type and properties.
  for (uint32_t e = 0; e < g.graph().edge_bound(); ++e) {
    auto ends = g.edge_endpoints(e);
    if (!ends) continue;
    out += "e" + std::to_string(e) + " " + std::to_string(ends->source) + "->" +
           std::to_string(ends->target) + " " + g.edge(e)->connection_type.str();
    for (auto [k, v] : g.edge(e)->properties) out += " " + std::string(k) + "=" + v.debug_text();
    out += "\n";
  }
  for (const std::string& t : g.get_node_types()) {
    out += t + ":";
    if (const auto* list = g.nodes_of_type(t)) {
      for (uint32_t i : *list) out += " " + std::to_string(i);
    }
    out += "\n";
  }
  // Connection types and metadata are sorted because hash containers iterate in no fixed order.
  std::vector<std::string> types;
  for (auto t : g.connection_types()) types.push_back(t.str());
  std::sort(types.begin(), types.end());
  for (const std::string& t : types) out += "uses " + t + "\n";
  std::vector<std::string> meta;
  for (const auto& [t, m] : g.node_type_metadata()) meta.push_back("node meta " + t);
  for (const auto& [t, m] : g.connection_type_metadata()) meta.push_back("edge meta " + t);
  std::sort(meta.begin(), meta.end());
  for (const std::string& m : meta) out += m + "\n";
  return out;
}

// The extraction node by node: add_node of each selected live node's copy in order, then
// add_edge of each connection among them, source by source in list order.
DirGraph one_by_one(const DirGraph& g, const CurrentSelection& s) {
  // This is the reference to compare against. The map stands in for the marks that
  // extract_subgraph uses.
  DirGraph out;
  absl::flat_hash_map<uint32_t, uint32_t> remap;
  Nodes copied;
  for (const auto& group : data_retrieval::ordered_groups(s.levels.back())) {
    for (uint32_t old : group.nodes) {
      const NodeData* n = g.node(old);
      // Like extraction, it skips vacant slots and removed nodes, and copies a repeated index only
      // at its first sighting.
      if (n == nullptr || remap.contains(old)) continue;
      remap[old] = out.add_node(g.new_node_from(*n)).value();
      copied.push_back(old);
    }
  }
  // Connections go in source by source in copying order, and each source's in its list order: the
  // order that kept_edges rebuilds.
  for (uint32_t old : copied) {
    for (const auto& adj : g.graph().out_edges(old)) {
      auto t = remap.find(adj.other);
      if (t != remap.end()) {
        EXPECT_TRUE(out.add_edge(remap[old], t->second, adj.data).ok());
      }
    }
  }
  // Node metadata is copied only for types that got a node list in the copy.
  for (const auto& [t, m] : g.node_type_metadata()) {
    if (out.nodes_of_type(t) != nullptr) out.upsert_node_type_metadata(t, m);
  }
  // Connection metadata is copied only for types that a copied connection put in use.
  for (const auto& [t, m] : g.connection_type_metadata()) {
    if (out.connection_types().contains(interner::Symbol(t))) {
      out.upsert_connection_type_metadata(t, m.source_type, m.target_type, m.property_types);
    }
  }
  return out;
}

// Random stores: types with and without properties, rows whose keys follow their own order,
// values of several kinds, parallel connections and loops, connection slots reused after
// removals (so lists do not run in slot order), removed nodes; random selections over
// several groups with repeats and vacant indices.
TEST(Extract, BuildsTheStoreCopyingNodeByNodeWould) {
  const char* names[] = {"a", "b", "c", "d"};
  // Thirty fixed seeds make every store and selection repeatable.
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    DirGraph g;
    // Stores have between 20 and 79 nodes.
    const uint32_t nodes = 20 + pick(60);
    for (uint32_t i = 0; i < nodes; ++i) {
      const uint32_t t = pick(3);
      PropertyMap props;
      // T2 nodes get no properties. T0 and T1 nodes get up to four keys taken from a shuffled name
      // list, so rows of one type hold their keys in differing orders.
      if (t != 2) {
        std::vector<const char*> order(names, names + 4);
        std::shuffle(order.begin(), order.end(), rng);
        for (uint32_t k = pick(5); k-- > 0;) {
          const uint32_t kind = pick(3);
          props.set(order[k], kind == 0   ? Value::int64(pick(100))
                              : kind == 1 ? Value::float64(pick(100) / 4.0)
                                          : Value::string(std::to_string(pick(9))));
        }
      }
      ASSERT_TRUE(g.add_node(NewNode(Value::int64(i), Value::string("n" + std::to_string(i)),
                                     "T" + std::to_string(t), std::move(props)))
                      .ok());
    }
    // Even seeds put a boolean under "a" on one node, mixing kinds within one column.
    if (seed % 2 == 0) g.set_node_property(pick(nodes), "a", Value::boolean(true));
    // Each of the two rounds adds three connections per node and then removes connections at
    // random slots. The second round's additions reuse freed slots, so lists stop following slot
    // order.
    for (int round = 0; round < 2; ++round) {
      for (uint32_t k = 3 * nodes; k-- > 0;) {
        connect(g, pick(nodes), pick(nodes), pick(2) ? "R" : "S", pick(100));
      }
      for (uint32_t k = nodes; k-- > 0;) g.remove_edge(pick(g.graph().edge_bound()));
    }
    // Up to three node removals leave vacant slots; the same node may be picked twice.
    for (uint32_t k = pick(4); k-- > 0;) g.remove_node(pick(nodes));
    g.upsert_node_type_metadata("T1", {{"a", "Int64"}});
    g.upsert_connection_type_metadata("S", "T0", "T1", {});
    CurrentSelection s;
    // The three groups are the parentless one and those under parents 1 and 2. Each holds up to
    // nodes - 1 picks from 0 to nodes + 2, so repeats and indices past the last node occur.
    for (uint32_t group = 0; group < 3; ++group) {
      Nodes chosen;
      for (uint32_t k = pick(nodes); k-- > 0;) chosen.push_back(pick(nodes + 3));
      s.levels.back().add_selection(group == 0 ? ParentKey() : ParentKey(group), chosen);
    }
    auto bulk = extract_subgraph(g, s);
    ASSERT_TRUE(bulk.ok());
    // The seed is printed on a mismatch, so a failing store can be rebuilt.
    EXPECT_EQ(dump(*bulk), dump(one_by_one(g, s))) << "seed " << seed;
  }
}

}  // namespace
}  // namespace mavel::subgraph
