// Copies of a store share its node records, connections and property columns
// until one of them changes them: a write through either copy leaves the other
// exactly as it was, and the written copy ends as an unshared store would.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "graph/schema/schema.h"
#include "graph/schema/test_copy_sweep.h"
#include "util/fail_alloc.h"

namespace mavel::schema {
namespace {

std::string text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int64:
      return std::to_string(v.as_int64());
    case Value::Kind::String:
      return std::string(v.as_string());
    case Value::Kind::Boolean:
      return v.as_bool() ? "true" : "false";
    case Value::Kind::Null:
      return "null";
    default:
      return "?";
  }
}

// An index lookup's nodes in ascending order: the order within an index list is not part of
// any answer (readers put the nodes back in type-list order), so a write undone after a failed
// allocation may leave it different.
std::vector<uint32_t> sorted(std::optional<std::vector<uint32_t>> nodes) {
  std::vector<uint32_t> out = std::move(nodes).value_or(std::vector<uint32_t>{});
  std::sort(out.begin(), out.end());
  return out;
}

// Everything a reader can see: records, properties in key order, connections,
// type lists, id, property and composite index lookups, and the slot the next node takes.
std::string describe(const DirGraph& g) {
  std::string out;
  for (uint32_t i : g.graph().node_indices()) {
    const NodeData& n = *g.node(i);
    out += std::to_string(i) + " " + n.node_type.str() + " " + text(n.id) + " " + text(n.title);
    for (auto [key, value] : g.props(n)) out += " " + std::string(key) + "=" + text(value);
    out += " id->";
    if (auto found = g.lookup_by_id_normalized(n.node_type.str(), n.id)) {
      out += std::to_string(*found);
    }
    out += "\n";
  }
  for (uint32_t e : g.graph().edge_indices()) {
    auto ends = *g.edge_endpoints(e);
    out += "edge " + std::to_string(ends.source) + ">" + std::to_string(ends.target);
    for (auto [key, value] : g.edge(e)->properties)
      out += " " + std::string(key) + "=" + text(value);
    out += "\n";
  }
  for (const char* type : {"P", "Q"}) {
    out += std::string(type) + ":";
    for (uint32_t i : g.live_nodes_of_type(type)) out += " " + std::to_string(i);
    out += "\n";
  }
  for (int64_t x : {1, 2, 9}) {
    out += "x=" + std::to_string(x) + ":";
    for (uint32_t i : sorted(g.lookup_by_index("P", "x", Value::int64(x)))) {
      out += " " + std::to_string(i);
    }
    out += "\n";
  }
  const std::vector<std::string> xy = {"x", "y"};
  for (auto [x, y] : {std::pair{1, 0}, {2, 0}, {9, 0}, {0, 1}}) {
    const std::vector<Value> key = {x ? Value::int64(x) : Value::null(),
                                    y ? Value::int64(y) : Value::null()};
    out += "xy=" + std::to_string(x) + "," + std::to_string(y) + ":";
    for (uint32_t i : sorted(g.lookup_by_composite_index("P", xy, key))) {
      out += " " + std::to_string(i);
    }
    out += "\n";
  }
  DirGraph probe(g);
  out += "next " + std::to_string(*probe.add_node(NewNode(Value::int64(99), Value::null(), "Q")));
  return out;
}

uint32_t add(DirGraph& g, std::string_view type, int64_t id, int64_t x) {
  PropertyMap props;
  props.set("x", Value::int64(x));
  return *g.add_node(
      NewNode(Value::int64(id), Value::string("n" + std::to_string(id)), type, std::move(props)));
}

// Nodes 0-4 of type P (indexed on x, on x and y, and by id) and 5-6 of type Q; node 2 is
// removed, so its slot is vacant and reused next; connections between them.
DirGraph base_store() {
  DirGraph g;
  for (int64_t k = 0; k < 7; ++k) add(g, k < 5 ? "P" : "Q", k, k % 3);
  for (uint32_t k = 0; k < 6; ++k) (void)g.add_edge(k, (k + 3) % 7, EdgeData("K"));
  g.create_index("P", "x");
  g.create_composite_index("P", std::vector<std::string>{"x", "y"});
  g.build_id_index("P");
  g.remove_node(2);
  return g;
}

struct Write {
  const char* name;
  std::function<void(DirGraph&)> apply;
  // Whether the written copy stops sharing the node records; the type lists; the
  // indexes of type P.
  bool copies_nodes;
  bool copies_lists = copies_nodes;
  bool copies_indexes = true;
  // Steps that set the write up, made before the store is copied (see test_copy_sweep.h).
  std::function<void(DirGraph&)> prepare = nullptr;
};

const Value kLongText = Value::string("a text too long to be kept inside the value");

const std::vector<Write>& writes() {
  static const std::vector<Write> all = {
      {"property", [](DirGraph& g) { g.set_node_property(1, "x", Value::int64(9)); }, false},
      {"property of a new name",
       [](DirGraph& g) { g.set_node_property(6, "flag", Value::boolean(true)); }, false, false,
       false},
      {"property of each",
       [](DirGraph& g) {
         util::CancelPoll poll;
         std::vector<uint32_t> nodes = {0, 1, 3, 4, 5, 6};
         g.set_node_property_each(nodes, Symbol("flag"), Value::boolean(true), poll);
         g.set_node_property_each(nodes, Symbol("x"), Value::int64(2), poll);
       },
       false},
      {"replace all properties",
       [](DirGraph& g) {
         PropertyMap given;
         given.set("y", Value::int64(1));
         g.write_node_properties(3, given, PropertyWrite::ReplaceAll);
       },
       false},
      {"replace all properties of a node without indexes",
       [](DirGraph& g) {
         PropertyMap given;
         given.set("y", kLongText);
         given.set("x", Value::int64(9));
         g.write_node_properties(5, given, PropertyWrite::ReplaceAll);
       },
       false, false, false},
      {"merge properties",
       [](DirGraph& g) {
         PropertyMap given;
         given.set("y", Value::int64(1));
         given.set("x", Value::int64(9));
         given.set("z", kLongText);
         g.write_node_properties(1, given, PropertyWrite::Merge);
       },
       false},
      {"add missing properties",
       [](DirGraph& g) {
         PropertyMap given;
         given.set("x", Value::int64(9));
         given.set("z", kLongText);
         g.write_node_properties(0, given, PropertyWrite::AddMissing);
       },
       false, false, false},
      {"property of a long text", [](DirGraph& g) { g.set_node_property(3, "x", kLongText); },
       false},
      {"remove property", [](DirGraph& g) { g.remove_node_property(4, "x"); }, false},
      {"remove property of a node without indexes",
       [](DirGraph& g) { g.remove_node_property(6, "x"); }, false, false, false},
      {"connection", [](DirGraph& g) { (void)g.add_edge(6, 0, EdgeData("K")); }, false, false,
       false},
      {"connection property",
       [](DirGraph& g) {
         PropertyMap given;
         given.set("w", Value::int64(1));
         g.write_edge_properties(0, given, PropertyWrite::Merge);
       },
       false, false, false},
      {"remove connection", [](DirGraph& g) { (void)g.remove_edge(1); }, false, false, false},
      {"title", [](DirGraph& g) { g.set_node_title(0, Value::string("renamed")); }, true, false,
       false},
      // A node added alone is filed in the property indexes by a later call.
      {"add node into the vacant slot", [](DirGraph& g) { add(g, "P", 7, 1); }, true, true, false},
      {"add node with an existing id", [](DirGraph& g) { add(g, "P", 1, 2); }, true, true, false},
      {"file a node added alone",
       [](DirGraph& g) {
         g.update_property_indices_for_add("P", *g.lookup_by_id_normalized("P", Value::int64(7)));
       },
       false, false, true, [](DirGraph& g) { add(g, "P", 7, 2); }},
      {"append node",
       [](DirGraph& g) { (void)g.append_node(NewNode(Value::int64(8), Value::null(), "Q")); }, true,
       true, false},
      {"remove node", [](DirGraph& g) { g.remove_node(3); }, true},
      {"remove nodes",
       [](DirGraph& g) {
         std::vector<uint32_t> gone = {0, 5};
         g.remove_nodes(gone);
       },
       true},
      {"vacuum", [](DirGraph& g) { g.vacuum(); }, true},
  };
  return all;
}

// Replacing all properties leaves exactly the given ones in the given order, on a type with
// indexes as on one without, and files the node under its new values.
TEST(StoreCopy, ReplacingAllPropertiesKeepsTheGivenOrder) {
  DirGraph g = base_store();
  for (uint32_t node : {3u, 5u}) {
    PropertyMap given;
    given.set("y", Value::int64(1));
    given.set("x", Value::int64(9));
    g.write_node_properties(node, given, PropertyWrite::ReplaceAll);
    std::string keys;
    for (auto [key, value] : g.props(*g.node(node))) keys += std::string(key) + " ";
    EXPECT_EQ(keys, "y x ") << node;
  }
  EXPECT_EQ(sorted(g.lookup_by_index("P", "x", Value::int64(9))), std::vector<uint32_t>{3});
}

TEST(StoreCopy, AWriteThroughEitherCopyLeavesTheOtherAsItWas) {
  for (const Write& w : writes()) {
    SCOPED_TRACE(w.name);
    const std::string before = describe(schema_test::start_of(w, base_store));
    DirGraph alone = schema_test::start_of(w, base_store);
    w.apply(alone);
    const std::string after = describe(alone);
    ASSERT_NE(after, before);
    for (bool write_copy : {false, true}) {
      DirGraph original = schema_test::start_of(w, base_store);
      DirGraph copy(original);
      DirGraph& written = write_copy ? copy : original;
      w.apply(written);
      EXPECT_EQ(describe(write_copy ? original : copy), before);
      EXPECT_EQ(describe(written), after);
    }
  }
}

// Property writes leave the node records and type lists shared however many
// nodes they touch: a copy followed by an update copies neither. An index is
// copied only by a write to a node of its type.
TEST(StoreCopy, OnlyWritesOfRecordsCopyTheRecords) {
  for (const Write& w : writes()) {
    SCOPED_TRACE(w.name);
    DirGraph original = schema_test::start_of(w, base_store);
    DirGraph copy(original);
    w.apply(copy);
    EXPECT_EQ(copy.graph().shares_nodes_for_testing(), !w.copies_nodes);
    EXPECT_EQ(original.graph().shares_nodes_for_testing(), !w.copies_nodes);
    EXPECT_EQ(&copy.type_indices() == &original.type_indices(), !w.copies_lists);
    const std::vector<std::string> xy = {"x", "y"};
    EXPECT_EQ(copy.get_property_index("P", "x")->shares_tables_with(
                  *original.get_property_index("P", "x")),
              !w.copies_indexes);
    EXPECT_EQ(copy.get_composite_index("P", xy)->shares_tables_with(
                  *original.get_composite_index("P", xy)),
              !w.copies_indexes);
  }
}

// Every allocation of a single-node write through a copy may fail, the
// copies of shared tables among them: the write then throws and both stores
// are as they were.
TEST(StoreCopy, AFailedWriteThroughACopyLeavesBothStoresWhole) {
  // A write to each node of a list stops half-way by design: it is left out.
  const int failures =
      schema_test::sweep_writes_through_copies(writes(), base_store, describe, "property of each");
  EXPECT_GT(failures, 20);
}

}  // namespace
}  // namespace mavel::schema
