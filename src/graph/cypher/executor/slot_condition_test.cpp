// Which WHERE conditions compile into tests of a placed slot: the forms that read one name
// through the store and constants (and the letter case of a text read so), and nothing that
// reads another name, evaluates another function or arithmetic that may fail, or names a
// parameter not given (those keep the evaluator's test).

#include "graph/cypher/executor/slot_condition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "graph/cypher/executor/strategy_report.h"
#include "graph/cypher/executor/test_graphs.h"
#include "graph/cypher/parser/parser.h"

namespace mavel::cypher::executor {
namespace {

using values::Value;

// The verdicts of holds_many over `slots` are those of holds one slot at a time, and at least
// one slot passes.
void expect_block_as_one(SlotCondition& c, const std::vector<uint32_t>& slots, const char* text) {
  std::vector<uint8_t> pass(slots.size(), 9);
  c.holds_many(slots.data(), slots.size(), pass.data());
  size_t passed = 0;
  for (size_t k = 0; k < slots.size(); ++k) {
    EXPECT_EQ(pass[k], c.holds(slots[k]) ? 1 : 0) << text << " slot " << slots[k];
    passed += pass[k];
  }
  EXPECT_GT(passed, 0u) << text;
}

class SlotConditionTest : public ::testing::Test {
 protected:
  SlotConditionTest() : graph_(testing_graphs::ladder(20)) { params_["k"] = Value::int64(3); }

  // The WHERE of `MATCH <pattern> WHERE <condition> RETURN 1`, compiled for `name`.
  bool compiles(const std::string& condition, std::string_view name = "a", bool node = true,
                const std::string& pattern = "(a:N)-[r:E]->(b:N)") {
    auto query = parser::parse_cypher("MATCH " + pattern + " WHERE " + condition + " RETURN 1");
    EXPECT_TRUE(query.ok()) << condition;
    if (!query.ok()) return false;
    const auto* where = query->clauses[1].as<ast::clause::Where>();
    EXPECT_NE(where, nullptr) << condition;
    if (where == nullptr) return false;
    CypherExecutor ex(graph_, params_);
    std::unique_ptr<SlotCondition> c = SlotCondition::compile(ex, where->predicate, name, node);
    if (c != nullptr) c->holds(0);  // a node slot; a connection slot 0 exists too
    return c != nullptr;
  }

  schema::DirGraph graph_;
  planner::Params params_;
};

TEST_F(SlotConditionTest, CompilesTheOneNameForms) {
  for (const char* c : {"a.x < 5",
                        "5 >= a.x",
                        "a.x = $k",
                        "-3 <> a.x",
                        "id(a) = 4",
                        "a.title STARTS WITH 'n1'",
                        "a.name ENDS WITH $k",
                        "'n12' CONTAINS a.name",
                        "a.title =~ 'n1.*'",
                        "a.x IN [1, 2.0, 'x', null]",
                        "a.nothing IS NULL",
                        "a.type IS NOT NULL",
                        "NOT (a.x < 2 OR a.x > 8) AND a.x <> 5",
                        "a.x = a.x",
                        "a.x =~ 3",
                        "a.x + 1 < 5",
                        "a.x * 2 - a.id IN [1, 2]",
                        "-a.x / 0 IS NULL",
                        "a.x + (a.title - 1) > a.x * $k",
                        "toUpper(a.title) CONTAINS 'N1'",
                        "toLower(a.name) STARTS WITH $k",
                        "toUpperCase(a.x) = 'X'",
                        "'N' <> TOLOWER(a.title)",
                        "toLower(toUpper(a.title)) =~ 'n1.*'",
                        "toUpper(a.x) IS NULL",
                        "toLowerCase(a.nothing) IN ['a', 1]",
                        "toUpper('n') = a.title"}) {
    EXPECT_TRUE(compiles(c)) << c;
  }
  for (const char* c : {"r.w > 1", "type(r) = 'E'", "r.type STARTS WITH 'E'"}) {
    EXPECT_TRUE(compiles(c, "r", false)) << c;
  }
}

TEST_F(SlotConditionTest, LeavesTheOtherFormsToTheEvaluator) {
  // (arithmetic where + may join two texts, the one arithmetic step that can fail, is left)
  for (const char* c :
       {"a.x < b.x", "a.x + a.title < 5", "a.x + 'z' = 1", "a.x + b.x < 5", "a.x + $missing < 5",
        "toInteger(a.x) = 1", "a.x = $missing", "a.title =~ a.name", "a.x IN [1, b.x]", "a = b",
        "id(b) = 1", "type(a) = 'N'", "EXISTS { (a)-[:E]->() }", "a.x < 5 AND b.x < 5",
        "toUpper(b.title) = 'N1'", "toUpper(a.x + a.title) = 'N1'", "toUpper(DISTINCT a.x) = 'N'",
        "toString(a.x) = '1'"}) {
    EXPECT_FALSE(compiles(c)) << c;
  }
  EXPECT_FALSE(compiles("id(r) = 1", "r", false));
  set_row_path_only(true);
  EXPECT_FALSE(compiles("a.x < 5"));
  set_row_path_only(false);
}

// The test over many slots at once gives each slot the verdict of the test of that slot:
// typed comparisons (raw values where column and constant agree in kind), the other forms,
// slots repeated and out of order, and slots past the last node. Enough nodes for a typed
// column.
TEST_F(SlotConditionTest, ManySlotsAtOnceGiveTheVerdictsOfOne) {
  schema::DirGraph graph = testing_graphs::ladder(400);
  std::vector<uint32_t> slots;
  for (uint32_t s = 0; s < graph.node_slot_count() + 3; ++s) slots.push_back(s);
  slots.push_back(7);
  slots.push_back(2);
  for (const char* text :
       {"a.x < 5", "a.x > 5", "a.x >= 5", "a.x <= 5", "a.x = 5", "a.x <> 5", "5 < a.x", "5 >= a.x",
        "a.x > 4.5", "a.x < 5.0 AND a.x >= 2", "a.x > 2 AND a.nothing < 3", "a.x = 1 OR a.x = 3",
        "a.title STARTS WITH 'n1'"}) {
    auto query = parser::parse_cypher(std::string("MATCH (a:N) WHERE ") + text + " RETURN 1");
    ASSERT_TRUE(query.ok()) << text;
    const auto* where = query->clauses[1].as<ast::clause::Where>();
    ASSERT_NE(where, nullptr);
    CypherExecutor ex(graph, params_);
    std::unique_ptr<SlotCondition> c = SlotCondition::compile(ex, where->predicate, "a", true);
    ASSERT_NE(c, nullptr) << text;
    expect_block_as_one(*c, slots, text);
  }
}

// Nodes of three types over the same keys: A with typed columns (floats with NaN, integers,
// flags) full of gaps, B with mixed kinds and stored Nulls (cells), C with a few values
// (sparse) and integer ids; then some nodes removed and their slots reused by other types.
schema::DirGraph mixed_graph() {
  schema::DirGraph g;
  std::mt19937 rng(7);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto node = [&](uint32_t i, const char* type) {
    property_map::PropertyMap p;
    const std::string t(type);
    if (t == "A") {
      if (pick(4) != 0) p.set("f", Value::float64(pick(9) == 0 ? NAN : pick(100) / 10.0));
      if (pick(3) != 0) p.set("i", Value::int64(static_cast<int64_t>(pick(20)) - 5));
      if (pick(2) != 0) p.set("b", Value::boolean(pick(2) == 0));
    } else if (t == "B") {
      const uint32_t r = pick(5);
      if (r == 0) p.set("f", Value::null());
      if (r == 1) p.set("f", Value::int64(pick(10)));
      if (r == 2) p.set("f", Value::string("x"));
      if (r == 3) p.set("f", Value::float64(pick(10) / 2.0));
      if (pick(3) == 0) p.set("i", pick(2) == 0 ? Value::null() : Value::float64(pick(9)));
    } else if (pick(8) == 0) {
      p.set("i", Value::int64(pick(10)));
      p.set("b", Value::null());
    }
    const Value id = t == "A"   ? Value::unique_id(i)
                     : t == "B" ? Value::string("b" + std::to_string(i))
                                : Value::int64(static_cast<int64_t>(i) - 40);
    EXPECT_TRUE(g.add_node(schema::NewNode(id, Value::string("n" + std::to_string(i)), t, p)).ok());
  };
  for (uint32_t i = 0; i < 600; ++i) node(i, i % 3 == 0 ? "B" : i % 7 == 0 ? "C" : "A");
  for (uint32_t i = 5; i < 600; i += 11) g.remove_node(i);
  for (uint32_t i = 600; i < 630; ++i) node(i, i % 2 == 0 ? "C" : "A");
  return g;
}

// The block tests give each slot the verdict of the test of that slot: IS [NOT] NULL from a
// column's presence (a stored Null is null), AND, OR and NOT over blocks, an id against an
// integer (UniqueId, Int64 and text ids), over live, removed, reused and missing slots;
// keep_of_type over each type's live nodes keeps those the test of one keeps.
TEST_F(SlotConditionTest, BlockVerdictsOverMixedColumnsAreThoseOfOne) {
  schema::DirGraph graph = mixed_graph();
  std::vector<uint32_t> slots;
  for (uint32_t s = 0; s < graph.node_slot_count() + 3; ++s) slots.push_back(s);
  slots.push_back(16);
  slots.push_back(3);
  for (const char* text : {"a.f IS NULL",
                           "a.f IS NOT NULL",
                           "a.i IS NOT NULL AND a.f IS NOT NULL",
                           "a.b IS NULL OR NOT a.i IS NULL",
                           "NOT (a.f IS NULL OR a.b IS NOT NULL)",
                           "a.nothing IS NULL",
                           "a.id < 50",
                           "50 > a.id",
                           "a.id = 10",
                           "a.id <> 300",
                           "a.id >= 7 AND a.f IS NOT NULL",
                           "a.f > 4.5 OR a.i < 3",
                           "NOT (a.f < 2.0) AND a.i >= 0",
                           "a.b = true OR a.id <= -30",
                           "a.i IS NULL AND (a.f < 2 OR a.f IS NULL)",
                           "a.title STARTS WITH 'n1' OR a.i > 5",
                           "NOT (a.f <> a.f)",
                           "a.f IS NOT NULL AND a.f = a.f",
                           "a.id IS NULL",
                           "NOT (NOT (a.i IS NULL) AND a.f IS NULL)",
                           "a.i < 3 AND NOT (a.f > 4.5 OR a.b IS NULL)"}) {
    auto query = parser::parse_cypher(std::string("MATCH (a) WHERE ") + text + " RETURN 1");
    ASSERT_TRUE(query.ok()) << text;
    const auto* where = query->clauses[1].as<ast::clause::Where>();
    ASSERT_NE(where, nullptr);
    CypherExecutor ex(graph, params_);
    std::unique_ptr<SlotCondition> c = SlotCondition::compile(ex, where->predicate, "a", true);
    ASSERT_NE(c, nullptr) << text;
    expect_block_as_one(*c, slots, text);
    for (const char* type : {"A", "B", "C"}) {
      std::vector<uint32_t> nodes, rows, want;
      for (uint32_t v : graph.live_nodes_of_type(type)) {
        nodes.push_back(v);
        rows.push_back(graph.locate(v)->row);
        if (c->holds(v)) want.push_back(v);
      }
      c->reset();
      const size_t kept =
          c->keep_of_type(interner::Symbol(type), nodes.data(), rows.data(), nodes.size());
      nodes.resize(kept);
      EXPECT_EQ(nodes, want) << text << " type " << type;
      for (size_t k = 0; k < kept; ++k) EXPECT_EQ(rows[k], graph.locate(nodes[k])->row) << text;
    }
  }
}

}  // namespace
}  // namespace mavel::cypher::executor
