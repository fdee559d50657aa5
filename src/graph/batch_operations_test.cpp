// Tests of the batch processors: conflict handling of node updates and
// connection items, chunked flushing, and the upkeep of id, property and
// composite indexes where the processors write.

#include "graph/batch_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/schema/test_peer.h"

namespace mavel::batch_operations {
namespace {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using schema::NodeData;

// Sets the entries in the order given, so helpers that read properties back in stored order, such
// as node_props, can check ordering as well as content.
PropertyMap props(std::initializer_list<std::pair<const char*, Value>> entries) {
  PropertyMap m;
  for (const auto& [k, v] : entries) m.set(std::string_view(k), v);
  return m;
}

// Builds a queued creation with an integer id and a title made from it, e.g. id 7 gives the title
// "n7".
NodeCreation creation(const char* type, int64_t id, PropertyMap p = {}) {
  return NodeCreation{Symbol(type), Value::int64(id), Value::string("n" + std::to_string(id)),
                      std::move(p)};
}

// Adds a node straight to the graph, bypassing any processor, with a Null title; the result of
// add_node is dereferenced unchecked, so callers rely on it succeeding, and the node's index is
// returned.
uint32_t add(DirGraph& g, const char* type, int64_t id, PropertyMap p = {}) {
  return *g.add_node(NewNode(Value::int64(id), Value::null(), type, std::move(p)));
}

// An absent text falls back to Update, while given texts must match exactly: "Update" (case), ""
// and "skip " (trailing space) are all rejected with the same quoted message.
TEST(ConflictHandlingParse, TextsAndError) {
  struct Case {
    std::optional<std::string> text;
    std::optional<ConflictHandling> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ConflictHandling::Update},
      {"update", ConflictHandling::Update},
      {"replace", ConflictHandling::Replace},
      {"skip", ConflictHandling::Skip},
      {"preserve", ConflictHandling::Preserve},
      {"Update", std::nullopt},
      {"", std::nullopt},
      {"skip ", std::nullopt},
  };
  for (const Case& c : cases) {
    util::Result<ConflictHandling> r = parse_conflict_handling(c.text);
    if (c.expected) {
      ASSERT_TRUE(r.ok()) << *c.text;
      EXPECT_EQ(*r, *c.expected);
    } else {
      // Only cases with a text reach this branch, so dereferencing c.text in the expected message
      // is valid here.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message,
                "Unknown conflict handling mode: '" + *c.text +
                    "'. Valid options: 'update' (default), 'replace', 'skip', 'preserve'");
    }
  }
}

// Every case starts from a node with a=0, b=2 and a title of "old" or Null, then applies title
// "new" and a=1. Replace drops b, Update merges, Preserve keeps existing values and fills only a
// Null title, and Skip changes nothing and is not counted. Preserve is counted as an update even
// when nothing changes.
TEST(NodeBatch, UpdateModesOnAnExistingNode) {
  struct Case {
    ConflictHandling mode;
    bool null_title_before;
    PropertyMap expected;
    const char* expected_title;  // nullptr: Null
    uint64_t counted;
  };
  const std::vector<Case> cases = {
      {ConflictHandling::Replace, false, props({{"a", Value::int64(1)}}), "new", 1},
      {ConflictHandling::Update, false, props({{"a", Value::int64(1)}, {"b", Value::int64(2)}}),
       "new", 1},
      {ConflictHandling::Preserve, false, props({{"a", Value::int64(0)}, {"b", Value::int64(2)}}),
       "old", 1},
      {ConflictHandling::Preserve, true, props({{"a", Value::int64(0)}, {"b", Value::int64(2)}}),
       "new", 1},
      {ConflictHandling::Skip, false, props({{"a", Value::int64(0)}, {"b", Value::int64(2)}}),
       "old", 0},
  };
  for (const Case& c : cases) {
    DirGraph g;
    uint32_t i = add(g, "T", 1, props({{"a", Value::int64(0)}, {"b", Value::int64(2)}}));
    g.set_node_title(i, c.null_title_before ? Value::null() : Value::string("old"));
    BatchProcessor bp(1);
    NodeUpdate u{i, Value::string("new"), props({{"a", Value::int64(1)}}), c.mode};
    ASSERT_TRUE(bp.add_action(std::move(u), g).ok());
    // The processor is consumed by execute, so each case builds its own.
    util::Result<NodeBatchTotals> totals = std::move(bp).execute(g);
    ASSERT_TRUE(totals.ok());
    EXPECT_EQ(totals->nodes_updated, c.counted);
    EXPECT_EQ(g.props(*g.node(i)).to_map(), c.expected) << static_cast<int>(c.mode);
    EXPECT_EQ(g.node(i)->title, Value::string(c.expected_title));
  }
}

// Queuing succeeds both for a removed node and for index 99, which was never allocated; both are
// dropped only at execute and neither adds to nodes_updated.
TEST(NodeBatch, UpdateOfDeadNodeIsDroppedAndNotCounted) {
  DirGraph g;
  uint32_t i = add(g, "T", 1);
  g.remove_node(i);
  BatchProcessor bp(1);
  ASSERT_TRUE(bp.add_update(NodeUpdate{i, std::nullopt, props({{"a", Value::int64(1)}})}, g).ok());
  ASSERT_TRUE(bp.add_update(NodeUpdate{99, std::nullopt, {}}, g).ok());
  EXPECT_EQ(std::move(bp).execute(g)->nodes_updated, 0u);
}

// The expected row count sets the chunk: below 1000 the chunk equals the count and nothing is
// flushed before execute (999 queued, 0 written). At 1000 or more the chunk is 1000 and
// add_creation flushes each full chunk, so 2500 creations have written 2000 before execute writes
// the last 500.
TEST(NodeBatch, ChunkBoundaries) {
  struct Case {
    size_t expected_rows;
    size_t chunk;
    bool chunked;
    size_t queued;
    uint32_t written_before_execute;
  };
  const std::vector<Case> cases = {
      {0, 0, false, 0, 0},
      {999, 999, false, 999, 0},
      {1000, 1000, true, 1000, 1000},
      {2500, 1000, true, 2500, 2000},
  };
  for (const Case& c : cases) {
    DirGraph g;
    BatchProcessor bp(c.expected_rows);
    EXPECT_EQ(bp.chunk_size(), c.chunk);
    EXPECT_EQ(bp.chunked(), c.chunked);
    for (size_t k = 0; k < c.queued; ++k) {
      ASSERT_TRUE(bp.add_creation(creation("T", static_cast<int64_t>(k)), g).ok());
    }
    EXPECT_EQ(g.node_count(), c.written_before_execute) << c.expected_rows;
    util::Result<NodeBatchTotals> totals = std::move(bp).execute(g);
    ASSERT_TRUE(totals.ok());
    EXPECT_EQ(totals->nodes_created, c.queued);
    EXPECT_EQ(g.node_count(), c.queued);
  }
}

// Collects properties in the store's iteration order, so comparisons with it check that order.
std::vector<std::pair<std::string, Value>> node_props(const DirGraph& g, uint32_t i) {
  std::vector<std::pair<std::string, Value>> out;
  for (auto [key, value] : g.props(*g.node(i))) out.emplace_back(std::string(key), value);
  return out;
}

// Creations of several types whose property lists come in different orders keep each
// node's own order; when the store runs out of node slots the flush stops there, and the
// rows kept for the creations not added hold nothing afterwards.
TEST(NodeBatch, CreationsKeepTheirPropertiesUpToAFullStore) {
  // Caps node slots at 4, so only four of the six creations below can be placed.
  DirGraph g;
  schema::DirGraphTestPeer::graph(g).set_slot_limits_for_testing(4, 0);
  BatchProcessor bp(6);
  ASSERT_TRUE(bp.add_creation(creation("T", 1, props({{"x", Value::int64(1)}})), g).ok());
  ASSERT_TRUE(
      bp.add_creation(creation("T", 2, props({{"y", Value::null()}, {"x", Value::float64(2)}})), g)
          .ok());
  ASSERT_TRUE(bp.add_creation(creation("U", 3, props({{"x", Value::string("u")}})), g).ok());
  ASSERT_TRUE(bp.add_creation(creation("T", 4, props({{"x", Value::int64(4)}})), g).ok());
  ASSERT_TRUE(
      bp.add_creation(creation("T", 5, props({{"x", Value::int64(5)}, {"y", Value::int64(5)}})), g)
          .ok());
  ASSERT_TRUE(bp.add_creation(creation("T", 6, props({{"y", Value::int64(6)}})), g).ok());
  util::Result<NodeBatchTotals> totals = std::move(bp).execute(g);
  // The flush fails on the fifth creation, yet the four nodes already placed stay in the graph.
  ASSERT_FALSE(totals.ok());
  EXPECT_EQ(totals.error().message, "Graph is full: no node index left below 4");
  ASSERT_EQ(g.node_count(), 4u);
  using Props = std::vector<std::pair<std::string, Value>>;
  // Nodes get indices 0 to 3 in queuing order, and the U node in between keeps T's rows from
  // mixing with its own.
  EXPECT_EQ(node_props(g, 0), (Props{{"x", Value::int64(1)}}));
  EXPECT_EQ(node_props(g, 1), (Props{{"y", Value::null()}, {"x", Value::float64(2)}}));
  EXPECT_EQ(node_props(g, 2), (Props{{"x", Value::string("u")}}));
  EXPECT_EQ(node_props(g, 3), (Props{{"x", Value::int64(4)}}));
  const schema::NodeColumns* t = schema::DirGraphTestPeer::node_table(g, Symbol("T"));
  // Column x of type T holds values only for nodes 1, 2 and 4 (the U node's x lives in another
  // table), and y only for node 2, so the rows taken for creations 5 and 6 hold nothing.
  EXPECT_EQ(t->column(t->column_of(Symbol("x"))).count(), 3u);
  EXPECT_EQ(t->column(t->column_of(Symbol("y"))).count(), 1u);
  // A later node of the type takes a row the stopped flush gave back, empty.
  ASSERT_TRUE(g.remove_node(3));
  // The reused row shows only z, with no x or y left over from the stopped creations.
  uint32_t again = add(g, "T", 7, props({{"z", Value::int64(7)}}));
  EXPECT_EQ(node_props(g, again), (Props{{"z", Value::int64(7)}}));
}

// Equal ids are not merged on creation: both nodes exist, and the id index maps 5 to index 1, the
// later one.
TEST(NodeBatch, EqualIdsCreateTwoNodesAndTheLaterWinsTheIdIndex) {
  DirGraph g;
  BatchProcessor bp(2);
  ASSERT_TRUE(bp.add_creation(creation("T", 5), g).ok());
  ASSERT_TRUE(bp.add_creation(creation("T", 5), g).ok());
  ASSERT_EQ(std::move(bp).execute(g)->nodes_created, 2u);
  EXPECT_EQ(g.node_count(), 2u);
  ASSERT_TRUE(g.has_id_index("T"));
  EXPECT_EQ(g.id_indices().at(Symbol("T")).find(Value::int64(5), g.graph()),
            std::optional<uint32_t>(1));
}

// The index built at execute covers the node added before the processor as well as the new one,
// giving size 2.
TEST(NodeBatch, MissingIdIndexIsCreatedComplete) {
  DirGraph g;
  uint32_t old = add(g, "T", 1);
  ASSERT_FALSE(g.has_id_index("T"));
  BatchProcessor bp(1);
  ASSERT_TRUE(bp.add_creation(creation("T", 2), g).ok());
  ASSERT_TRUE(std::move(bp).execute(g).ok());
  const schema::IdIndex& index = g.id_indices().at(Symbol("T"));
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.find(Value::int64(1), g.graph()), std::optional<uint32_t>(old));
}

// After any write through the processor, index lookups answer what a scan
// of the type's nodes answers.
void expect_indexes_match_scan(const DirGraph& g) {
  for (const Value& v : {Value::int64(0), Value::int64(1), Value::int64(2), Value::int64(7)}) {
    std::vector<uint32_t> scan;
    for (uint32_t i : g.live_nodes_of_type("T")) {
      const schema::PropRef a = g.props(*g.node(i)).get("a");
      if (a && *a == v) scan.push_back(i);
    }
    std::vector<uint32_t> hit = g.lookup_by_index("T", "a", v).value_or(std::vector<uint32_t>{});
    std::sort(hit.begin(), hit.end());
    EXPECT_EQ(hit, scan) << v.debug_text();
    std::vector<std::string> ab = {"a", "b"};
    for (const Value& b : {Value::int64(2), Value::null()}) {
      std::vector<uint32_t> cscan;
      for (uint32_t i : g.live_nodes_of_type("T")) {
        const schema::PropRef a = g.props(*g.node(i)).get("a");
        const schema::PropRef bv = g.props(*g.node(i)).get("b");
        Value av = a ? *a : Value::null(), bb = bv ? *bv : Value::null();
        if (av == v && bb == b) cscan.push_back(i);
      }
      std::vector<Value> key = {v, b};
      std::vector<uint32_t> chit =
          g.lookup_by_composite_index("T", ab, key).value_or(std::vector<uint32_t>{});
      std::sort(chit.begin(), chit.end());
      EXPECT_EQ(chit, cscan) << v.debug_text() << " " << b.debug_text();
    }
  }
}

// Skip is left out because it writes nothing. The indexes are built after the plain adds and
// before the processor runs, so only the processor's writes can make them stale.
TEST(NodeBatch, WritesKeepPropertyAndCompositeIndexesCurrent) {
  for (ConflictHandling mode :
       {ConflictHandling::Replace, ConflictHandling::Update, ConflictHandling::Preserve}) {
    DirGraph g;
    uint32_t x = add(g, "T", 1, props({{"a", Value::int64(0)}, {"b", Value::int64(2)}}));
    uint32_t y = add(g, "T", 2, props({{"b", Value::int64(2)}}));
    // Node x's a is in both indexes from the start, so an update must move or keep its entries; y
    // has no a until the update.
    g.create_index("T", "a");
    g.create_composite_index("T", std::vector<std::string>{"a", "b"});
    BatchProcessor bp(4);
    ASSERT_TRUE(bp.add_creation(creation("T", 3, props({{"a", Value::int64(7)}})), g).ok());
    ASSERT_TRUE(
        bp.add_update(NodeUpdate{x, std::nullopt, props({{"a", Value::int64(1)}}), mode}, g).ok());
    ASSERT_TRUE(
        bp.add_update(NodeUpdate{y, std::nullopt, props({{"a", Value::int64(2)}}), mode}, g).ok());
    ASSERT_TRUE(std::move(bp).execute(g).ok());
    expect_indexes_match_scan(g);
  }
}

// ---------------------------------------------------------------------------
// Connections

struct EdgeView {
  // Endpoints of the connection as node indices.
  uint32_t source, target;
  std::string type;
  // A copy of the connection's properties, taken when the snapshot is made.
  PropertyMap props;
};

// Snapshots every connection in edge-index order, with its endpoints, type name and properties.
std::vector<EdgeView> edges(const DirGraph& g) {
  std::vector<EdgeView> out;
  for (uint32_t e : g.graph().edge_indices()) {
    auto ends = *g.edge_endpoints(e);
    out.push_back(
        {ends.source, ends.target, g.edge(e)->connection_type.str(), g.edge(e)->properties});
  }
  return out;
}

// The existing connection a→b always carries w=1, x=9, and the new KNOWS item carries w=5.
TEST(ConnectionBatch, ConflictOnlyWithSameSourceTargetAndType) {
  struct Case {
    ConflictHandling mode;
    const char* existing_type;
    uint64_t created;
    size_t edges_after;
    // Properties of the KNOWS connection afterwards (empty when none exists).
    PropertyMap knows;
  };
  const PropertyMap old_props = props({{"w", Value::int64(1)}, {"x", Value::int64(9)}});
  const PropertyMap merged = props({{"w", Value::int64(5)}, {"x", Value::int64(9)}});
  const PropertyMap added = props({{"w", Value::int64(5)}});
  // With another type present, every mode adds a second connection and leaves the old one alone.
  // With the same type, Update overwrites w and keeps x, Replace keeps only w=5, Skip creates
  // nothing, and Preserve counts one yet keeps the old values.
  const std::vector<Case> cases = {
      // A connection of another type never takes part.
      {ConflictHandling::Update, "WORKS_AT", 1, 2, added},
      {ConflictHandling::Replace, "WORKS_AT", 1, 2, added},
      {ConflictHandling::Skip, "WORKS_AT", 1, 2, added},
      {ConflictHandling::Preserve, "WORKS_AT", 1, 2, added},
      // The same type: the conflict handling decides.
      {ConflictHandling::Update, "KNOWS", 1, 1, merged},
      {ConflictHandling::Replace, "KNOWS", 1, 1, added},
      {ConflictHandling::Skip, "KNOWS", 0, 1, old_props},
      {ConflictHandling::Preserve, "KNOWS", 1, 1, old_props},
  };
  for (const Case& c : cases) {
    DirGraph g;
    uint32_t a = add(g, "P", 1), b = add(g, "P", 2);
    ASSERT_TRUE(g.add_edge(a, b, EdgeData(c.existing_type, old_props)).ok());
    ConnectionBatchProcessor cp(1);
    // The mode is set before queuing because Skip acts when an item is added, as the precheck test
    // shows.
    cp.set_conflict_handling(c.mode);
    ASSERT_TRUE(cp.add_connection(a, b, props({{"w", Value::int64(5)}}), g, Symbol("KNOWS")).ok());
    util::Result<ConnectionBatchTotals> t = std::move(cp).execute(g, Symbol("KNOWS"));
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->connections_created, c.created) << c.existing_type << static_cast<int>(c.mode);
    std::vector<EdgeView> all = edges(g);
    EXPECT_EQ(all.size(), c.edges_after);
    for (const EdgeView& e : all) {
      if (e.type == "KNOWS") {
        EXPECT_EQ(e.props, c.knows) << static_cast<int>(c.mode);
      } else {
        EXPECT_EQ(e.props, old_props);
      }
    }
  }
}

// No mode is set here. Two items for the same pair and type in one load end as a single connection
// whose properties are the union, yet both items count as created.
TEST(ConnectionBatch, RepeatedPairInOneLoadMergesAndCountsBoth) {
  DirGraph g;
  uint32_t a = add(g, "P", 1), b = add(g, "P", 2);
  ConnectionBatchProcessor cp(2);
  ASSERT_TRUE(cp.add_connection(a, b, props({{"w", Value::int64(1)}}), g, Symbol("R")).ok());
  ASSERT_TRUE(cp.add_connection(a, b, props({{"v", Value::int64(2)}}), g, Symbol("R")).ok());
  EXPECT_EQ(std::move(cp).execute(g, Symbol("R"))->connections_created, 2u);
  ASSERT_EQ(edges(g).size(), 1u);
  EXPECT_EQ(edges(g)[0].props, props({{"w", Value::int64(1)}, {"v", Value::int64(2)}}));
}

// The drop happens in add_connection, so the skipped item's property names are never recorded and
// property_fields_tracked stays 0.
TEST(ConnectionBatch, SkipPrecheckDropsWithoutRecordingNames) {
  DirGraph g;
  uint32_t a = add(g, "P", 1), b = add(g, "P", 2);
  ASSERT_TRUE(g.add_edge(a, b, EdgeData("R")).ok());
  ConnectionBatchProcessor cp(1);
  cp.set_conflict_handling(ConflictHandling::Skip);
  ASSERT_TRUE(cp.add_connection(a, b, props({{"w", Value::int64(1)}}), g, Symbol("R")).ok());
  EXPECT_TRUE(cp.property_names().empty());
  util::Result<ConnectionBatchTotals> t = std::move(cp).execute(g, Symbol("R"));
  EXPECT_EQ(t->connections_created, 0u);
  EXPECT_EQ(t->property_fields_tracked, 0u);
}

// Even with zero expected rows and nothing queued, execute records the connection type.
TEST(ConnectionBatch, ExecuteWithNothingQueuedRecordsTheType) {
  DirGraph g;
  ConnectionBatchProcessor cp(0);
  util::Result<ConnectionBatchTotals> t = std::move(cp).execute(g, Symbol("EMPTY_TYPE"));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->connections_created, 0u);
  EXPECT_TRUE(g.connection_types().contains(Symbol("EMPTY_TYPE")));
}

// A hub's existing connections are found across chunks: every row of the
// reload merges into the connection the first load made.
TEST(ConnectionBatch, HubReloadMergesIntoNewestConnections) {
  DirGraph g;
  uint32_t hub = add(g, "P", 0);
  std::vector<uint32_t> leaves;
  for (int k = 1; k <= 2500; ++k) leaves.push_back(add(g, "P", k));
  for (int round = 0; round < 2; ++round) {
    ConnectionBatchProcessor cp(leaves.size());
    for (uint32_t leaf : leaves) {
      ASSERT_TRUE(
          cp.add_connection(hub, leaf, props({{"round", Value::int64(round)}}), g, Symbol("R"))
              .ok());
    }
    EXPECT_EQ(std::move(cp).execute(g, Symbol("R"))->connections_created, leaves.size());
  }
  EXPECT_EQ(g.edge_count(), leaves.size());
  for (const EdgeView& e : edges(g)) EXPECT_EQ(e.props, props({{"round", Value::int64(1)}}));
}

// Of two parallel R connections, Replace rewrites only the newer one (k=1 becomes k=2) and leaves
// k=0. The values are sorted because edge order is not asserted.
TEST(ConnectionBatch, ReplacePicksNewestOfParallelConnections) {
  DirGraph g;
  uint32_t a = add(g, "P", 1), b = add(g, "P", 2);
  ASSERT_TRUE(g.add_edge(a, b, EdgeData("R", props({{"k", Value::int64(0)}}))).ok());
  ASSERT_TRUE(g.add_edge(a, b, EdgeData("R", props({{"k", Value::int64(1)}}))).ok());
  ConnectionBatchProcessor cp(1);
  cp.set_conflict_handling(ConflictHandling::Replace);
  ASSERT_TRUE(cp.add_connection(a, b, props({{"k", Value::int64(2)}}), g, Symbol("R")).ok());
  ASSERT_TRUE(std::move(cp).execute(g, Symbol("R")).ok());
  std::vector<int64_t> ks;
  for (const EdgeView& e : edges(g)) ks.push_back(e.props.get("k")->as_int64());
  std::sort(ks.begin(), ks.end());
  EXPECT_EQ(ks, (std::vector<int64_t>{0, 2}));
}

}  // namespace
}  // namespace mavel::batch_operations
