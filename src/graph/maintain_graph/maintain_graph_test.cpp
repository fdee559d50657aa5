// Tests of the node and connection loaders on column tables: error order
// (a failing call leaves the store as it was), warnings, id matching and the
// connection load's per-row rules.

#include "graph/maintain_graph/maintain_graph.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "graph/schema/test_peer.h"

namespace mavel::maintain_graph {
namespace {

using schema::DirGraph;
using values::ColumnData;
using values::ColumnType;
using values::DataFrame;
using values::Value;

// Each column's type is read from its data before the data is moved into the frame. A column the
// frame refuses flags the test but still returns the rest of the table.
DataFrame table(std::vector<std::pair<std::string, ColumnData>> cols) {
  DataFrame df;
  for (auto& [name, data] : cols) {
    ColumnType t = data.type();
    EXPECT_TRUE(df.add_column(name, t, std::move(data)).ok());
  }
  return df;
}

// An empty optional in any of these column helpers is an empty cell; each helper fixes the
// column's type by the value type it wraps.
ColumnData ids(std::vector<std::optional<uint32_t>> v) { return ColumnData{std::move(v)}; }
ColumnData ints(std::vector<std::optional<int64_t>> v) { return ColumnData{std::move(v)}; }
ColumnData texts(std::vector<std::optional<std::string>> v) { return ColumnData{std::move(v)}; }
ColumnData floats(std::vector<std::optional<double>> v) { return ColumnData{std::move(v)}; }

// Leaving out the title and the conflict handling gives a load that uses its id column for titles
// under the default update handling.
NodeLoadOptions node_opts(std::string type, std::string id, std::optional<std::string> title = {},
                          std::optional<std::string> conflict = {}) {
  return NodeLoadOptions{std::move(type), std::move(id), std::move(title), std::move(conflict)};
}

TEST(AddNodes, ErrorsComeBeforeAnyChange) {
  struct Case {
    NodeLoadOptions options;
    const char* error;
  };
  // Each case has exactly one fault, so the expected messages follow the loader's check order:
  // "Skip" fails only on case, and the id column message lists the table's columns in insertion
  // order.
  const std::vector<Case> cases = {
      {node_opts("P", "id", "name", "Skip"),
       "Unknown conflict handling mode: 'Skip'. Valid options: 'update' (default), 'replace', "
       "'skip', 'preserve'"},
      {node_opts("P", "key", "name"),
       "Column 'key' not found in DataFrame. Available columns: [id, name, age]"},
      {node_opts("", "id", "name"), "Node type cannot be empty"},
      {node_opts("P", "id", "label"), "Column 'label' not found"},
  };
  // A fresh store per case lets the metadata and node count checks show that nothing was written
  // before the error.
  for (const Case& c : cases) {
    DirGraph g;
    auto r = add_nodes(g, table({{"id", ids({1})}, {"name", texts({"a"})}, {"age", ints({3})}}),
                       c.options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_TRUE(g.node_type_metadata().empty()) << c.error;
    EXPECT_EQ(g.node_count(), 0u);
  }
}

TEST(AddNodes, ReportsSkipsMismatchesAndUpdates) {
  DirGraph g;
  // The first load records age as Int64, so the Float64 column of the second load produces the
  // type mismatch warning.
  auto first =
      add_nodes(g, table({{"id", ids({1, 2})}, {"age", ints({30, 40})}}), node_opts("P", "id"));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->nodes_created, 2u);
  EXPECT_TRUE(first->errors.empty());

  // Row 1 updates node 0, the null id is skipped with one summary warning, and id 3 creates node
  // 2. Its empty age cell sets no property.
  auto second = add_nodes(
      g, table({{"id", ids({1, std::nullopt, 3})}, {"age", floats({1.5, 2.5, std::nullopt})}}),
      node_opts("P", "id"));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->nodes_created, 1u);
  EXPECT_EQ(second->nodes_updated, 1u);
  EXPECT_EQ(second->nodes_skipped, 1u);
  EXPECT_EQ(second->errors,
            (std::vector<std::string>{
                "Type mismatch for property 'age': existing schema has 'Int64', but data has "
                "'Float64'",
                "Skipped 1 rows: could not parse ID field 'id'. If IDs are strings, pass "
                "column_types={'id'\n: 'string'}"}));
  // The mismatch is only a warning, so the metadata takes the new type.
  EXPECT_EQ(g.node_type_metadata().at("P").at("age"), "Float64");
  EXPECT_EQ(g.node_type_metadata().at("P").at("id"), "UniqueId");
  // Without a title column the existing node keeps its title, a new one gets its id.
  EXPECT_EQ(g.node(0)->title, Value::unique_id(1));
  EXPECT_EQ(*g.props(*g.node(0)).get("age"), Value::float64(1.5));
  EXPECT_EQ(g.node(2)->title, Value::unique_id(3));
  EXPECT_FALSE(g.props(*g.node(2)).get("age"));
}

TEST(AddNodes, IdsMatchAcrossIntegerKinds) {
  // Int64 7 loaded first is found again by UniqueId 7, and the reverse.
  struct Case {
    ColumnData first, second;
  };
  std::vector<Case> cases;
  cases.push_back({ints({7}), ids({7})});
  cases.push_back({ids({7}), ints({7})});
  for (Case& c : cases) {
    DirGraph g;
    // The columns are moved out because the cases are not reused after this loop.
    ASSERT_TRUE(add_nodes(g, table({{"id", std::move(c.first)}}), node_opts("P", "id")).ok());
    auto r = add_nodes(g, table({{"id", std::move(c.second)}}), node_opts("P", "id"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->nodes_created, 0u);
    // A match is an update, so no second node is created.
    EXPECT_EQ(r->nodes_updated, 1u);
  }
}

TEST(AddNodes, TitleRulesByConflictHandling) {
  struct Case {
    const char* mode;
    Value expected_title;
  };
  // Update and replace take the incoming null title; preserve and skip keep the stored one.
  const std::vector<Case> cases = {{"update", Value::null()},
                                   {"replace", Value::null()},
                                   {"preserve", Value::string("old")},
                                   {"skip", Value::string("old")}};
  for (const Case& c : cases) {
    DirGraph g;
    ASSERT_TRUE(
        add_nodes(g, table({{"id", ids({1})}, {"t", texts({"old"})}}), node_opts("P", "id", "t"))
            .ok());
    // An empty title cell is a Null title for the update.
    ASSERT_TRUE(add_nodes(g, table({{"id", ids({1})}, {"t", texts({std::nullopt})}}),
                          node_opts("P", "id", "t", c.mode))
                    .ok());
    EXPECT_EQ(g.node(0)->title, c.expected_title) << c.mode;
  }
}

// Loads KNOWS connections from P nodes keyed by column s to C nodes keyed by column t, with no
// title columns.
ConnectionLoadOptions conn_opts(std::optional<std::string> conflict = {}) {
  ConnectionLoadOptions o;
  o.connection_type = "KNOWS";
  o.source_type = "P";
  o.source_id_field = "s";
  o.target_type = "C";
  o.target_id_field = "t";
  o.conflict_handling = std::move(conflict);
  return o;
}

// P ids 1 to 3 get node indexes 0 to 2, and the C text ids x and y follow at 3 and 4. EXPECT is
// used because ASSERT cannot return from a function that returns a graph.
DirGraph people_and_companies() {
  DirGraph g;
  EXPECT_TRUE(add_nodes(g, table({{"id", ids({1, 2, 3})}}), node_opts("P", "id")).ok());
  EXPECT_TRUE(add_nodes(g, table({{"id", texts({"x", "y"})}}), node_opts("C", "id")).ok());
  return g;
}

TEST(AddConnections, StructuralErrors) {
  struct Case {
    ConnectionLoadOptions options;
    const char* error;
  };
  std::vector<Case> cases;
  // The table's only row is valid, so each case fails solely on its altered option. The unknown
  // node types are still reported after the row was read.
  cases.push_back({conn_opts("merge"),
                   "Unknown conflict handling mode: 'merge'. Valid options: 'update' (default), "
                   "'replace', 'skip', 'preserve'"});
  ConnectionLoadOptions o = conn_opts();
  o.source_id_field = "from";
  cases.push_back({o, "Source ID column 'from' not found in DataFrame. Available columns: [s, t]"});
  o = conn_opts();
  o.target_id_field = "to";
  cases.push_back({o, "Target ID column 'to' not found in DataFrame. Available columns: [s, t]"});
  o = conn_opts();
  o.target_type = "";
  cases.push_back({o, "Node types cannot be empty"});
  o = conn_opts();
  o.source_type = "Nope";
  cases.push_back({o, "Source type 'Nope' does not exist in graph"});
  o = conn_opts();
  o.target_type = "Nope";
  cases.push_back({o, "Target type 'Nope' does not exist in graph"});
  for (const Case& c : cases) {
    DirGraph g = people_and_companies();
    auto r = add_connections(g, table({{"s", ids({1})}, {"t", texts({"x"})}}), c.options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
    // Neither connections nor connection type metadata may remain after any of these errors.
    EXPECT_EQ(g.edge_count(), 0u);
    EXPECT_TRUE(g.connection_type_metadata().empty());
  }
}

TEST(AddConnections, RowRulesWarningsAndTitles) {
  DirGraph g = people_and_companies();
  ConnectionLoadOptions o = conn_opts();
  o.source_title_field = "st";
  o.target_title_field = "missing";  // ignored
  // Rows: 0 creates 1 to x, 1 has a null source, 2 a null target, 3 an unknown source, 4 unknown
  // source and target, 5 creates 3 to y and 6 repeats row 0. Row 4 therefore appears in both
  // not-found warnings but is skipped once, which makes four skips and five warned rows.
  auto r =
      add_connections(g,
                      table({{"s", ids({1, std::nullopt, 2, 9, 9, 3, 1})},
                             {"t", texts({"x", std::nullopt, std::nullopt, "x", "zz", "y", "x"})},
                             {"st", texts({"first", "a", "b", "c", "d", std::nullopt, "again"})},
                             {"w", floats({1.0, 2.0, 3.0, 4.0, 5.0, std::nullopt, 7.0})}}),
                      o);
  ASSERT_TRUE(r.ok());
  // The created count is three, one per accepted row, although rows 0 and 6 make only two
  // connections.
  EXPECT_EQ(r->connections_created, 3u);
  EXPECT_EQ(r->connections_skipped, 4u);
  // Only w counts as a property field: s, t and st are id or title columns, and the missing title
  // column is ignored.
  EXPECT_EQ(r->property_fields_tracked, 1u);
  EXPECT_EQ(r->errors,
            (std::vector<std::string>{"Skipped 1 rows: null values in source ID field 's'",
                                      "Skipped 1 rows: null values in target ID field 't'",
                                      "Skipped 2 rows: source node not found in type 'P'",
                                      "Skipped 1 rows: target node not found in type 'C'"}));
  // Rows 0 and 6 name the same pair: one connection, the later row's weight.
  ASSERT_EQ(g.edge_count(), 2u);
  // Row 6 comes after row 0 for the same source, so its title wins.
  EXPECT_EQ(g.node(0)->title, Value::string("again"));
  EXPECT_EQ(g.node(2)->title, Value::unique_id(3));  // empty title cell: unchanged
  const schema::ConnectionTypeInfo& info = g.connection_type_metadata().at("KNOWS");
  EXPECT_EQ(info.source_type, "P");
  EXPECT_EQ(info.target_type, "C");
  // Connection properties are recorded with the type name "Unknown", not the column type.
  EXPECT_EQ(info.property_types, (schema::TypeNameMap{{"w", "Unknown"}}));
  EXPECT_TRUE(g.connection_types().contains(interner::Symbol("KNOWS")));
}

// A load that fails before it writes a connection (a full store, a caller whose preparation
// throws) leaves the titles its rows gave and the type's metadata as they were.
TEST(AddConnections, LoadThatWritesNoConnectionChangesNothing) {
  // One pass fails inside the store and one inside the caller's callback. Both must leave the same
  // state.
  for (bool store_full : {true, false}) {
    DirGraph g = people_and_companies();
    // The zero limit leaves no room for the connection write. With a limit of 100 the load gets as
    // far as the callback, which then throws.
    schema::DirGraphTestPeer::graph(g).set_slot_limits_for_testing(100, store_full ? 0 : 100);
    ConnectionLoadOptions o = conn_opts();
    o.source_title_field = "st";
    int prepared = 0;
    // The load is not chunked, so the callback runs once, before any title or connection is
    // written.
    auto load = [&] {
      return add_connections(
          g, table({{"s", ids({1, 1})}, {"t", texts({"x", "y"})}, {"st", texts({"a", "b"})}}), o,
          [&](const reporting::ConnectionOperationReport&) {
            ++prepared;
            if (!store_full) throw std::bad_alloc();
          });
    };
    if (store_full) {
      EXPECT_FALSE(load().ok());
    } else {
      // An exception from the callback leaves add_connections unchanged rather than becoming an
      // error result.
      EXPECT_THROW(load(), std::bad_alloc);
    }
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(g.edge_count(), 0u);
    // Rows titled a and b both name node 0, but its title is still its id.
    EXPECT_EQ(g.node(0)->title, Value::unique_id(1)) << store_full;
    EXPECT_TRUE(g.connection_type_metadata().empty()) << store_full;
  }
}

TEST(AddConnections, SameTypeEndsAndSharedIdColumn) {
  DirGraph g;
  // P ids are UniqueId and the Q id is Int64. Matching across integer kinds lets row s=1 resolve
  // at both ends.
  ASSERT_TRUE(add_nodes(g, table({{"id", ids({1, 2})}}), node_opts("P", "id")).ok());
  ASSERT_TRUE(add_nodes(g, table({{"id", ints({1})}}), node_opts("Q", "id")).ok());
  ConnectionLoadOptions o = conn_opts();
  o.target_type = "Q";
  o.target_id_field = "s";
  // Column s serves as both source and target id. Row 2 finds P 2 but no Q 2, so only the target
  // warning is reported.
  auto r = add_connections(g, table({{"s", ids({1, 2})}}), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->connections_created, 1u);
  EXPECT_EQ(r->connections_skipped, 1u);
  EXPECT_EQ(r->errors,
            (std::vector<std::string>{"Skipped 1 rows: target node not found in type 'Q'"}));
}

// When the store runs out of slots the loads stop with the store's message;
// what earlier chunks wrote stays.
TEST(Loads, FullStoreStopsTheLoad) {
  DirGraph g;
  // 2500 rows against 1500 node slots force the node load to fail part way, after earlier chunks
  // were written.
  schema::DirGraphTestPeer::graph(g).set_slot_limits_for_testing(1500, 1500);
  std::vector<std::optional<uint32_t>> many;
  for (uint32_t i = 0; i < 2500; ++i) many.push_back(i);
  auto nodes = add_nodes(g, table({{"id", ids(many)}}), node_opts("P", "id"));
  ASSERT_FALSE(nodes.ok());
  EXPECT_EQ(nodes.error().message, stable_graph::node_space_full_message(1500));
  // Exactly the 1500 nodes that fit remain after the failure.
  EXPECT_EQ(g.node_count(), 1500u);

  // 2500 distinct pairs among the 1500 nodes.
  std::vector<std::optional<uint32_t>> sources, targets;
  // i/1500 gives sources 0 and 1 and i%1500 gives targets 0 to 1499. This yields 2500 distinct
  // pairs among ids the first load kept.
  for (uint32_t i = 0; i < 2500; ++i) {
    sources.push_back(i / 1500);
    targets.push_back(i % 1500);
  }
  // The lambda is called at once, making P both end types of the options.
  auto r = add_connections(g, table({{"s", ids(sources)}, {"t", ids(targets)}}), [] {
    ConnectionLoadOptions o = conn_opts();
    o.target_type = "P";
    return o;
  }());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, stable_graph::edge_space_full_message(1500));
  // As with nodes, the connections written before the store filled remain.
  EXPECT_EQ(g.edge_count(), 1500u);
}

}  // namespace
}  // namespace mavel::maintain_graph
