/*
 * Tests the upkeep of a DirGraph: vacuum, reindex, rebuilding the type lists, and listing and
 * rebuilding index keys. Several tests change the store through DirGraphTestPeer, bypassing index
 * upkeep, and then check that the rebuild picks up those changes. The tests call only the public
 * store methods, the peer and the two helpers below.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/schema/schema.h"
#include "graph/schema/test_peer.h"

namespace mavel::schema {
namespace {

using Ids = std::vector<uint32_t>;

// Adds a node with the given id and an int property "x", and returns the slot the store gave it.
uint32_t add(DirGraph& g, std::string_view type, int64_t id, int64_t x) {
  NewNode n(Value::int64(id), Value::null(), type);
  n.properties.set("x", Value::int64(x));
  return *g.add_node(std::move(n));
}

// Returns (other end, connection type) pairs in the order the graph lists a node's outgoing
// connections.
std::vector<std::pair<uint32_t, std::string>> out_edges(const DirGraph& g, uint32_t n) {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (auto a : g.graph().out_edges(n)) out.emplace_back(a.other, a.data.connection_type.str());
  return out;
}

TEST(Vacuum, NothingToCompactReturnsEmptyMap) {
  DirGraph g;
  add(g, "P", 0, 0);
  add(g, "P", 1, 1);
  uint32_t e = *g.add_edge(0, 1, EdgeData("K"));
  (void)g.add_edge(1, 0, EdgeData("K"));
  g.remove_edge(e);
  // vacuum compacts only node slots, so a vacant connection slot alone gives no remap.
  EXPECT_TRUE(g.vacuum().empty());
  EXPECT_EQ(g.edge_slot_count(), 2u);  // the vacant connection slot stays

  add(g, "P", 2, 2);
  // An empty map here means vacuumed saw node_count (2) equal node_bound, so a trailing vacant
  // slot does not count even though the slot count stays 3.
  g.remove_node(2);  // vacant slot after the last live node only
  EXPECT_TRUE(g.vacuum().empty());
  EXPECT_EQ(g.node_slot_count(), 3u);
}

TEST(Vacuum, RenumbersNodesKeepsConnectionsAndRebuildsIndexes) {
  DirGraph g;
  uint32_t n0 = add(g, "P", 10, 1);
  uint32_t n1 = add(g, "P", 11, 1);
  uint32_t n2 = add(g, "P", 12, 1);
  uint32_t n3 = add(g, "Q", 13, 1);
  EdgeData w("W");
  w.properties.set("weight", Value::float64(0.5));
  (void)g.add_edge(n0, n2, EdgeData("A"));  // slot 0
  (void)g.add_edge(n1, n2, EdgeData("DROP"));
  (void)g.add_edge(n0, n3, w);              // slot 2
  (void)g.add_edge(n0, n2, EdgeData("B"));  // slot 3
  g.create_index("P", "x");
  std::vector<std::string> cx = {"x"};
  g.create_composite_index("P", cx);
  g.build_id_index("P");
  g.remove_node(n1);

  NodeRemap remap = g.vacuum();
  // Slot 1 held n1, so the nodes in slots 2 and 3 each move down one. The DROP connection went
  // with n1, which leaves three connection slots.
  EXPECT_EQ(remap, (NodeRemap{{0, 0}, {2, 1}, {3, 2}}));
  EXPECT_EQ(g.node_slot_count(), 3u);
  EXPECT_EQ(g.node_count(), 3u);
  EXPECT_EQ(g.edge_slot_count(), 3u);
  EXPECT_EQ(g.node(1)->id, Value::int64(12));
  // New edge numbering follows old slot order; lists stay newest first.
  EXPECT_EQ(out_edges(g, 0),
            (std::vector<std::pair<uint32_t, std::string>>{{1, "B"}, {2, "W"}, {1, "A"}}));
  // The W connection now runs from slot 0 to the old n3, which is slot 2.
  uint32_t we = *g.graph().find_edge(0, 2);
  EXPECT_EQ(*g.edge(we)->properties.get("weight"), Value::float64(0.5));
  EXPECT_EQ(g.lookup_by_index("P", "x", Value::int64(1)), (Ids{0, 1}));
  EXPECT_EQ(g.lookup_by_composite_index("P", cx, std::vector<Value>{Value::int64(1)}), (Ids{0, 1}));
  // rebuild_derived_tables clears the id indexes, but lookup by id still finds the renumbered
  // node.
  EXPECT_FALSE(g.has_id_index("P"));
  EXPECT_EQ(g.lookup_by_id("P", Value::int64(12)), std::optional<uint32_t>(1));
  EXPECT_EQ(*g.nodes_of_type("P"), (Ids{0, 1}));
  EXPECT_TRUE(g.has_connection_type("W"));
  EXPECT_FALSE(g.has_connection_type("DROP"));
  // After compaction the next new node takes the first slot past the three live ones.
  EXPECT_EQ(*g.add_node(NewNode(Value::int64(1), Value::null(), "P")), 3u);
}

TEST(Reindex, RebuildsListsIndexesAndConnectionTypes) {
  DirGraph g;
  uint32_t a = add(g, "P", 1, 5);
  uint32_t b = add(g, "P", 2, 5);
  (void)g.add_edge(a, b, EdgeData("K"));
  g.create_index("P", "x");
  std::vector<std::string> cx = {"x"};
  g.create_composite_index("P", cx);
  g.build_id_index("P");
  g.upsert_connection_type_metadata("OLD", "P", "P", {});
  // Changes made behind the indexes' back are picked up by reindex.
  DirGraphTestPeer::set_property(g, a, "x", Value::int64(6));
  DirGraphTestPeer::connection_types(g).insert(Symbol("STALE"));
  g.reindex();
  EXPECT_TRUE(g.id_indices().empty());
  EXPECT_TRUE(g.connection_types().contains(Symbol("K")));
  // rebuild_connection_types clears the set first, so a type with no live connection is dropped.
  EXPECT_FALSE(g.connection_types().contains(Symbol("STALE")));
  EXPECT_EQ(g.lookup_by_index("P", "x", Value::int64(6)), Ids{a});
  EXPECT_EQ(g.lookup_by_index("P", "x", Value::int64(5)), Ids{b});
  EXPECT_EQ(g.lookup_by_composite_index("P", cx, std::vector<Value>{Value::int64(6)}), Ids{a});
  // Connection-type metadata is not a derived table, so reindex keeps it.
  EXPECT_EQ(g.connection_type_metadata().size(), 1u);
}

TEST(Reindex, TypeListsAreAscendingAndDropEmptiedTypes) {
  DirGraph g;
  add(g, "P", 1, 0);
  add(g, "Q", 2, 0);
  add(g, "P", 3, 0);
  DirGraphTestPeer::graph(g).remove_node(1);  // behind the store's back
  DirGraphTestPeer::graph(g).remove_node(0);
  (void)DirGraphTestPeer::graph(g).add_node(
      NodeData{Value::int64(4), Value::null(), Symbol("P"), 0});  // slot 0
  g.rebuild_type_indices();
  EXPECT_EQ(*g.nodes_of_type("P"), (Ids{0, 2}));
  // The lists are built fresh from live nodes only, so a type with no nodes has no list.
  EXPECT_EQ(g.nodes_of_type("Q"), nullptr);
}

TEST(IndexKeys, PopulateAndRebuildFromKeys) {
  DirGraph g;
  g.populate_index_keys();
  EXPECT_TRUE(g.property_index_keys().empty());
  EXPECT_TRUE(g.composite_index_keys().empty());
  g.rebuild_indices_from_keys();
  EXPECT_TRUE(g.list_property_indexes().empty());

  add(g, "P", 1, 5);
  g.create_index("P", "x");
  // Type A has no nodes; the index is still recorded as a key.
  g.create_index("A", "y");
  std::vector<std::string> yx = {"y", "x"};
  g.create_composite_index("P", yx);
  g.populate_index_keys();
  using Keys = std::vector<std::pair<std::string, std::string>>;
  // The keys come out ordered by type, so A is listed before P.
  EXPECT_EQ(g.property_index_keys(), (Keys{{"A", "y"}, {"P", "x"}}));
  ASSERT_EQ(g.composite_index_keys().size(), 1u);
  EXPECT_EQ(g.composite_index_keys()[0].second, yx);

  DirGraph loaded;
  add(loaded, "P", 1, 5);
  DirGraphTestPeer::property_index_keys(loaded) = g.property_index_keys();
  DirGraphTestPeer::composite_index_keys(loaded) = g.composite_index_keys();
  // The keys are copied in through the peer, as a loaded store would hold them, then the indexes
  // are built from them.
  loaded.rebuild_indices_from_keys();
  EXPECT_EQ(loaded.lookup_by_index("P", "x", Value::int64(5)), Ids{0});
  EXPECT_TRUE(loaded.has_index("A", "y"));
  EXPECT_TRUE(loaded.has_composite_index("P", yx));
  // rebuild_indices_from_keys leaves the key lists in place.
  EXPECT_EQ(loaded.property_index_keys().size(), 2u);
}

}  // namespace
}  // namespace mavel::schema
