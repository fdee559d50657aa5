/*
 * Tests for the graph store DirGraph and for the selection records built on it. The DirGraph tests
 * cover records, type lists, metadata merging, removal marks and slot reuse, index upkeep, bulk
 * property writes and slot limits. The selection tests cover level scope, flat group stores,
 * groups whose parent was removed, and copy-on-write handles. The helpers make_node and add build
 * nodes with an int64 id and a title of "n" plus that id. props_of snapshots a node's properties
 * in iteration order so two stores can be compared. Each test builds its own store, so no state
 * carries between them.
 */
#include "graph/schema/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/schema/test_peer.h"

namespace mavel::schema {
namespace {

// The title defaults to null, and the type is passed last to the NewNode constructor.
NewNode make_node(std::string_view type, Value id, Value title = Value::null()) {
  return NewNode(std::move(id), std::move(title), type);
}

// Properties are set in vector order, so the node's property order follows the vector. The
// add_node result is dereferenced without checking it, so callers must leave the store room for
// the node.
uint32_t add(DirGraph& g, std::string_view type, int64_t id,
             std::vector<std::pair<std::string, Value>> props = {}) {
  NewNode n = make_node(type, Value::int64(id), Value::string("n" + std::to_string(id)));
  for (auto& [k, v] : props) n.properties.set(k, v);
  return *g.add_node(std::move(n));
}

// A fresh store has no types, no schema and no nodes, and both node_count and node_bound are zero.
// It still reports format version 1 and the library version string.
TEST(DirGraphRecords, NewStoreIsEmpty) {
  DirGraph g;
  EXPECT_FALSE(g.has_node_type("Person"));
  EXPECT_FALSE(g.has_connection_type("KNOWS"));
  EXPECT_TRUE(g.get_node_types().empty());
  EXPECT_EQ(g.save_metadata().format_version, 1u);
  EXPECT_EQ(g.save_metadata().library_version, "0.4.21");
  EXPECT_FALSE(g.schema_definition().has_value());
  EXPECT_EQ(g.node_count(), 0u);
  EXPECT_EQ(g.node_bound(), 0u);
}

// "id" and "title" read the built-in fields even when a property of the same name exists. Lookup
// is case sensitive, so "Id" reads the property and "Title" finds nothing. "type" is not built in
// here, so it returns the property "p" rather than the node type "T".
TEST(DirGraphRecords, FieldPrefersBuiltInFields) {
  DirGraph g;
  PropertyMap props;
  props.set("id", Value::int64(99));
  props.set("Id", Value::int64(98));
  props.set("type", Value::string("p"));
  uint32_t i = *g.add_node(NewNode(Value::int64(1), Value::string("t"), "T", std::move(props)));
  const NodeData& n = *g.node(i);
  EXPECT_EQ(*g.field(n, "id"), Value::int64(1));
  EXPECT_EQ(*g.field(n, "title"), Value::string("t"));
  EXPECT_EQ(*g.field(n, "Id"), Value::int64(98));
  EXPECT_EQ(*g.field(n, "type"), Value::string("p"));
  EXPECT_FALSE(g.field(n, "Title"));
  NodeInfo info = g.node_info(n);
  EXPECT_EQ(info.node_type, "T");
  // The three entries are the properties id, Id and type; the built-in id and title are not
  // counted among them.
  ASSERT_EQ(info.properties.size(), 3u);
  EXPECT_EQ(info.properties[0].first, "id");
  EXPECT_EQ(*info.get_property("type"), Value::string("p"));
}

// A type counts as known if it has nodes or only metadata. Names are case sensitive, and both
// sources appear in get_node_types.
TEST(DirGraphRecords, NodeTypesFromListsAndMetadata) {
  DirGraph g;
  g.upsert_node_type_metadata("OnlyMeta", {});
  add(g, "Person", 1);
  g.upsert_node_type_metadata("Person", {{"age", "Int64"}});
  EXPECT_TRUE(g.has_node_type("OnlyMeta"));
  EXPECT_TRUE(g.has_node_type("Person"));
  EXPECT_FALSE(g.has_node_type("person"));
  EXPECT_EQ(g.get_node_types(), (std::vector<std::string>{"OnlyMeta", "Person"}));
}

// Node metadata upserts merge by key, and a later type for the same key wins. Connection metadata
// takes source and target from the last call but merges property types from all calls.
TEST(DirGraphRecords, MetadataMergeRules) {
  DirGraph g;
  g.upsert_node_type_metadata("P", {{"a", "Int64"}});
  g.upsert_node_type_metadata("P", {{"b", "String"}});
  EXPECT_EQ(g.node_type_metadata().at("P"), (TypeNameMap{{"a", "Int64"}, {"b", "String"}}));
  g.upsert_node_type_metadata("P", {{"a", "Float64"}});
  EXPECT_EQ(g.node_type_metadata().at("P").at("a"), "Float64");

  g.upsert_connection_type_metadata("K", "X", "X", {{"w", "Float64"}});
  g.upsert_connection_type_metadata("K", "Y", "Z", {{"since", "Int64"}});
  const ConnectionTypeInfo& info = g.connection_type_metadata().at("K");
  EXPECT_EQ(info.source_type, "Y");
  EXPECT_EQ(info.target_type, "Z");
  EXPECT_EQ(info.property_types, (TypeNameMap{{"w", "Float64"}, {"since", "Int64"}}));
}

// Metadata answers has_connection_type only while no live connection type exists. Once "LIVE" has
// an edge, the metadata-only "META" stops being reported.
TEST(DirGraphRecords, HasConnectionTypeFallsBackToMetadataWhenSetIsEmpty) {
  DirGraph g;
  g.upsert_connection_type_metadata("META", "A", "B", {});
  EXPECT_TRUE(g.has_connection_type("META"));
  uint32_t a = add(g, "A", 1);
  uint32_t b = add(g, "A", 2);
  ASSERT_TRUE(g.add_edge(a, b, EdgeData("LIVE")).ok());
  EXPECT_TRUE(g.has_connection_type("LIVE"));
  EXPECT_FALSE(g.has_connection_type("META"));
}

// A second add_node_schema under the same name replaces the whole record, so p1's required list is
// gone. Setting an empty definition still leaves a schema present, just with no nodes.
TEST(DirGraphRecords, SchemaRecordsReplaceEarlierEntries) {
  SchemaDefinition s;
  NodeSchemaDefinition p1;
  p1.required = {"a"};
  s.add_node_schema("P", p1);
  NodeSchemaDefinition p2;
  p2.optional = {"b"};
  s.add_node_schema("P", p2);
  ConnectionSchemaDefinition c;
  c.source = "P";
  c.target = "P";
  c.cardinality = "one";
  s.add_connection_schema("K", c);
  DirGraph g;
  g.set_schema(s);
  ASSERT_TRUE(g.schema_definition().has_value());
  EXPECT_TRUE(g.schema_definition()->nodes.at("P").required.empty());
  EXPECT_EQ(g.schema_definition()->nodes.at("P").optional, std::vector<std::string>{"b"});
  EXPECT_EQ(g.schema_definition()->connections.at("K").cardinality, "one");
  g.set_schema(SchemaDefinition());
  EXPECT_TRUE(g.schema_definition()->nodes.empty());
}

// The copy constructor duplicates nodes, edges, the single and composite indexes, the id index and
// the metadata. Changes made to the copy leave every lookup on g unchanged.
TEST(DirGraphRecords, DeepCopyIsIndependent) {
  DirGraph g;
  uint32_t a = add(g, "P", 1, {{"x", Value::int64(1)}});
  uint32_t b = add(g, "P", 2, {{"x", Value::int64(2)}});
  ASSERT_TRUE(g.add_edge(a, b, EdgeData("K")).ok());
  g.create_index("P", "x");
  std::vector<std::string> cx = {"x"};
  g.create_composite_index("P", cx);
  g.build_id_index("P");
  g.upsert_node_type_metadata("P", {{"x", "Int64"}});

  DirGraph copy(g);
  ASSERT_TRUE(copy.set_node_property(a, "x", Value::int64(5)));
  copy.remove_node(b);
  add(copy, "P", 3, {{"x", Value::int64(1)}});
  copy.upsert_node_type_metadata("P", {{"y", "String"}});

  EXPECT_EQ(g.node_count(), 2u);
  EXPECT_EQ(g.edge_count(), 1u);
  EXPECT_EQ(*g.props(*g.node(a)).get("x"), Value::int64(1));
  EXPECT_EQ(g.lookup_by_index("P", "x", Value::int64(1)), std::vector<uint32_t>{a});
  EXPECT_EQ(g.lookup_by_index("P", "x", Value::int64(2)), std::vector<uint32_t>{b});
  EXPECT_EQ(g.lookup_by_composite_index("P", cx, std::vector<Value>{Value::int64(2)}),
            std::vector<uint32_t>{b});
  EXPECT_EQ(g.lookup_by_id("P", Value::int64(2)), std::optional<uint32_t>(b));
  EXPECT_EQ(g.node_type_metadata().at("P").size(), 1u);
  EXPECT_EQ(copy.lookup_by_index("P", "x", Value::int64(5)), std::vector<uint32_t>{a});
  // b was removed in the copy and node 3 took its vacated slot, so id 3 maps to b's old index.
  EXPECT_EQ(copy.lookup_by_id("P", Value::int64(3)), std::optional<uint32_t>(b));
}

// a exists before the index and id index are built, so they cover it. b is added afterwards, and
// the test calls update_property_indices_for_add for it before checking.
TEST(DirGraphNodes, AddAndRemoveKeepTypeListsAndIndexesCurrent) {
  DirGraph g;
  uint32_t a = add(g, "P", 1, {{"x", Value::int64(7)}});
  g.create_index("P", "x");
  g.build_id_index("P");
  uint32_t b = add(g, "P", 2, {{"x", Value::int64(7)}});
  g.update_property_indices_for_add("P", b);
  EXPECT_EQ(*g.nodes_of_type("P"), (std::vector<uint32_t>{a, b}));
  EXPECT_EQ(g.id_indices().at(Symbol("P")).size(), 2u);

  // Removing an already removed node reports false.
  EXPECT_TRUE(g.remove_node(a));
  EXPECT_FALSE(g.remove_node(a));
  // live_nodes_of_type filters out removal marks, and type_node_count counts only live nodes.
  EXPECT_EQ(g.live_nodes_of_type("P"), std::vector<uint32_t>{b});
  EXPECT_EQ(g.type_node_count("P"), 1u);
  EXPECT_EQ(g.lookup_by_index("P", "x", Value::int64(7)), std::vector<uint32_t>{b});
  EXPECT_FALSE(g.lookup_by_id("P", Value::int64(1)).has_value());

  // The vacated slot is reused by a node of another type.
  uint32_t c = add(g, "Q", 1);
  // The slot reused for a Q node does not bring back P's id entry for id 1.
  EXPECT_EQ(c, a);
  EXPECT_FALSE(g.lookup_by_id("P", Value::int64(1)).has_value());
  // Only b and c count. The repeated b and the out-of-range 77 remove nothing, giving 2.
  EXPECT_EQ(g.remove_nodes(std::vector<uint32_t>{b, c, b, 77}), 2u);
  // With no P node left, the type list disappears and index lookups return no value rather than an
  // empty list, yet the index definition itself remains.
  EXPECT_EQ(g.nodes_of_type("P"), nullptr);
  EXPECT_FALSE(g.lookup_by_index("P", "x", Value::int64(7)).has_value());
  EXPECT_TRUE(g.has_index("P", "x"));
}

// for_each_live_node skips removal marks and slots now held by another type. A callback returning
// bool stops the walk on false, and the walk then returns false. A void callback visits everything
// and the walk returns true, as does a walk over an unknown type.
TEST(DirGraphNodes, LiveNodeWalkSkipsRemovalMarksAndStopsWhenAsked) {
  DirGraph g;
  std::vector<uint32_t> p;
  for (int64_t id = 1; id <= 5; ++id) p.push_back(add(g, "P", id));
  ASSERT_TRUE(g.remove_node(p[0]));
  ASSERT_TRUE(g.remove_node(p[2]));
  ASSERT_EQ(g.nodes_of_type("P")->size(), 5u);  // two of five: the marks stay
  EXPECT_EQ(add(g, "Q", 1), p[2]);              // a vacated slot, now of another type
  std::vector<uint32_t> seen;
  EXPECT_TRUE(g.for_each_live_node("P", [&](uint32_t i) { seen.push_back(i); }));
  EXPECT_EQ(seen, (std::vector<uint32_t>{p[1], p[3], p[4]}));
  seen.clear();
  EXPECT_FALSE(g.for_each_live_node(Symbol("P"), [&](uint32_t i) {
    seen.push_back(i);
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen, (std::vector<uint32_t>{p[1], p[3]}));
  EXPECT_TRUE(g.for_each_live_node("never named", [](uint32_t) { ADD_FAILURE(); }));
}

// Property writes through the store update both single and composite indexes.
TEST(DirGraphNodes, PropertyChangesThroughTheStoreKeepIndexesCurrent) {
  DirGraph g;
  uint32_t a = add(g, "P", 1, {{"x", Value::int64(1)}});
  g.create_index("P", "x");
  std::vector<std::string> xy = {"x", "y"};
  g.create_composite_index("P", xy);
  ASSERT_TRUE(g.set_node_property(a, "x", Value::int64(2)));
  ASSERT_TRUE(g.set_node_property(a, "y", Value::string("b")));
  EXPECT_FALSE(g.lookup_by_index("P", "x", Value::int64(1)).has_value());
  EXPECT_EQ(g.lookup_by_index("P", "x", Value::int64(2)), std::vector<uint32_t>{a});
  std::vector<Value> key = {Value::int64(2), Value::string("b")};
  EXPECT_EQ(g.lookup_by_composite_index("P", xy, key), std::vector<uint32_t>{a});
  // remove_node_property hands back the old value once; a second call finds nothing.
  EXPECT_EQ(g.remove_node_property(a, "x"), std::optional<Value>(Value::int64(2)));
  EXPECT_FALSE(g.remove_node_property(a, "x").has_value());
  EXPECT_FALSE(g.lookup_by_index("P", "x", Value::int64(2)).has_value());
  std::vector<Value> key2 = {Value::null(), Value::string("b")};
  // With x removed, the composite key reads x as null, so the key {null, "b"} finds a.
  EXPECT_EQ(g.lookup_by_composite_index("P", xy, key2), std::vector<uint32_t>{a});
  // An index with no node behind it makes set_node_property return false.
  EXPECT_FALSE(g.set_node_property(99, "x", Value::int64(1)));
}

// Keys are copied into owned strings, so the snapshot stays valid and compares both order and
// values.
std::vector<std::pair<std::string, Value>> props_of(const DirGraph& g, uint32_t i) {
  std::vector<std::pair<std::string, Value>> out;
  for (auto [key, value] : g.props(*g.node(i))) out.emplace_back(std::string(key), value);
  return out;
}

// A write of one name to a list of nodes gives what one write per node gives, for a list
// that switches between types with and without an index, repeats nodes, names a removed
// node, and meets nodes whose names came in another order.
TEST(DirGraphNodes, WriteToEachMatchesOneWriteAtATime) {
  // Ninety nodes cycle through the types P, Q and I. "b" is prepended for ids divisible by 4, so
  // name order differs between nodes, and "c" is added for ids divisible by 5. Only I.b is
  // indexed, and node 7 is removed.
  auto build = [] {
    DirGraph g;
    for (int64_t id = 0; id < 90; ++id) {
      const char* type = id % 3 == 0 ? "P" : id % 3 == 1 ? "Q" : "I";
      std::vector<std::pair<std::string, Value>> p = {{"a", Value::int64(id)}};
      if (id % 4 == 0) p.insert(p.begin(), {"b", Value::float64(0.5)});
      if (id % 5 == 0) p.emplace_back("c", Value::string("c"));
      add(g, type, id, p);
    }
    g.create_index("I", "b");
    g.remove_node(7);
    return g;
  };
  std::vector<uint32_t> nodes;
  std::vector<Value> values;
  for (uint32_t k = 0; k < 300; ++k) {
    // 37 and 95 share no factor, so over 300 steps every slot from 0 to 94 appears three or four
    // times, including slots 90 to 94 past the last node.
    nodes.push_back((k * 37) % 95);  // repeats, a removed node and slots past the last node
    // Multiples of 7 write null, odd k writes int64 and even k writes float64. For example, k=0
    // gives null, k=1 gives int64 1 and k=2 gives float64 2.
    values.push_back(k % 7 == 0 ? Value::null() : k % 2 ? Value::int64(k) : Value::float64(k));
  }
  // "b" is the indexed name; "d" is held by no node, so every write adds it.
  for (const char* name : {"a", "b", "c", "d"}) {
    DirGraph bulk = build();
    DirGraph one = build();
    util::CancelPoll poll;
    size_t seen_live = 0;
    const size_t written =
        bulk.set_node_property_each(nodes, Symbol(name), values, poll,
                                    [&](size_t, const NodeData* n) { seen_live += n != nullptr; });
    size_t expected = 0;
    for (size_t k = 0; k < nodes.size(); ++k) {
      // Each single write returns true or false, so their sum is the expected count.
      expected += one.set_node_property(nodes[k], name, values[k]);
    }
    EXPECT_EQ(written, expected) << name;
    EXPECT_EQ(seen_live, expected) << name;
    for (uint32_t i = 0; i < 90; ++i) {
      // Node 7 is skipped because it was removed in both stores.
      if (one.node(i) == nullptr) continue;
      EXPECT_EQ(props_of(bulk, i), props_of(one, i)) << name << ", node " << i;
    }
    // The indexed values must agree: 0.5 from the initial data, plus int64 2 and float64 4 from
    // the writes.
    for (const Value& v : {Value::float64(0.5), Value::int64(2), Value::float64(4)}) {
      EXPECT_EQ(bulk.lookup_by_index("I", "b", v), one.lookup_by_index("I", "b", v)) << name;
    }
  }
}

TEST(DirGraphNodes, GraphFullErrorComesFromAddNode) {
  DirGraph g;
  // This allows one node slot and zero connection slots.
  schema::DirGraphTestPeer::graph(g).set_slot_limits_for_testing(1, 0);
  add(g, "P", 1);
  // The failed add leaves the type list unchanged.
  auto r = g.add_node(make_node("P", Value::int64(2)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Graph is full: no node index left below 1");
  EXPECT_EQ(g.nodes_of_type("P")->size(), 1u);
  // The failed edge leaves "K" unregistered.
  auto e = g.add_edge(0, 0, EdgeData("K"));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "Graph is full: no connection index left below 0");
  EXPECT_FALSE(g.has_connection_type("K"));
}

// Each reader chooses how a never-narrowed level reads; narrowing and groups
// decide for every reader alike.
TEST(SelectionRecords, LevelScopeByStateAndReader) {
  // Each case gives the scope each reader should see for one combination of narrowing and groups.
  struct Case {
    const char* name;
    bool narrowed;
    bool empty_group;
    LevelScope as_all_nodes;
    LevelScope as_nothing;
  };
  const Case cases[] = {
      {"fresh", false, false, LevelScope::AllNodes, LevelScope::Nothing},
      {"narrowed to nothing", true, false, LevelScope::Nothing, LevelScope::Nothing},
      {"empty parentless group", true, true, LevelScope::Groups, LevelScope::Groups},
  };
  // A fresh level follows the reader's FreshLevel choice. A narrowed level reads Nothing for both
  // readers. Once it holds a group, it reads Groups even if that group is empty.
  for (const Case& c : cases) {
    SelectionLevel level;
    if (c.narrowed) level.mark_narrowed();
    if (c.empty_group) level.add_selection(std::nullopt, {});
    EXPECT_EQ(level.scope(FreshLevel::AllNodes), c.as_all_nodes) << c.name;
    EXPECT_EQ(level.scope(FreshLevel::Nothing), c.as_nothing) << c.name;
  }
}

TEST(SelectionRecords, FreshClearedAndLevels) {
  // A new selection starts with one empty, fresh level and current level 0.
  CowSelection sel = new_cow_selection();
  ASSERT_EQ(sel->levels.size(), 1u);
  EXPECT_TRUE(sel->levels[0].selections.empty());
  EXPECT_EQ(sel->levels[0].node_count(), 0u);
  EXPECT_TRUE(sel->levels[0].get_all_nodes().empty());
  EXPECT_EQ(sel->levels[0].scope(FreshLevel::AllNodes), LevelScope::AllNodes);
  EXPECT_EQ(sel->current_level, 0u);

  // add_level appends a level and makes it current.
  sel->add_level();
  EXPECT_EQ(sel->levels.size(), 2u);
  EXPECT_EQ(sel->current_level, 1u);
  sel->add_level();
  for (int i = 0; i < 5; ++i) sel->add_plan_step(PlanStep("FILTER", std::nullopt, 3));
  sel->levels[2].mark_narrowed();
  sel->levels[2].operations.emplace_back(std::in_place_type<CustomOperation>, "x");
  // clear returns to one fresh level with no plan, no narrowing mark and no operations.
  sel->clear();
  ASSERT_EQ(sel->levels.size(), 1u);
  EXPECT_TRUE(sel->execution_plan.empty());
  EXPECT_EQ(sel->levels[0].scope(FreshLevel::AllNodes), LevelScope::AllNodes);
  EXPECT_TRUE(sel->levels[0].operations.empty());
  EXPECT_EQ(sel->current_level, 0u);
}

TEST(SelectionRecords, GroupsReplaceAndCount) {
  SelectionLevel level;
  // A second group with the same parent, here none, replaces the first, so only {5} remains.
  level.add_selection(std::nullopt, {1, 2});
  level.add_selection(std::nullopt, {5});
  EXPECT_EQ(level.get_all_nodes(), std::vector<uint32_t>{5});
  level.selections.clear();
  level.add_selection(7u, {1, 2});
  level.add_selection(8u, {2, 3});
  // Distinct parents keep separate groups, and node_count counts duplicates: 2 + 2 = 4.
  EXPECT_EQ(level.node_count(), 4u);
  std::vector<uint32_t> all = level.get_all_nodes();
  // get_all_nodes gives no order the test relies on, so the result is sorted first.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<uint32_t>{1, 2, 2, 3}));
  // A plan step starts with only the estimate set; actual_rows stays empty.
  PlanStep step("TRAVERSE", std::string("KNOWS"), 10);
  EXPECT_FALSE(step.actual_rows.has_value());
  EXPECT_EQ(step.estimated_rows, 10u);
}

// The flat group store: a replaced group keeps its place while the lists
// around it move, pruning keeps emptied groups, equality ignores group order,
// and a one-group level hands its list over whole.
TEST(SelectionRecords, FlatGroupStore) {
  using Nodes = std::vector<uint32_t>;
  // A missing group yields {99}, so it cannot be confused with an empty group.
  auto list = [](const SelectionGroups& g, ParentKey p) {
    auto found = g.find(p);
    return found ? Nodes(found->begin(), found->end()) : Nodes{99};
  };
  SelectionGroups g;
  g.assign(3u, Nodes{1, 2});
  g.assign(std::nullopt, Nodes{4});
  g.assign(9u, Nodes{5, 6, 7});
  // The null parent sorts first in parent order, so 3, none, 9 is out of order.
  EXPECT_FALSE(g.in_parent_order());
  // assign replaces group 3 in place at index 0. The count becomes 4 + 1 + 3 = 8.
  g.assign(3u, Nodes{8, 8, 8, 8});
  EXPECT_EQ(g.node_count(), 8u);
  EXPECT_EQ(g[0].parent, ParentKey(3u));
  EXPECT_EQ(list(g, 3u), (Nodes{8, 8, 8, 8}));
  EXPECT_EQ(list(g, std::nullopt), (Nodes{4}));
  EXPECT_EQ(list(g, 9u), (Nodes{5, 6, 7}));
  EXPECT_FALSE(g.find(4u).has_value());

  // The emptied group 3 stays, so there are still three groups, now counting 0 + 1 + 2 = 3.
  g.erase_nodes_if([](uint32_t n) { return n == 8 || n == 6; });
  EXPECT_EQ(g.size(), 3u);
  EXPECT_EQ(list(g, 3u), Nodes{});
  EXPECT_EQ(list(g, 9u), (Nodes{5, 7}));
  EXPECT_EQ(g.node_count(), 3u);

  SelectionGroups h;
  h.append(std::nullopt, Nodes{4});
  h.append(3u, Nodes{});
  h.append(9u, Nodes{5, 7});
  EXPECT_TRUE(h.in_parent_order());
  // g holds 3, none, 9 and h holds none, 3, 9; they compare equal because group order is ignored.
  EXPECT_EQ(g, h);
  // Index 2 in h is group 9, so this write changes its first node from 5 to 6.
  h.mutable_nodes(2)[0] = 6;
  EXPECT_FALSE(g == h);

  SelectionGroups one;
  // The buffer's address is kept so the test can check that take_nodes returns the same storage.
  Nodes big(1000, 1);
  const uint32_t* data = big.data();
  one.append(2u, std::move(big));
  Nodes back = one.take_nodes();
  EXPECT_EQ(back.data(), data);
  EXPECT_TRUE(one.empty());
  EXPECT_EQ(one.node_count(), 0u);
}

// A group whose parent was removed keeps its index for the readers but is
// never taken for a live group of that index: lookups, replacement and
// equality tell the two apart, copies keep the mark, and its parent reads as
// not live even once the slot holds a new node.
TEST(SelectionRecords, GroupOfARemovedParent) {
  using Nodes = std::vector<uint32_t>;
  DirGraph store;
  const uint32_t parent = add(store, "P", 1);
  SelectionGroups g;
  g.append(std::nullopt, Nodes{7});
  g.append(parent, Nodes{1, 2});
  // Only groups whose parent index matches the predicate are marked; the null-parent group is not.
  g.mark_removed_parents([&](uint32_t i) { return i == parent; });
  EXPECT_FALSE(g[0].parent_removed);
  ASSERT_TRUE(g[1].parent_removed);
  EXPECT_EQ(g[1].parent, ParentKey(parent));
  // A marked group reads its parent as absent even though the store still holds a live node there.
  // An unmarked view of the same index finds it, and a null parent gives null.
  EXPECT_EQ(group_parent(store, g[1]), nullptr);
  EXPECT_NE(group_parent(store, GroupView{parent, {}}), nullptr);
  EXPECT_EQ(group_parent(store, g[0]), nullptr);

  const SelectionGroups copy = g;
  // find passes over the marked group.
  EXPECT_FALSE(g.find(parent).has_value());
  g.assign(parent, Nodes{3});  // a live group of the same index: a group of its own
  // The marked group and the new live group sit side by side, giving three groups.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(g.find(parent)->begin(), g.find(parent)->end()), Nodes{3});
  EXPECT_TRUE(g[1].parent_removed);
  EXPECT_EQ(std::vector<uint32_t>(g[1].nodes.begin(), g[1].nodes.end()), (Nodes{1, 2}));
  EXPECT_FALSE(g.in_parent_order());
  // For one index, the live group orders before the marked one.
  EXPECT_TRUE(parent_order(g[2], g[1]));

  SelectionGroups unmarked;
  unmarked.append(std::nullopt, Nodes{7});
  unmarked.append(parent, Nodes{1, 2});
  // The copy keeps the mark, so it differs from a store with the same lists left unmarked.
  EXPECT_FALSE(copy == unmarked);
  EXPECT_TRUE(copy[1].parent_removed);
}

TEST(SelectionRecords, MakePrivateCopiesOnlyWhenShared) {
  CowSelection a = new_cow_selection();
  CurrentSelection* before = a.get();
  // With a single owner, make_private changes the selection in place.
  make_private(a).add_level();
  EXPECT_EQ(a.get(), before);  // sole owner: changed in place
  CowSelection b = a;
  // b shares a's selection, so make_private copies it first and a stays untouched.
  make_private(b).add_plan_step(PlanStep("X", std::nullopt, 0));
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->execution_plan.empty());
  EXPECT_EQ(b->levels.size(), 2u);

  // Graph handles follow the same rule, so adding through h leaves g empty.
  GraphHandle g = new_graph_handle();
  GraphHandle h = g;
  add(make_private(h), "P", 1);
  EXPECT_EQ(g->node_count(), 0u);
  EXPECT_EQ(h->node_count(), 1u);
}

}  // namespace
}  // namespace mavel::schema
