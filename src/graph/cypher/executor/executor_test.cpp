#include "graph/cypher/executor/executor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/cypher/executor/row_keys.h"
#include "graph/cypher/mod/run.h"
#include "graph/cypher/parser/parser.h"

namespace mavel::cypher::executor {
namespace {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using schema::NodeData;

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 0 Person "Ann" (UniqueId 1), 1 Person "Bob" (UniqueId 2), 2 City "Oslo" (text id)
    // edges: 0 -R-> 1 twice (parallel, w = 1 and 2), 1 -LIVES-> 2
    property_map::PropertyMap ann;
    ann.set("age", Value::int64(40));
    add_node("Person", Value::unique_id(1), "Ann", ann);
    add_node("Person", Value::unique_id(2), "Bob", {});
    add_node("City", Value::string("c1"), "Oslo", {});
    for (int w = 1; w <= 2; ++w) {
      property_map::PropertyMap p;
      p.set("w", Value::int64(w));
      ASSERT_TRUE(g_.add_edge(0, 1, EdgeData("R", p)).ok());
    }
    ASSERT_TRUE(g_.add_edge(1, 2, EdgeData("LIVES", {})).ok());
  }
  void add_node(const char* type, Value id, const char* title, property_map::PropertyMap props) {
    ASSERT_TRUE(
        g_.add_node(NewNode(std::move(id), Value::string(title), type, std::move(props))).ok());
  }

  // The result rows as debug texts joined by " | ", or "error: ..." .
  // `memory_figure`: the memory growing rows are checked against (default: the real one).
  std::string run(std::string_view text, uint64_t memory_figure = UINT64_MAX) {
    auto parsed = parser::parse_cypher(text);
    if (!parsed.ok()) return "syntax: " + parsed.error().message;
    auto result = cypher::run({g_, [this]() -> DirGraph& { return g_; }}, *parsed, params_,
                              {.memory_figure = memory_figure});
    if (!result.ok()) return "error: " + result.error().message;
    std::string out;
    for (const auto& row : result->result.rows) {
      if (!out.empty()) out += " | ";
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ", ";
        out += row[i].debug_text();
      }
    }
    return out;
  }

  DirGraph g_;
  Params params_;
};

// Variant-exact results of single expressions.
TEST_F(ExecutorTest, ExpressionVariants) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RETURN 7 / 2", "Float64(3.5)"},
      {"RETURN 6 / 3", "Float64(2.0)"},
      {"RETURN 2 * 3", "Int64(6)"},
      {"RETURN 9223372036854775807 + 1", "Int64(-9223372036854775808)"},
      {"RETURN -(0 - 9223372036854775807 - 1)", "Int64(-9223372036854775808)"},
      {"RETURN toInteger(toFloat('1e300'))", "Int64(9223372036854775807)"},
      {"RETURN toInteger(toFloat('-inf'))", "Int64(-9223372036854775808)"},
      {"RETURN toInteger(toFloat('nan'))", "Int64(0)"},
      {"RETURN [1, 2][toFloat('1e300')]", "Null"},
      {"RETURN [1, 2][toFloat('-1e300')]", "Null"},
      {"RETURN toString(1.0)", "String(\"1.0\")"},
      {"RETURN [1, 'a', true]", "String(\"[1, \\\"a\\\", true]\")"},
      {"MATCH (n:Person {name: 'Ann'}) RETURN id(n), n.age, n.type",
       "UniqueId(1), Int64(40), String(\"Person\")"},
      {"MATCH (n:City) RETURN id(n), labels(n)", "String(\"c1\"), String(\"[\\\"City\\\"]\")"},
      {"MATCH (n:Person) WHERE id(n) = 2 RETURN n", "String(\"Bob\")"},
      {"MATCH (n:Person) WHERE id(n) = 2.0 RETURN n", "String(\"Bob\")"},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(run(query), expected) << query;
}

// Parallel connections stay apart, keyed by slot; an incoming pattern binds the stored ends.
TEST_F(ExecutorTest, EdgeBindingsBySlot) {
  EXPECT_EQ(run("MATCH (a)-[r:R]->(b) RETURN count(r), count(DISTINCT r)"), "Int64(2), Int64(2)");
  EXPECT_EQ(run("MATCH (a)-[r:R]->(b) RETURN DISTINCT r"), "Null | Null");
  EXPECT_EQ(run("MATCH (b)<-[r:R]-(a) RETURN r.w ORDER BY r.w"), "Int64(1) | Int64(2)");

  auto parsed = parser::parse_cypher("MATCH (b:Person {name: 'Bob'})<-[r:R]-(a) RETURN r");
  ASSERT_TRUE(parsed.ok());
  CypherExecutor ex(g_, params_);
  auto rs = ex.run_clauses(ast::CypherQuery{});
  ASSERT_TRUE(rs.ok());
  auto matched = ex.execute_single_clause(parsed->clauses[0], std::move(rs).value());
  ASSERT_TRUE(matched.ok());
  ASSERT_EQ(matched->rows.size(), 2u);
  const EdgeBinding* e = matched->rows[0].edge("r");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->source, 0u);  // stored direction, not the pattern's order
  EXPECT_EQ(e->target, 1u);
  EXPECT_NE(matched->rows[0].edge("r")->edge_index, matched->rows[1].edge("r")->edge_index);
}

// The paths that count or group matches without making rows give the row path's answers.
TEST_F(ExecutorTest, CountedAndGroupedMatches) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH (a)-[:R]->(b)-[:LIVES]->(c) RETURN count(*)", "Int64(2)"},
      {"MATCH (a)-[:R]-(b)-[:R]-(c) WHERE a.age = 40 AND c.age = 40 RETURN count(*)", "Int64(4)"},
      {"MATCH (a)-[:R]->(b) WHERE b.name = 'Bob' RETURN count(*)", "Int64(2)"},
      {"MATCH (a)-[r:R]->(b) RETURN a, count(r), count(*)", "String(\"Ann\"), Int64(2), Int64(2)"},
      {"MATCH (a)-[:R]->(b)-[:LIVES]->(c) RETURN c.name, count(a)", "String(\"Oslo\"), Int64(2)"},
      // counted per first node: both ends of an undirected hop, parallel connections apart
      {"MATCH (a)-[:R]-(b) RETURN a.name, count(*)",
       "String(\"Ann\"), Int64(2) | String(\"Bob\"), Int64(2)"},
      {"MATCH (a:Person)-[]-(b:City) RETURN a.name, count(b)", "String(\"Bob\"), Int64(1)"},
      {"MATCH (a:Person)-[:NONE]-(b) RETURN a.name, count(b)", ""},
      {"MATCH (a:Person)-[]-(b:None) RETURN a.name, count(b)", ""},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(run(query), expected) << query;
}

TEST_F(ExecutorTest, RowCopiesAreDeep) {
  ResultRow row;
  EdgeBinding e;
  e.properties.set("w", Value::int64(1));
  row.edge_bindings.emplace("r", e);
  row.node_bindings.emplace("n", 1);
  row.projected.emplace("n", Value::string("x"));
  ResultRow copy = row;
  copy.edge_bindings.at("r").properties.set("w", Value::int64(2));
  EXPECT_EQ(row.edge("r")->properties.get("w")->as_int64(), 1);
  EXPECT_NE(row.node("n"), nullptr);
  EXPECT_NE(row.value("n"), nullptr);  // both maps keep the name
  EXPECT_EQ(ResultRow().node("n"), nullptr);
}

TEST(RowKeys, EqualityMatchesEngineEqualityAndHashes) {
  const KeyPart five_i = KeyPart::of_value(Value::int64(5));
  const KeyPart five_u = KeyPart::of_value(Value::unique_id(5));
  const KeyPart five_f = KeyPart::of_value(Value::float64(5.0));
  const KeyPart five_s = KeyPart::of_value(Value::string("5"));
  EXPECT_TRUE(key_parts_equal(five_i, five_u));
  EXPECT_TRUE(key_parts_equal(five_i, five_f));
  EXPECT_FALSE(key_parts_equal(five_i, five_s));
  EXPECT_EQ(key_part_hash(five_i), key_part_hash(five_u));
  EXPECT_EQ(key_part_hash(five_i), key_part_hash(five_f));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(key_parts_equal(KeyPart::of_value(Value::float64(nan)),
                              KeyPart::of_value(Value::float64(-nan))));
  EXPECT_EQ(key_part_hash(KeyPart::of_value(Value::float64(0.0))),
            key_part_hash(KeyPart::of_value(Value::float64(-0.0))));
  EXPECT_FALSE(key_parts_equal(KeyPart::of_node(1), KeyPart::of_edge(1)));
  EXPECT_FALSE(key_parts_equal(KeyPart::of_node(1), KeyPart::of_value(Value::int64(1))));
}

// A short text's two words stand for its bytes whatever made its cell (a copy, a move, a cell
// that held a longer text or another kind before); longer texts and other kinds have none.
TEST(RowKeys, ShortTextWordsStandForTheText) {
  const Value made = Value::string("gamma");
  Value reused = Value::string("a text too long for the cell");
  reused = Value::string(std::string("gam") + "ma");
  Value was_number = Value::float64(-1.5);
  was_number = Value(made);
  Value moved_from = Value::string("gamma");
  const Value moved(std::move(moved_from));
  for (const Value* v : std::initializer_list<const Value*>{&reused, &was_number, &moved}) {
    ASSERT_TRUE(short_text(*v).has_value());
    EXPECT_TRUE(*short_text(*v) == *short_text(made));
  }
  for (const std::string& other :
       {std::string("gamm"), std::string("gammb"), std::string("gamma\0", 6), std::string(""),
        std::string("gammagamma")}) {
    ASSERT_TRUE(short_text(Value::string(other)).has_value()) << other;
    EXPECT_FALSE(*short_text(Value::string(other)) == *short_text(made)) << other;
  }
  // texts alike in their first eight bytes
  EXPECT_FALSE(*short_text(Value::string("category1")) == *short_text(Value::string("category2")));
  EXPECT_FALSE(*short_text(Value::string("category")) == *short_text(Value::string("category1")));
  EXPECT_FALSE(short_text(Value::string(std::string(40, 'g'))).has_value());
  EXPECT_FALSE(short_text(Value::int64(5)).has_value());
  EXPECT_FALSE(short_text(Value::null()).has_value());
}

// Long flat chains are evaluated and named without recursing per operand.
TEST_F(ExecutorTest, LongChainsDoNotRecurse) {
  std::string sum = "RETURN 0";
  std::string where = "WITH 1 AS x WHERE x = 1";
  for (int i = 0; i < 50000; ++i) {
    sum += " + 1";
    where += " AND x = 1";
  }
  EXPECT_EQ(run(sum + " AS v"), "Int64(50000)");
  EXPECT_EQ(run(where + " RETURN x"), "Int64(1)");
  // Unaliased: the column name is the chain's whole text.
  EXPECT_EQ(run(sum), "Int64(50000)");
}

TEST_F(ExecutorTest, ClauseErrors) {
  EXPECT_EQ(run("RETURN 1 AS a UNION MERGE (n:X) RETURN 1 AS a"),
            "error: Mutation clauses cannot be executed in read-only mode");
  EXPECT_EQ(run("UNWIND [1] AS x RETURN x SKIP -1"), "error: SKIP requires a non-negative integer");
  EXPECT_EQ(run("MATCH p = shortestPath((a:Person)) RETURN p"),
            "error: shortestPath requires a pattern like (a)-[:REL*..N]->(b)");
}

// Rows that grow past the memory figure end the query with a MemoryError naming them; the
// same rows within a figure that holds them are all made. Both the join of MATCH patterns
// and UNWIND grow rows (about 60 and 56 MB here).
TEST_F(ExecutorTest, RowsThatOutgrowMemoryEndInAMemoryError) {
  for (int i = 0; i < 57; ++i) add_node("Extra", Value::int64(i), "x", {});
  std::string fifty = "[0";
  for (int i = 1; i < 50; ++i) fifty += ", " + std::to_string(i);
  fifty += "]";
  const std::string queries[] = {
      "MATCH (a), (b), (c) RETURN a.name",
      "WITH " + fifty + " AS l UNWIND l AS a UNWIND l AS b UNWIND l AS c RETURN a",
  };
  for (const std::string& q : queries) {
    const std::string refused = run(q, uint64_t{20} << 20);
    EXPECT_EQ(refused.rfind("error: Cypher rows need more than ", 0), 0u) << refused;
    const std::string counted = run(q + " ORDER BY a DESC LIMIT 1", uint64_t{1} << 30);
    EXPECT_EQ(counted.rfind("error", 0), std::string::npos) << counted;
  }
}

// Searches have no step limit; what a variable-length walk holds counts against the memory
// figure, also when it hands out no row.
TEST_F(ExecutorTest, WalksThatOutgrowMemoryEndInAMemoryError) {
  add_node("Ring", Value::int64(0), "r0", {});
  add_node("Ring", Value::int64(1), "r1", {});
  ASSERT_TRUE(g_.add_edge(3, 4, EdgeData("LOOP", {})).ok());
  ASSERT_TRUE(g_.add_edge(4, 3, EdgeData("LOOP", {})).ok());
  const std::string walk = "MATCH (a:Ring {id: 0})-[:LOOP*1..100000000]->(b) WHERE b.id = 99 ";
  const std::string refused = run(walk + "RETURN a.name", uint64_t{20} << 20);
  EXPECT_EQ(refused.rfind("error: Pattern search: a variable-length walk needs more than ", 0), 0u)
      << refused;
  EXPECT_EQ(run("MATCH (a:Ring {id: 0})-[:LOOP*1..100000]->(b) WHERE b.id = 99 RETURN a.name",
                uint64_t{20} << 20),
            "");
}

// A plain projection with LIMIT stops matching at the rows it keeps: a cross product far
// beyond the memory figure gives its first rows, in the order of the full run.
TEST_F(ExecutorTest, LimitAfterAPlainProjectionStopsMatching) {
  const uint64_t tiny = 1;
  EXPECT_EQ(run("MATCH (a), (b), (c), (d), (e), (f), (g), (h), (i), (j), (k), (l), (m), (n) "
                "RETURN a.name, n.name SKIP 1 LIMIT 2",
                tiny),
            "String(\"Ann\"), String(\"Bob\") | String(\"Ann\"), String(\"Oslo\")");
}

}  // namespace
}  // namespace mavel::cypher::executor
