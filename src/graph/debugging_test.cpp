/*
 * Tests get_schema_string table-wise: each SchemaCase fills a fresh store through `fill` and
 * compares the whole text, exercising sorting, types without properties and connection types
 * alone. The selection tests use people() and compare full strings for a fresh selection, an
 * emptied one, and a two-level selection. That selection covers every operation kind, a removed
 * parent, a removed child, an empty group, and a group longer than five.
 */
#include "graph/debugging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mavel::debugging {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using values::Value;

// `name` labels a failing case; `fill` takes captureless lambdas, which convert to the function
// pointer.
struct SchemaCase {
  const char* name;
  void (*fill)(DirGraph&);
  const char* text;
};

const SchemaCase kSchemaCases[] = {
    {"empty", [](DirGraph&) {}, "Graph Schema:\n  No schema metadata found.\n"},
    {"person and knows",
     [](DirGraph& g) {
       g.upsert_node_type_metadata("Person", {{"name", "String"}, {"age", "Int64"}});
       g.upsert_connection_type_metadata("KNOWS", "Person", "Person", {{"since", "Int64"}});
     },
     "Graph Schema:\n"
     "  Node Type: Person\n"
     "    Properties:\n"
     "      - age: Int64\n"
     "      - name: String\n"
     "\n"
     "  Connection Type: KNOWS (Person -> Person)\n"
     "    Properties:\n"
     "      - since: Int64\n"
     "\n"},
    {"type without properties, capitals first",
     [](DirGraph& g) {
       // Both "b" and "B" are inserted so the expected text can show "B" sorting before "b", and
       // "Z" before "z" among the properties.
       g.upsert_node_type_metadata("b", {});
       g.upsert_node_type_metadata("B", {{"z", "Float64"}, {"Z", "Boolean"}});
     },
     "Graph Schema:\n"
     "  Node Type: B\n"
     "    Properties:\n"
     "      - Z: Boolean\n"
     "      - z: Float64\n"
     "\n"
     "  Node Type: b\n"
     "\n"},
    {"connection types only",
     [](DirGraph& g) { g.upsert_connection_type_metadata("R", "X", "Y", {}); },
     "Graph Schema:\n  Connection Type: R (X -> Y)\n\n"},
};

TEST(SchemaString, Table) {
  for (const SchemaCase& c : kSchemaCases) {
    DirGraph g;
    c.fill(g);
    EXPECT_EQ(get_schema_string(g), c.text) << c.name;
  }
}

// Nodes 0..7 of type Person titled "p0".."p7", node 8 of type City titled Int64(7).
DirGraph people() {
  DirGraph g;
  for (int i = 0; i < 8; ++i) {
    (void)g.add_node(NewNode(Value::int64(i), Value::string("p" + std::to_string(i)), "Person"));
  }
  (void)g.add_node(NewNode(Value::int64(8), Value::int64(7), "City"));
  return g;
}

TEST(SelectionString, FreshAndEmpty) {
  DirGraph g;
  CurrentSelection fresh;
  // A default CurrentSelection already holds one level with no groups, so it prints "Level 0:" and
  // an empty Selections block.
  EXPECT_EQ(get_selection_string(g, fresh), "Selection State:\n\nLevel 0:\n    Selections:\n");
  CurrentSelection none;
  // Clearing the levels is the only way shown to reach the "No active selections" branch.
  none.levels.clear();
  EXPECT_EQ(get_selection_string(g, none), "Selection State:\n    No active selections\n");
}

TEST(SelectionString, OperationsAndGroups) {
  DirGraph g = people();
  // Removing node 7 makes it a dead child in one group and a dead parent in another.
  g.remove_node(7);
  CurrentSelection sel;
  schema::SelectionLevel& first = sel.levels[0];
  values::ConditionMap conditions;
  conditions.emplace("age", values::FilterCondition::greater_than(Value::int64(30)));
  conditions.emplace("name", values::FilterCondition::in({Value::string("a"), Value::null()}));
  first.operations.push_back(schema::FilterOperation{conditions});
  first.operations.push_back(schema::SortOperation{{{"age", true}, {"name", false}}});
  // Five children fit exactly within the cap, so the root group shows its full list.
  first.add_selection(std::nullopt, {0, 1, 2, 3, 4});
  sel.add_level();
  schema::SelectionLevel& second = sel.levels[1];
  second.operations.push_back(schema::TraverseOperation{"KNOWS", "outgoing", 3});
  second.operations.push_back(schema::TraverseOperation{"LIVES", std::nullopt, std::nullopt});
  second.operations.push_back(schema::CustomOperation{"free text"});
  second.add_selection(8, {0, 1, 2, 3, 4, 5});  // parent titled Int64(7)
  second.add_selection(0, {7});                 // child no longer live
  second.add_selection(7, {2});                 // parent no longer live: no parent line
  second.add_selection(1, {});                  // empty group: parent line only

  // Groups print in parent order 0, 1, 7, 8; group 7 has no parent line, so its "Children: 1
  // (Person): [2]" line sits directly under parent 1, whose own group is empty.
  EXPECT_EQ(get_selection_string(g, sel),
            "Selection State:\n"
            "\n"
            "Level 0:\n"
            "    Operations:\n"
            "        Filter: age=GreaterThan(Int64(30)), name=In([String(\"a\"), Null])\n"
            "        Sort: age \u2191, name \u2193\n"
            "    Selections:\n"
            "        Root Selection\n"
            "            Children: 5 (Person): [0, 1, 2, 3, 4]\n"
            "\n"
            "Level 1:\n"
            "    Operations:\n"
            "        Traverse: type=KNOWS, dir=outgoing, max=3\n"
            "        Traverse: type=LIVES\n"
            "        Custom: free text\n"
            "    Selections:\n"
            "        Parent [0]: Person - p0\n"
            "            Children: 1 : [7]\n"
            "        Parent [1]: Person - p1\n"
            "            Children: 1 (Person): [2]\n"
            "        Parent [8]: City - Int64(7)\n"
            "            Children: 6 (Person), e.g. [0, 1, 2, 3, 4, ...]\n");
}

}  // namespace
}  // namespace mavel::debugging
