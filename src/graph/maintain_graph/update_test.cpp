// Tests of the store-back routine and of connections made from a selection:
// entry handling and error order, metadata, index upkeep, removed nodes.

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "graph/maintain_graph/maintain_graph.h"
#include "util/fail_alloc.h"
#include "util/work_count.h"

namespace mavel::maintain_graph {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using values::Value;

// Builds n nodes of type "P" with id i and title "p" followed by i; the tests below address them
// by the indices 0 to n-1. EXPECT_TRUE is used because gtest's ASSERT macros can only be used in
// functions that return void, so a failed add marks the test failed but still returns the graph.
DirGraph people(int n) {
  DirGraph g;
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(
        g.add_node(NewNode(Value::int64(i), Value::string("p" + std::to_string(i)), "P")).ok());
  }
  return g;
}

// One new name per call, on one node and then on another that gains every name the first
// made: the names kept by the type and each row's key order cost a bounded number of steps
// per write, at any number of names.
TEST(UpdateNodeProperties, ManyNewNamesCostStepsLinearInTheWrites) {
  // Each size makes 2 × names single-entry writes, so the bound of 4 × names allows two counted
  // steps per write on average. Holding at both 2000 and 8000 shows the per-write cost does not
  // grow with the number of names already kept.
  for (int names : {2000, 8000}) {
    DirGraph g = people(2);
    // Resets the counters so only this size's updates are counted.
    testing::work() = {};
    // Node 0 gets every name first, so each write to node 1 adds a name the type already holds but
    // the row does not.
    for (uint32_t node : {0u, 1u}) {
      for (int k = 0; k < names; ++k) {
        const std::vector<UpdateEntry> one = {{node, Value::int64(k)}};
        ASSERT_TRUE(
            update_node_properties(g, UpdateEntries::pairs(one), "p" + std::to_string(k)).ok());
      }
    }
    EXPECT_LE(testing::work().property_column_steps, 4u * static_cast<uint64_t>(names)) << names;
    // Node 1's row must hold every name, in write order from "p0" to the last one.
    const property_map::PropertyMap second = g.props(*g.node(1)).to_map();
    ASSERT_EQ(second.size(), static_cast<size_t>(names));
    EXPECT_EQ(second.symbol_at(0).view(), "p0");
    EXPECT_EQ(second.symbol_at(names - 1).view(), "p" + std::to_string(names - 1));
  }
}

// Traced through update_pairs: the node-less entry and the entries for 1 (removed) and 7 (never
// made) are skipped, giving 3. Nodes 0 and 2 are written, giving 2. The first live entry's Int64
// value sets the type name.
TEST(UpdateNodeProperties, EntriesAndErrorOrder) {
  DirGraph g = people(3);
  // Pre-recording "String" for x makes the record step warn when it replaces it with "Int64".
  g.upsert_node_type_metadata("P", {{"x", "String"}});
  g.remove_node(1);
  const std::vector<UpdateEntry> entries = {
      {std::nullopt, Value::int64(9)},
      {0, Value::int64(5)},
      {1, Value::int64(6)},
      {7, Value::int64(7)},
      {2, Value::int64(8)},
  };
  auto r = update_node_properties(g, UpdateEntries::pairs(entries), "x");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->operation, "update_node_properties");
  EXPECT_EQ(r->nodes_updated, 2u);
  EXPECT_EQ(r->nodes_skipped, 3u);
  // "Not found" lines are added during the scan, the mismatch warning when P is recorded after the
  // scan, and the held "out of bounds" lines last.
  EXPECT_EQ(r->errors, (std::vector<std::string>{
                           "Node index NodeIndex(1) not found in graph",
                           "Node index NodeIndex(7) not found in graph",
                           "Type mismatch for property 'x': existing schema has 'String', but "
                           "data has 'Int64'",
                           "Node index NodeIndex(1) is out of bounds",
                           "Node index NodeIndex(7) is out of bounds",
                       }));
  EXPECT_EQ(*g.props(*g.node(0)).get("x"), Value::int64(5));
  EXPECT_EQ(*g.props(*g.node(2)).get("x"), Value::int64(8));
  EXPECT_EQ(g.node_type_metadata().at("P").at("x"), "Int64");
}

// A node list (one value for all, or a value per node) reports as the pairs do: the
// missing nodes' "not found" lines, the type warnings in the order the types are met,
// then their "out of bounds" lines; the live nodes are written.
TEST(UpdateNodeProperties, NodeListsReportInTheSameOrder) {
  // Runs the same-value form and the per-node column form against one expected report.
  for (bool one_value : {true, false}) {
    DirGraph g = people(3);
    // The Q node sits at index 3 and heads the list, so Q is met before P, and its Boolean warning
    // comes before P's String warning.
    ASSERT_TRUE(g.add_node(NewNode(Value::int64(10), Value::string("q"), "Q")).ok());  // index 3
    g.upsert_node_type_metadata("P", {{"x", "String"}});
    g.upsert_node_type_metadata("Q", {{"x", "Boolean"}});
    g.remove_node(1);
    // Indices 1 (removed) and 7 (never made) are missing, giving 2 skipped; 3, 0 and 2 are
    // written, giving 3 updated.
    const std::vector<uint32_t> nodes = {3, 1, 0, 7, 2};
    const Value same = Value::int64(4);
    const std::vector<Value> values = {Value::int64(5), Value::int64(6), Value::int64(7),
                                       Value::int64(8), Value::int64(9)};
    auto r = update_node_properties(
        g,
        one_value ? UpdateEntries::same_value(nodes, same) : UpdateEntries::columns(nodes, values),
        "x");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->nodes_updated, 3u);
    EXPECT_EQ(r->nodes_skipped, 2u);
    EXPECT_EQ(r->errors, (std::vector<std::string>{
                             "Node index NodeIndex(1) not found in graph",
                             "Node index NodeIndex(7) not found in graph",
                             "Type mismatch for property 'x': existing schema has 'Boolean', "
                             "but data has 'Int64'",
                             "Type mismatch for property 'x': existing schema has 'String', but "
                             "data has 'Int64'",
                             "Node index NodeIndex(1) is out of bounds",
                             "Node index NodeIndex(7) is out of bounds",
                         }));
    // In column form a node takes the value at its position in the list, so node 3 gets values[0],
    // node 0 values[2] and node 2 values[4].
    EXPECT_EQ(*g.props(*g.node(3)).get("x"), one_value ? same : values[0]);
    EXPECT_EQ(*g.props(*g.node(0)).get("x"), one_value ? same : values[2]);
    EXPECT_EQ(*g.props(*g.node(2)).get("x"), one_value ? same : values[4]);
    EXPECT_EQ(g.node_type_metadata().at("P").at("x"), "Int64");
    EXPECT_EQ(g.node_type_metadata().at("Q").at("x"), "Int64");
  }
}

// An entry whose node was removed after its selection was made reads as an
// entry of a node that is not live, though a new node holds the slot now.
TEST(UpdateNodeProperties, EntryOfARemovedNodeWritesNothing) {
  DirGraph g = people(2);
  // The third field marks the entry's node as removed, so node 0 is treated as missing even though
  // the graph still has a live node there.
  const std::vector<UpdateEntry> entries = {{0, Value::int64(5), true}, {1, Value::int64(6)}};
  auto r = update_node_properties(g, UpdateEntries::pairs(entries), "x");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->nodes_updated, 1u);
  EXPECT_EQ(r->nodes_skipped, 1u);
  EXPECT_EQ(r->errors, (std::vector<std::string>{
                           "Node index NodeIndex(0) not found in graph",
                           "Node index NodeIndex(0) is out of bounds",
                       }));
  // Node 0 gains no x, and only node 1 is counted as updated.
  EXPECT_FALSE(g.props(*g.node(0)).get("x"));
  EXPECT_EQ(*g.props(*g.node(1)).get("x"), Value::int64(6));
}

TEST(UpdateNodeProperties, NothingToDo) {
  DirGraph g = people(1);
  // An empty entry list is rejected before any scan or write.
  auto none = update_node_properties(g, UpdateEntries::pairs({}), "x");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "No nodes to update");
  // Entries with no node are only counted as skipped. No type name is found, so nothing is
  // recorded, and the zero update count adds the "No nodes were updated" line.
  const std::vector<UpdateEntry> parentless = {{std::nullopt, Value::null()},
                                               {std::nullopt, Value::null()}};
  auto r = update_node_properties(g, UpdateEntries::pairs(parentless), "x");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->nodes_updated, 0u);
  EXPECT_EQ(r->nodes_skipped, 2u);
  EXPECT_EQ(r->errors, std::vector<std::string>{"No nodes were updated"});
  // No type was met, so no metadata entry for P is created.
  EXPECT_FALSE(g.node_type_metadata().contains("P"));
}

// An update of one node fails whole at any allocation: the type's metadata and the node's
// value stay as they were; the report is made before the value is written.
TEST(UpdateNodeProperties, OneNodeIsAllOrNothing) {
  // The base graph holds "old" under x and records x as String; each attempt below runs on a fresh
  // copy of it.
  DirGraph base = people(2);
  base.upsert_node_type_metadata("P", {{"x", "String"}});
  ASSERT_TRUE(base.set_node_property(0, "x", Value::string("old")));
  const std::vector<uint32_t> node = {0};
  const Value value = Value::int64(7);
  const std::vector<UpdateEntry> pair = {{0, value}};
  for (bool listed : {true, false}) {
    // "x" overwrites an existing value and type record; "a new name" adds both.
    for (const char* property : {"x", "a new name"}) {
      bool fired = true;
      // Allows n allocations before failing, raising n until the reset reports that no failure was
      // triggered, which means the update finished within n allocations.
      for (int64_t n = 0; fired; ++n) {
        DirGraph g = base;
        auto read = [&] {
          const schema::PropRef v = g.props(*g.node(0)).get(property);
          return v ? std::optional<Value>(*v) : std::nullopt;
        };
        const std::optional<Value> before = read();
        bool done = false;
        // Arms the allocation failure just before the call, so reading the old value above is not
        // counted.
        util::fail_allocations_after(n);
        try {
          done =
              update_node_properties(
                  g, listed ? UpdateEntries::same_value(node, value) : UpdateEntries::pairs(pair),
                  property)
                  .ok();
        } catch (const std::bad_alloc&) {
        }
        // Disarms the failure; its result ends the loop once an attempt ran without a failed
        // allocation.
        fired = util::fail_allocations_after(-1);
        const auto& metadata = g.node_type_metadata().at("P");
        // A completed update must hold both the new value and the Int64 record.
        if (done) {
          EXPECT_EQ(read(), value) << n;
          EXPECT_EQ(metadata.at(property), "Int64") << n;
        } else {
          // A failed update must leave the node's value and P's whole metadata exactly as they
          // were in the base graph.
          EXPECT_EQ(read(), before) << listed << property << n;
          EXPECT_EQ(metadata, base.node_type_metadata().at("P")) << listed << property << n;
        }
      }
    }
  }
}

TEST(UpdateNodeProperties, TypeNames) {
  const std::vector<std::pair<Value, const char*>> cases = {
      {Value::unique_id(1), "UniqueId"}, {Value::int64(1), "Int64"},
      {Value::float64(1), "Float64"},    {Value::string("a"), "String"},
      {Value::boolean(true), "Unknown"}, {Value::date(values::Date{1}), "Unknown"},
      {Value::null(), "Unknown"},
  };
  // Numbers and strings report their kind name; unique ids pass that test too. Booleans, dates and
  // null report "Unknown".
  for (const auto& [v, name] : cases) EXPECT_STREQ(update_type_name(v), name);
}

// Many nodes with one value, through chunked flushes, with indexes on the
// property: every node is written and the indexes answer for every one.
TEST(UpdateNodeProperties, SharedValueKeepsIndexesCurrent) {
  // 2500 nodes; every second one gives 1250 writes of the same value.
  DirGraph g = people(2500);
  g.create_index("P", "flag");
  std::vector<std::string> both = {"flag", "k"};
  // A composite index on flag and k is created alongside the single index on flag; k is never set.
  g.create_composite_index("P", both);
  std::vector<uint32_t> nodes;
  for (uint32_t i = 0; i < 2500; i += 2) nodes.push_back(i);
  const Value flag = Value::boolean(true);
  auto r = update_node_properties(g, UpdateEntries::same_value(nodes, flag), "flag");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->nodes_updated, nodes.size());
  // The flag index must return exactly the written nodes, in ascending order.
  EXPECT_EQ(g.lookup_by_index("P", "flag", flag), nodes);
  // k was never written, so the composite key pairs the flag with null.
  const std::vector<Value> key = {flag, Value::null()};
  EXPECT_EQ(g.lookup_by_composite_index("P", both, key), nodes);
}

// Values in columns over runs of two node types: the indexed type keeps its index, the
// other its key-lookup table current; a node that is gone is reported as in a list of pairs.
TEST(UpdateNodeProperties, ColumnsKeepIndexesAndKeyLookupsCurrent) {
  DirGraph g;
  for (int i = 0; i < 6; ++i) {
    // Types run P, P, Q, Q, P, P, so the column pass crosses from one type to the other twice.
    const char* type = i < 2 || i >= 4 ? "P" : "Q";
    ASSERT_TRUE(g.add_node(NewNode(Value::int64(i), Value::string("n"), type)).ok());
  }
  g.create_index("P", "v");
  const schema::KeyField field{schema::KeyField::Kind::Property, interner::Symbol("v")};
  const std::vector<Value> seven = {Value::int64(7)};
  // Before the update, no Q node has v = 7.
  EXPECT_EQ(g.find_first_by_key(interner::Symbol("Q"), {&field, 1}, seven), std::nullopt);
  const std::vector<uint32_t> nodes = {0, 1, 2, 3, 4, 5};
  std::vector<Value> values;
  // Node i gets i + 5, so node 2 (Q) gets 7 and node 4 (P) gets 9.
  for (int i = 0; i < 6; ++i) values.push_back(Value::int64(i + 5));
  auto r = update_node_properties(g, UpdateEntries::columns(nodes, values), "v");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->nodes_updated, 6u);
  EXPECT_TRUE(r->errors.empty());
  EXPECT_EQ(g.lookup_by_index("P", "v", Value::int64(9)), std::vector<uint32_t>{4});
  // The Q key lookup now finds node 2 through the new value 7.
  EXPECT_EQ(g.find_first_by_key(interner::Symbol("Q"), {&field, 1}, seven), 2u);
  EXPECT_EQ(g.node_type_metadata().at("Q").at("v"), "Int64");

  g.remove_node(3);
  // "w" is a new name, so the report has no mismatch warning, only node 3's two lines.
  r = update_node_properties(g, UpdateEntries::columns(nodes, values), "w");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->nodes_updated, 5u);
  EXPECT_EQ(r->nodes_skipped, 1u);
  EXPECT_EQ(r->errors, (std::vector<std::string>{"Node index NodeIndex(3) not found in graph",
                                                 "Node index NodeIndex(3) is out of bounds"}));
}

CurrentSelection parent_groups(std::vector<std::pair<uint32_t, std::vector<uint32_t>>> groups) {
  CurrentSelection s;
  // Each pair becomes one group in the last level, with the parent and its children.
  for (auto& [parent, children] : groups) s.levels.back().add_selection(parent, children);
  // Marks the level as narrowed, so selection_to_new_connections reads it as groups; the fresh
  // selection in EmptyOrParentlessLevels makes no pairs.
  s.levels.back().mark_narrowed();
  return s;
}

TEST(SelectionToNewConnections, RemovedNodesAreSkippedAndReported) {
  DirGraph g = people(4);
  // The pairs are 0→1, 0→2 and 3→1. Removing 2 and 3 leaves only 0→1, so 1 is created and 2 are
  // skipped.
  CurrentSelection s = parent_groups({{0, {1, 2}}, {3, {1}}});
  g.remove_node(2);
  g.remove_node(3);
  auto r = selection_to_new_connections(g, s, "K", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->connections_created, 1u);
  EXPECT_EQ(r->connections_skipped, 2u);
  EXPECT_EQ(r->errors, (std::vector<std::string>{
                           "Failed to add connection: Node index NodeIndex(2) not found in graph",
                           "Failed to add connection: Node index NodeIndex(3) not found in graph",
                       }));
  EXPECT_EQ(g.edge_count(), 1u);
  // Source and target types come from the first live parent and the first live child, both P.
  EXPECT_EQ(g.connection_type_metadata().at("K").source_type, "P");
}

TEST(SelectionToNewConnections, RemovedParentWhoseSlotWasRefilledMakesNoPair) {
  DirGraph g = people(3);
  CurrentSelection s = parent_groups({{0, {1}}, {2, {1}}});
  // Flags parent 0 as removed in the selection while the graph still holds a live node 0, so its
  // pair is skipped.
  s.levels.back().selections.mark_removed_parents([](uint32_t i) { return i == 0; });
  auto r = selection_to_new_connections(g, s, "K", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->connections_created, 1u);
  EXPECT_EQ(r->connections_skipped, 1u);
  EXPECT_EQ(r->errors, std::vector<std::string>{
                           "Failed to add connection: Node index NodeIndex(0) not found in graph"});
  ASSERT_EQ(g.edge_count(), 1u);
  // Only 2→1 was made; node 0 has no outgoing edge.
  EXPECT_EQ(g.graph().out_degree(0), 0u);
}

TEST(SelectionToNewConnections, EmptyOrParentlessLevels) {
  DirGraph g = people(2);
  CurrentSelection fresh;
  // An unnarrowed level returns an empty report before any processor runs, so K is never
  // registered.
  auto r = selection_to_new_connections(g, fresh, "K", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->connections_created, 0u);
  EXPECT_FALSE(g.has_connection_type("K"));  // nothing changes at all

  CurrentSelection parentless;
  // The parentless group is passed over. No source or target type is found, so no connection
  // metadata is written, but K still becomes a known connection type.
  parentless.levels.back().add_selection(std::nullopt, {0, 1});
  r = selection_to_new_connections(g, parentless, "K", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(g.edge_count(), 0u);
  EXPECT_TRUE(g.has_connection_type("K"));
  EXPECT_TRUE(g.connection_type_metadata().empty());

  // "Skip" is rejected by parse_conflict_handling, so the call fails before reading the selection.
  auto bad = selection_to_new_connections(g, parentless, "K", std::string("Skip"));
  ASSERT_FALSE(bad.ok());
}

}  // namespace
}  // namespace mavel::maintain_graph
