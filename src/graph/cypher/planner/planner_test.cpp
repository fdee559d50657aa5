// The planner: which WHERE equalities move into MATCH patterns (and that moving never
// changes what the matcher finds), which OPTIONAL MATCH + WITH pairs fuse, and aggregate
// detection.

#include "graph/cypher/planner/planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/cypher/executor/physical_plan.h"
#include "graph/cypher/parser/parser.h"
#include "graph/cypher/parser/test_dump.h"
#include "graph/pattern_matching/matcher.h"

namespace mavel::cypher::planner {
namespace {

// Parses a query and plans it with a null graph, which optimize does not consult. On a parse error
// the test fails with the query and its message, and an empty query comes back so the caller keeps
// running. Parameters are never checked here, so a query may name one that is absent.
ast::CypherQuery planned(std::string_view text, const Params& params = {}) {
  util::Result<ast::CypherQuery> q = parser::parse_cypher(text);
  EXPECT_TRUE(q.ok()) << text << ": " << (q.ok() ? "" : q.error().message);
  if (!q.ok()) return {};
  optimize(*q, nullptr, params);
  return std::move(q).value();
}

// Returns the planned query as test-dump text, so whole plans compare as strings.
std::string plan_dump(std::string_view text, const Params& params = {}) {
  return testing::dump_query(planned(text, params));
}

TEST(CypherPlanner, PushDownTable) {
  Params params;
  // The second case moves `n.name = $a` as name==Int64(7): the value of a given parameter goes
  // into the pattern. In the same case, `30 = n.age` moves with its operands swapped.
  params["a"] = Value::int64(7);
  // These are given yet stay in the WHERE, because a NaN or Null value never moves. $b stays
  // because params lacks it, so there is no value to move.
  params["nan"] = Value::float64(std::numeric_limits<double>::quiet_NaN());
  params["none"] = Value::null();
  struct Case {
    const char* input;
    const char* dump;
  };
  // In the dumps, "==" marks an entry moved from a WHERE and "=" marks the pattern's own entry, as
  // `(n {x: 1})` shows. A WHERE whose conjuncts all moved is gone from the dump.
  const Case cases[] = {
      {"MATCH (n:Person) WHERE n.age = 30 RETURN n",
       "Match[(n:Person {age==Int64(30)})] Return[Variable(\"n\")]"},
      {"MATCH (n:Person) WHERE 30 = n.age AND n.name = $a RETURN n",
       "Match[(n:Person {age==Int64(30), name==Int64(7)})] Return[Variable(\"n\")]"},
      {"MATCH (n:Person) WHERE n.age = 30 AND n.age > 20 RETURN n",
       "Match[(n:Person {age==Int64(30)})] Where[Comparison { left: PropertyAccess { variable: "
       "\"n\", property: \"age\" }, operator: GreaterThan, right: Literal(Int64(20)) }] "
       "Return[Variable(\"n\")]"},
      // Only the first of two equalities on one key moves; the second keeps the WHERE.
      {"MATCH (n) WHERE n.x = 1 AND n.x = 2 RETURN n",
       "Match[(n {x==Int64(1)})] Where[Comparison { left: PropertyAccess { variable: \"n\", "
       "property: \"x\" }, operator: Equals, right: Literal(Int64(2)) }] "
       "Return[Variable(\"n\")]"},
      {"MATCH (n {x: 1}) WHERE n.x = 2 RETURN n",
       "Match[(n {x=Int64(1)})] Where[Comparison { left: PropertyAccess { variable: \"n\", "
       "property: \"x\" }, operator: Equals, right: Literal(Int64(2)) }] "
       "Return[Variable(\"n\")]"},
      // Every node element of the variable gets the entry.
      {"MATCH (a)-[:R]->(b), (a) WHERE a.k = 'v' RETURN a",
       "Match[(a {k==String(\"v\")})-[:R]->(b), (a {k==String(\"v\")})] "
       "Return[Variable(\"a\")]"},
      // The remainder keeps the AND tree's shape.
      {"MATCH (n) WHERE (n.p > 1 AND n.x = 1) AND n.q > 2 RETURN n",
       "Match[(n {x==Int64(1)})] Where[And(Comparison { left: PropertyAccess { variable: "
       "\"n\", property: \"p\" }, operator: GreaterThan, right: Literal(Int64(1)) }, "
       "Comparison { left: PropertyAccess { variable: \"n\", property: \"q\" }, operator: "
       "GreaterThan, right: Literal(Int64(2)) })] Return[Variable(\"n\")]"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_dump(c.input, params), c.dump) << c.input;

  // Conditions that stay whole in the WHERE.
  const char* stays[] = {
      "MATCH (n) WHERE n.age = 30 OR n.age = 40 RETURN n",
      "MATCH (n) WHERE NOT n.age = 30 RETURN n",
      "MATCH (n) WHERE n.age = $b RETURN n",
      "MATCH (n) WHERE n.age = $nan RETURN n",
      "MATCH (n) WHERE n.age = $none RETURN n",
      "MATCH (n) WHERE n.x = null RETURN n",
      "MATCH (n) WHERE n.type = 'Person' RETURN n",
      "MATCH (n) WHERE n.label = 'Person' RETURN n",
      "MATCH (n) WHERE n.node_type = 'Person' RETURN n",
      "MATCH (n)-[r]->(m) WHERE r.w = 1 RETURN n",
      "MATCH (n) WHERE m.age = 30 RETURN n",
      "MATCH (n) WHERE n.a = n.b RETURN n",
      "MATCH (n) WHERE n.a > 1 RETURN n",
      "OPTIONAL MATCH (n)-[:R]->(m) WHERE m.x = 1 RETURN n",
      "MATCH (n) WITH n WHERE n.x = 1 RETURN n",
  };
  // Each query here must plan to exactly what the parser gave. The cases cover OR and NOT, an
  // absent or unmovable value, keys that read the node type, an edge variable, a variable the
  // MATCH does not bind, comparisons that are not property = value, and WHEREs that follow an
  // OPTIONAL MATCH or a WITH.
  for (const char* q : stays) {
    EXPECT_EQ(plan_dump(q, params),
              testing::dump_query(planned(q).clauses.empty() ? ast::CypherQuery()
                                                             : *parser::parse_cypher(q)))
        << q;
  }
}

// Moved equalities must select exactly the nodes the WHERE would. The four Person nodes differ in
// the kind of their id and of x, and each rewritten pattern alone is run through the matcher.
TEST(CypherPlanner, WherePushDownKeepsWhereEquality) {
  schema::DirGraph g;
  // Adds a Person node with the given id, title and properties and returns its index; value()
  // assumes the add succeeded.
  auto add = [&g](Value id, const char* title, property_map::PropertyMap props) {
    return g
        .add_node(schema::NewNode(std::move(id), Value::string(title), "Person", std::move(props)))
        .value();
  };
  property_map::PropertyMap p0, p1, p2, p3;
  p0.set("x", Value::float64(1.0));
  p0.set("s", Value::string("a"));
  p1.set("x", Value::int64(1));
  p2.set("x", Value::unique_id(1));
  p2.set("type", Value::string("Other"));
  p3.set("s", Value::string("b"));
  // The ids are the number five as a unique id, an Int64, a Float64 and a string, so comparisons
  // across value kinds show in the results.
  uint32_t n0 = add(Value::unique_id(5), "A", p0);
  uint32_t n1 = add(Value::int64(5), "B", p1);
  uint32_t n2 = add(Value::float64(5.0), "C", p2);
  uint32_t n3 = add(Value::string("5"), "D", p3);
  // With x and s indexed, the moved entries may be answered by an index as well as by a scan of
  // the type.
  g.create_index("Person", "x");
  g.create_index("Person", "s");

  auto matches = [&g](std::string_view text) {
    ast::CypherQuery q = planned(text);
    // Two clauses, MATCH and RETURN, mean the whole WHERE moved, so the pattern alone decides the
    // matches.
    EXPECT_EQ(q.clauses.size(), 2u) << text << " kept its WHERE";
    // Only the first pattern runs, directly in the matcher and outside the executor.
    const auto& pattern = q.clauses[0].as<ast::clause::Match>()->match.patterns[0];
    auto ex = pattern_matching::PatternExecutor::make(g, std::nullopt);
    std::vector<uint32_t> out;
    util::Status s = ex.for_each_match(pattern, [&](const pattern_matching::MatchView& v) {
      // Records the node bound to the first element, n here. Returning true keeps the walk going,
      // so every match is collected.
      out.push_back(v.node(0));
      return true;
    });
    EXPECT_TRUE(s.ok());
    return out;
  };
  using V = std::vector<uint32_t>;
  // n.id = 5 finds the unique-id, Int64 and Float64 fives but not the string "5", as the WHERE
  // equality does.
  EXPECT_EQ(matches("MATCH (n:Person) WHERE n.id = 5 RETURN n"), (V{n0, n1, n2}));
  // x = 1 and x = 1.0 both find the Float64, Int64 and unique-id ones. n3 has no x and is never
  // found.
  EXPECT_EQ(matches("MATCH (n:Person) WHERE n.x = 1 RETURN n"), (V{n0, n1, n2}));
  EXPECT_EQ(matches("MATCH (n:Person) WHERE n.x = 1.0 RETURN n"), (V{n0, n1, n2}));
  EXPECT_EQ(matches("MATCH (n:Person) WHERE n.s = 'b' RETURN n"), (V{n3}));
  // name reads the node's title, and only n2's title is "C".
  EXPECT_EQ(matches("MATCH (n:Person) WHERE n.name = 'C' RETURN n"), (V{n2}));
  // Without a label, the string id '5' finds only n3.
  EXPECT_EQ(matches("MATCH (n) WHERE n.id = '5' RETURN n"), (V{n3}));
}

TEST(CypherPlanner, FusionTable) {
  struct Case {
    const char* input;
    bool fused;
  };
  // The false cases include a count inside arithmetic, a projection that is not a bare variable,
  // sum in place of count, DISTINCT in the count or the WITH, count(*), counting a variable the
  // OPTIONAL MATCH does not bind, and a renamed or dropped row variable. The rest are shapes that
  // fusion.cpp refuses: two optional patterns, an undirected or variable-length edge, disjoint
  // patterns, UNWIND, or no MATCH before.
  const Case cases[] = {
      {"MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p, count(f) AS friends RETURN p", true},
      {"MATCH (p:Person) WHERE p.x > 1 OPTIONAL MATCH (p)-[:OWNS]->(c:Car) WITH p, COUNT(c) "
       "RETURN p",
       true},
      {"MATCH (p)-[r:R]->(q) OPTIONAL MATCH (q)-[e]->(f) WITH p, q, r, count(e) AS n RETURN n",
       true},
      {"MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p, count(f) + 1 AS c RETURN c", false},
      {"MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p.name, count(f) RETURN 1", false},
      {"MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p, sum(f.age) RETURN 1", false},
      {"MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p RETURN 1", false},
      {"MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p, count(DISTINCT f) RETURN 1", false},
      {"MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH DISTINCT p, count(f) RETURN 1", false},
      {"MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p, count(*) RETURN 1", false},
      {"MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p, count(p) RETURN 1", false},
      {"MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p AS q, count(f) RETURN 1", false},
      {"MATCH (p) OPTIONAL MATCH (p)-[:A]->(f), (p)-[:B]->(g) WITH p, count(f) RETURN 1", false},
      {"MATCH (p)-[:R]->(q) OPTIONAL MATCH (q)-[:K]->(f) WITH q, count(f) RETURN 1", false},
      {"MATCH (p)-[r]-(q) OPTIONAL MATCH (q)-[:K]->(f) WITH p, q, r, count(f) RETURN 1", false},
      {"MATCH (p)-[r:R*1..2]->(q) OPTIONAL MATCH (q)-[:K]->(f) WITH p, q, r, count(f) RETURN 1",
       false},
      {"MATCH (p), (q) OPTIONAL MATCH (q)-[:K]->(f) WITH p, count(f) RETURN 1", false},
      {"UNWIND [1] AS x MATCH (p) OPTIONAL MATCH (p)-[:K]->(f) WITH p, count(f) RETURN 1", false},
      {"OPTIONAL MATCH (p)-[:K]->(f) WITH count(f) AS c RETURN c", false},
  };
  for (const Case& c : cases) {
    ast::CypherQuery q = planned(c.input);
    bool fused = false;
    for (const ast::Clause& cl : q.clauses) {
      // A plan counts as fused when any of its clauses is the fused kind.
      fused |= cl.kind() == ast::ClauseKind::FusedOptionalMatchAggregate;
    }
    EXPECT_EQ(fused, c.fused) << c.input;
  }
}

// The consumer of every Match step of a query's physical plan and of the queries of its UNION
// chain, in order: "N" the rows, "C" counted, "G" grouped while matching, "A" a chain
// aggregated per node, "H" grouped with values held, "D" distinct rows, "K" the first rows of
// an ordered projection, "L" stopped at the LIMIT, "T" the nodes listed for the writes after,
// "P" a plain projection made as each match comes.
std::string shortcut_marks(std::string_view text) {
  // Planned with no parameters, so `$s` stays unresolved; only the shape of the plan matters here.
  ast::CypherQuery q = planned(text);
  std::string out;
  // Only the top-level query can take the writing path. The flag is cleared after it, so later
  // UNION branches are stepped as reading queries, as "N|D" in the last case shows.
  bool writing = q.has_top_level_mutation();
  for (const ast::CypherQuery* part = &q; part != nullptr;) {
    std::span<const ast::Clause> clauses = part->clauses;
    for (size_t i = 0; i < clauses.size();) {
      // A step covers clauses [first, first + count), and advancing past it puts each clause in
      // one step only.
      const executor::Step s = executor::next_step(clauses, i, writing);
      // The letters must follow the order of the executor's consumer enum; a new consumer needs a
      // letter here, or the index runs past the string.
      if (s.op == executor::Operator::Match) out += "NCGAHDKLTP"[static_cast<int>(s.consumer)];
      // The Union step marks the boundary between branches, so "A|L" reads as one mark per branch.
      if (s.op == executor::Operator::Union) out += "|";
      i = s.first + s.count;
    }
    writing = false;
    const auto* u = clauses.empty() ? nullptr : clauses.back().as<ast::clause::Union>();
    part = u != nullptr ? u->query.get() : nullptr;
  }
  return out;
}

// Each case pairs a query with the marks of its Match steps, in order. Pairs that differ in one
// token show what decides the consumer: SKIP a.y against SKIP $s, WITH DISTINCT against a plain
// WITH, or a repeated variable against fresh ones.
TEST(CypherPlanner, MatchShortcutTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (a)-[:R]->(b) RETURN count(*)", "A"},
      {"MATCH (a)-[:R]->(b) WHERE a.x > 1 WITH count(*) AS c, COUNT(*) RETURN c", "A"},
      {"MATCH (a)-[:R]->(b) WHERE a.x = 1 RETURN count(*)", "A"},
      {"MATCH (a), (b) RETURN count(*)", "C"},
      {"MATCH (a), (b)-[r]->(c) RETURN count(r), count(b)", "C"},
      {"MATCH (a), (b) RETURN count(DISTINCT a)", "N"},
      {"MATCH (a), (b) RETURN a, count(*)", "N"},
      {"MATCH p = shortestPath((a)-[:R*..2]->(b)) RETURN count(*)", "N"},
      {"MATCH (a) RETURN count(*) + 1", "H"},
      {"MATCH (a) RETURN count(a)", "A"},
      {"MATCH (a)-[r]->(b) RETURN count(r) AS n, count(*)", "A"},
      {"MATCH (a) RETURN count(DISTINCT a)", "H"},
      {"MATCH (a) WITH a AS x MATCH (b) RETURN count(x)", "PA"},
      {"MATCH (a)-[r]->(b) RETURN a, count(r), count(*)", "A"},
      {"MATCH (a)-[r]->(b) WITH a.name AS n, Count(b) WHERE n > 'a' RETURN n", "A"},
      {"MATCH (a:A)<-[:R]-(b:B) RETURN a.name, a, count(a)", "A"},
      {"MATCH (a)-[r]->(b) WHERE a.x > 1 RETURN a, count(*)", "A"},
      {"MATCH (a)-[r]->(b) RETURN b, count(*)", "A"},
      {"MATCH (a)-[r]->(b) RETURN a, b.x, count(*)", "G"},
      {"MATCH (a)-[r]->(b) RETURN a.x + 1, count(*)", "G"},
      {"MATCH (a)-[r]->(b) RETURN a, count(c)", "A"},
      {"MATCH (a)-[r]->(a) RETURN a, count(*)", "G"},
      {"MATCH (a)-[a]->(b) RETURN a, count(*)", "G"},
      {"MATCH (a)-[r]->(r) RETURN a, count(*)", "G"},
      {"MATCH (a {x: 1})-[r]->(b) RETURN a, count(*)", "A"},
      {"MATCH (a)-[r]->(b {x: 1}) RETURN a, count(*)", "A"},
      {"MATCH (a)-[r {w: 1}]->(b) RETURN a, count(*)", "A"},
      {"MATCH (a)-[r*1..2]->(b) RETURN a, count(*)", "G"},
      {"MATCH (a)-[r]->(b)-[s]->(c) RETURN a, count(*)", "A"},
      {"MATCH (p:P)-[:L]->(c)-[:I]->(s)-[:I]->(co) WHERE co.name = 'x' "
       "RETURN c.name, avg(p.age) ORDER BY c.name LIMIT 5",
       "A"},
      {"MATCH (p)-[:L]->(c)<-[:I]-(s)-[:I]-(co)-[:J]->(e) WHERE p.x > 1 "
       "WITH e.name AS k, e, COUNT(p), min(p.x), MAX(p.x), Sum(p.x), mean(p.x), count(co) "
       "RETURN k",
       "A"},
      {"MATCH (a)-[r]->(b)-[s]->(c) RETURN b, count(r), count(s), count(c), count(a.x)", "A"},
      {"MATCH (a)-[r]->(b)-[s]->(c) RETURN a.x, b.x, count(*)", "G"},
      {"MATCH (a {x: 1})-[r]->(b)-[s]->(c) RETURN c, count(*)", "A"},
      {"MATCH (a)-[r]->(b)-[s]->(c) WHERE a.x = 1 RETURN c, count(*)", "A"},
      {"MATCH (a)-[r]->(b)-[s]->(c) WHERE a.x = 1 RETURN c, min(a.y)", "A"},
      {"MATCH (a)-[r]->(b)-[s]->(c) WHERE a.x > 1 RETURN c, count(*)", "A"},
      {"MATCH (a)-[r]->(b)-[s]->(c) RETURN b, sum(b.x)", "A"},
      {"MATCH (a)-[r]->(b)-[s]->(c) RETURN b, count(DISTINCT a)", "H"},
      {"MATCH (a)-[r]->(b)-[s]->(c) RETURN b, sum(a.x) + 1", "H"},
      {"MATCH (a)-[r]->(b)-[s]->(c) RETURN DISTINCT b, avg(a.x)", "G"},
      {"MATCH (a)-[r]->(b)-[s]->(c) RETURN b, collect(a.x)", "H"},
      {"MATCH (a)-[r]->(b)-[s]->(c) RETURN b, sum(a)", "A"},
      {"MATCH (a)-[r]->(b)-[s]->(a) RETURN b, count(*)", "G"},
      {"MATCH (a)-[r]->(b)-[r]->(c) RETURN b, count(*)", "G"},
      {"MATCH (a)-[r*1..2]->(b)-[s]->(c) RETURN b, count(*)", "G"},
      {"MATCH p = (a)-[r]->(b)-[s]->(c) RETURN b, count(*)", "G"},
      {"MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e)-[]->(f) RETURN b, count(*)", "A"},
      {"MATCH (a)-[r]->(b) RETURN b, avg(a.x)", "A"},
      {"MATCH (a)-[r]->(b)-[s]->(c) RETURN x, count(*)", "G"},
      {"MATCH p = (a)-[r]->(b) RETURN a, count(*)", "G"},
      {"MATCH ()-[r]->(b) RETURN count(*), 1", "G"},
      {"MATCH (a)-[r]->(b) RETURN a, count(DISTINCT r)", "H"},
      {"MATCH (a)-[r]->(b) RETURN a, sum(r.w)", "A"},
      {"MATCH (a)-[r]->(b) RETURN a, count(r) + 1", "H"},
      {"MATCH (a) RETURN a.k, Mean(a.x), AVERAGE(a.x), min(a), max(a.x + 1)", "A"},
      {"MATCH (a)-[r]->(b) RETURN a, count(*), sum(b.x)", "A"},
      {"MATCH (a) RETURN count(*), sum(a.x)", "A"},
      {"MATCH (a) RETURN a.k, std(a.x)", "H"},
      {"MATCH (a) RETURN a.k, sum(DISTINCT a.x)", "H"},
      {"MATCH (a) RETURN a.k, sum(a.x, a.y)", "H"},
      {"MATCH (a) RETURN count(*), collect(a.x)", "H"},
      {"MATCH (a), (b) RETURN a, count(b)", "N"},
      {"MATCH (a) RETURN a.name LIMIT 2", "L"},
      {"MATCH (a), (b) WHERE a.x > 1 WITH a, b SKIP $s LIMIT 2 RETURN a", "L"},
      {"MATCH (a) RETURN a.name SKIP 1", "P"},
      {"MATCH (a) RETURN DISTINCT a.name LIMIT 2", "D"},
      {"MATCH (a) WITH a WHERE a.x > 1 RETURN a LIMIT 1", "P"},
      {"MATCH (a) RETURN a.name ORDER BY a.name LIMIT 2", "K"},
      {"MATCH (a) RETURN a, count(*) LIMIT 2", "A"},
      {"MATCH (a) RETURN max(a.x) LIMIT 2", "A"},
      {"MATCH (a) MATCH (b) RETURN count(*)", "NA"},
      {"MATCH (a) RETURN count(*) AS c UNION MATCH (b) RETURN b AS c LIMIT 1", "A|L"},
      {"CREATE (n) WITH n MATCH (m) RETURN m, count(*)", "A"},
      {"MATCH (a)", "N"},
      {"MATCH (a) WITH DISTINCT a WHERE a.x > 1 RETURN a", "N"},
      {"MATCH (a) WITH a.x AS x WHERE x > 1 ORDER BY x LIMIT 2 RETURN x", "P"},
      {"MATCH (a) RETURN a.x ORDER BY a.x SKIP a.y LIMIT 2", "N"},
      {"MATCH (a) RETURN a.x ORDER BY a.x SKIP $s LIMIT 2", "K"},
      // A query that writes runs its top level in the writing executor: no grouping with
      // values held, no DISTINCT or top-k while matching, but the nodes of a MATCH of one
      // node whose writes end the query are listed.
      {"CREATE (n) WITH n MATCH (m) RETURN m.x ORDER BY m.x LIMIT 1", "N"},
      {"CREATE (n) WITH n MATCH (m) RETURN DISTINCT m.x", "N"},
      {"MATCH (n) WHERE n.x > 1 SET n.y = 1 REMOVE n.z", "T"},
      {"MATCH (n) SET n.y = 1 RETURN n", "N"},
      {"MATCH (n)-[r]->(m) DELETE r", "N"},
      {"MATCH (n) SET n.y = 1 UNION MATCH (m) RETURN DISTINCT m", "N|D"},
  };
  for (const auto& [query, marks] : cases) EXPECT_EQ(shortcut_marks(query), marks) << query;
}

// Each expression is parsed as the only item of a RETURN and judged on its own.
TEST(CypherPlanner, AggregateDetection) {
  struct Case {
    const char* expr;
    bool aggregate;
  };
  // The false cases show where detection does not look: call arguments, list literals, CASE
  // operands and WHEN conditions, and a comprehension filter. A property named count and a name
  // that merely begins with count are not aggregates either.
  const Case cases[] = {
      {"COUNT(*)", true},
      {"Avg(x)", true},
      {"-max(x)", true},
      {"n.a + sum(n.b)", true},
      {"collect(x)[0]", true},
      {"x[std(y)]", true},
      {"CASE WHEN x > 1 THEN sum(y) END", true},
      {"CASE WHEN x > 1 THEN 1 ELSE mean(y) END", true},
      {"[v IN collect(x) | v]", true},
      {"[v IN x | average(v)]", true},
      {"[count(x)]", false},
      {"toUpper(max(x))", false},
      {"CASE sum(x) WHEN 1 THEN 2 END", false},
      {"CASE x WHEN min(y) THEN 2 END", false},
      {"[v IN x WHERE count(v) > 1]", false},
      {"n.count", false},
      {"counts(x)", false},
      {"$p", false},
  };
  for (const Case& c : cases) {
    util::Result<ast::CypherQuery> q = parser::parse_cypher(std::string("RETURN ") + c.expr);
    // A parse failure ends the test here, since the next line reads the first clause.
    ASSERT_TRUE(q.ok()) << c.expr;
    const auto& item = q->clauses[0].as<ast::clause::Return>()->ret.items[0];
    EXPECT_EQ(executor::is_aggregate_expression(item.expression), c.aggregate) << c.expr;
  }
  // A long chain is walked without recursion.
  std::string chain = "RETURN 1";
  // The expression holds 100,001 additions, the last of which adds count(x).
  for (int i = 0; i < 100000; ++i) chain += " + 1";
  chain += " + count(x)";
  util::Result<ast::CypherQuery> q = parser::parse_cypher(chain);
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(executor::is_aggregate_expression(
      q->clauses[0].as<ast::clause::Return>()->ret.items[0].expression));
}

}  // namespace
}  // namespace mavel::cypher::planner
