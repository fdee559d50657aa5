// Syntax-tree dump tables of the Cypher parser (inputs that parse, with a compact dump of
// the tree), the table of inputs that fail with their exact messages, and the depth cap and
// long chains.

#include "graph/cypher/parser/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/cypher/parser/test_dump.h"
#include "graph/cypher/parser/test_stack.h"

namespace mavel::cypher::parser {
namespace {

// Turns a parse into one comparable string. On success it returns the tree dump; on failure it
// returns "error: " followed by the message. A table row can therefore expect either outcome, and
// a query that parses when it should fail (or the reverse) shows up as a mismatch. As the tables
// show, the messages carry no "Cypher syntax error: " prefix at this level.
std::string parse_dump(std::string_view text) {
  util::Result<ast::CypherQuery> q = parse_cypher(text);
  if (!q.ok()) return "error: " + q.error().message;
  return testing::dump_query(*q);
}

// One table row: a query text and the exact string parse_dump must return for it, either the tree
// dump or "error: " plus the message.
struct Case {
  const char* input;
  const char* dump;
};

// EXPECT_EQ rather than ASSERT_EQ, so every row runs after a failing one. The input is streamed
// into the failure message so the failing row is named.
void check_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(parse_dump(c.input), c.dump) << c.input;
}

// Clause-level shapes. Semicolons may end a clause after RETURN and may come before UNION, but one
// inside a MATCH pattern has no pattern-language piece, so extraction fails on it. Any clause
// after a RETURN other than UNION is rejected, never run as a second statement. Each UNION nests
// the rest of the query inside itself. A variable-length edge without bounds reads back from the
// pattern language with defaults, as "*" gives 1..10 and "*..4" gives 1..4.
TEST(CypherParser, ClauseTable) {
  check_table({
      {"MATCH (a) WHERE a.x = 1 RETURN a",
       "Match[(a)] Where[Comparison { left: PropertyAccess { variable: \"a\", property: \"x\" "
       "}, operator: Equals, right: Literal(Int64(1)) }] Return[Variable(\"a\")]"},
      {"MATCH (n) RETURN n;", "Match[(n)] Return[Variable(\"n\")]"},
      {";MATCH (n);;RETURN n ;", "error: Unexpected token in MATCH pattern: Semicolon"},
      {"EXPLAIN MATCH (n) RETURN n", "EXPLAIN Match[(n)] Return[Variable(\"n\")]"},
      {"MATCH (a), (b) RETURN a", "Match[(a), (b)] Return[Variable(\"a\")]"},
      {"MATCH (n:Person {name: 'Alice', age: 30})-[r:KNOWS*1..3]->(m) RETURN m",
       "Match[(n:Person {name=String(\"Alice\"), age=Int64(30)})-[r:KNOWS*1..3]->(m)] "
       "Return[Variable(\"m\")]"},
      {"MATCH p = (a)-[:R]->(b) RETURN p", "Match[(a)-[:R]->(b); p=0] Return[Variable(\"p\")]"},
      {"MATCH p = shortestPath((a)-[:R*..4]->(b)) RETURN p",
       "Match[(a)-[:R*1..4]->(b); p=0 shortest] Return[Variable(\"p\")]"},
      {"MATCH p = SHORTESTPATH((a)-[*]->(b)) RETURN p",
       "Match[(a)-[*1..10]->(b); p=0 shortest] Return[Variable(\"p\")]"},
      // Words a pattern does not read, and clauses after RETURN, are errors, never dropped
      // or run as a second statement.
      {"MATCH (a) (b) RETURN a",
       "error: Pattern parse error: Syntax error: expected '-', '<' or the end of the pattern, "
       "but found '('. Check your pattern syntax."},
      {"MATCH (n:P) RETUN n",
       "error: Pattern parse error: Syntax error: expected '-', '<' or the end of the pattern, "
       "but found Identifier(\"RETUN\"). Check your pattern syntax."},
      {"MATCH (n:P) 42",
       "error: Pattern parse error: Syntax error: expected '-', '<' or the end of the pattern, "
       "but found IntLit(42). Check your pattern syntax."},
      {"RETURN 1 AS x; RETURN 2 AS y",
       "error: Expected Union or end of query after Return, found Return"},
      {"MATCH (n) RETURN n.name; MATCH (m) RETURN m",
       "error: Expected Union or end of query after Return, found Match"},
      {"MATCH (n) RETURN n ORDER BY n LIMIT 1 WITH n RETURN n",
       "error: Expected Union or end of query after Return, found With"},
      {"CREATE (n) RETURN n SET n.x = 1",
       "error: Expected Union or end of query after Return, found Set"},
      {"RETURN 1 AS x; UNION RETURN 2 AS x;",
       "Return[Literal(Int64(1)) AS x] Union[Return[Literal(Int64(2)) AS x]]"},
      {"OPTIONAL MATCH (a)<-[e]-(b) RETURN e",
       "OptionalMatch[(a)<-[e]-(b)] Return[Variable(\"e\")]"},
      {"MATCH (n {active: true, score: 2.0, w: $who}) RETURN n",
       "Match[(n {active=Boolean(true), score=Float64(2.0), w=$who})] Return[Variable(\"n\")]"},
      {"MATCH (n {name: 'O\\'Brien', p: 'a\\\\b'}) RETURN n",
       "Match[(n {name=String(\"O'Brien\"), p=String(\"a\\\\b\")})] Return[Variable(\"n\")]"},
      {"RETURN n.name AS name, count(*) AS c",
       "Return[PropertyAccess { variable: \"n\", property: \"name\" } AS name, FunctionCall { "
       "name: \"count\", args: [Star], distinct: false } AS c]"},
      {"RETURN DISTINCT n AS `end`", "Return[DISTINCT Variable(\"n\") AS end]"},
      {"WITH DISTINCT a WHERE a.x > 1 RETURN a",
       "With[DISTINCT Variable(\"a\"); WHERE Comparison { left: PropertyAccess { variable: "
       "\"a\", property: \"x\" }, operator: GreaterThan, right: Literal(Int64(1)) }] "
       "Return[Variable(\"a\")]"},
      {"RETURN a ORDER BY a DESC, b, c ASCENDING",
       "Return[Variable(\"a\")] OrderBy[Variable(\"a\") DESC, Variable(\"b\") ASC, "
       "Variable(\"c\") ASC]"},
      {"RETURN a SKIP 2 LIMIT $n",
       "Return[Variable(\"a\")] Skip[Literal(Int64(2))] Limit[Parameter(\"n\")]"},
      {"UNWIND [1, 2] AS x RETURN x",
       "Unwind[ListLiteral([Literal(Int64(1)), Literal(Int64(2))]) AS x] "
       "Return[Variable(\"x\")]"},
      {"MATCH (a) RETURN a UNION ALL MATCH (b) RETURN b",
       "Match[(a)] Return[Variable(\"a\")] Union[ALL Match[(b)] Return[Variable(\"b\")]]"},
      {"RETURN 1 UNION RETURN 2 UNION EXPLAIN RETURN 3",
       "Return[Literal(Int64(1))] Union[Return[Literal(Int64(2))] Union[EXPLAIN "
       "Return[Literal(Int64(3))]]]"},
      {"MATCH (n) WHERE EXISTS { (n)-[:KNOWS]->(m), (m)-[:LIKES]->(x) } RETURN n",
       "Match[(n)] Where[Exists { patterns: [(n)-[:KNOWS]->(m), (m)-[:LIKES]->(x)] }] "
       "Return[Variable(\"n\")]"},
      {"MATCH (n) WHERE EXISTS { (n)-[:KNOWS]->(m), } RETURN n",
       "Match[(n)] Where[Exists { patterns: [(n)-[:KNOWS]->(m)] }] Return[Variable(\"n\")]"},
      {"MATCH (n) WHERE EXISTS((n)-[:KNOWS]->()) RETURN n",
       "Match[(n)] Where[Exists { patterns: [(n)-[:KNOWS]->()] }] Return[Variable(\"n\")]"},
  });
}

// Value expressions. Chains of + and - (and of * and /) nest to the left: 10 - 2 - 3 is
// Subtract(Subtract(10, 2), 3). A dash followed directly by a number becomes subtraction ("a -1").
// Before a parameter, string, null or boolean, the dash is left unread and then fails as the start
// of a clause, while the same operand in parentheses subtracts. "1e300" reads as the integer 1
// followed by the name e300. An index applies to a whole negation: -a[0] indexes Negate(a).
TEST(CypherParser, ExpressionTable) {
  check_table({
      {"RETURN 1 - 2 + 3",
       "Return[Add(Subtract(Literal(Int64(1)), Literal(Int64(2))), Literal(Int64(3)))]"},
      {"RETURN -x", "Return[Negate(Variable(\"x\"))]"},
      {"RETURN -5", "Return[Negate(Literal(Int64(5)))]"},
      {"RETURN 2 + 3 * 4",
       "Return[Add(Literal(Int64(2)), Multiply(Literal(Int64(3)), Literal(Int64(4))))]"},
      {"RETURN (2 + 3) * 4",
       "Return[Multiply(Add(Literal(Int64(2)), Literal(Int64(3))), Literal(Int64(4)))]"},
      {"RETURN 10 - 2 - 3",
       "Return[Subtract(Subtract(Literal(Int64(10)), Literal(Int64(2))), Literal(Int64(3)))]"},
      {"RETURN 2 * -3 / 4",
       "Return[Divide(Multiply(Literal(Int64(2)), Negate(Literal(Int64(3)))), "
       "Literal(Int64(4)))]"},
      {"RETURN a -1", "Return[Subtract(Variable(\"a\"), Literal(Int64(1)))]"},
      {"RETURN a - $p", "error: Unexpected token at start of clause: Dash"},
      {"RETURN a - 'x'", "error: Unexpected token at start of clause: Dash"},
      // A dash before a literal other than a number leaves the dash unread; the operand
      // in parentheses subtracts.
      {"RETURN x - null", "error: Unexpected token at start of clause: Dash"},
      {"RETURN 1 - true", "error: Unexpected token at start of clause: Dash"},
      {"RETURN 1 - ('a'), x - (null)",
       "Return[Subtract(Literal(Int64(1)), Literal(String(\"a\"))), "
       "Subtract(Variable(\"x\"), Literal(Null))]"},
      {"RETURN (a + b) - (c)",
       "Return[Subtract(Add(Variable(\"a\"), Variable(\"b\")), Variable(\"c\"))]"},
      // No exponent, modulo or condition among the values.
      {"RETURN 1e300", "error: Unexpected token at start of clause: Identifier(\"e300\")"},
      {"RETURN p IS NULL", "error: Unexpected token at start of clause: Is"},
      {"RETURN x[0][1]",
       "Return[IndexAccess { expr: IndexAccess { expr: Variable(\"x\"), index: "
       "Literal(Int64(0)) }, index: Literal(Int64(1)) }]"},
      {"RETURN -a[0]",
       "Return[IndexAccess { expr: Negate(Variable(\"a\")), index: Literal(Int64(0)) }]"},
      {"RETURN [x IN list WHERE x > 1 | x * 2]",
       "Return[ListComprehension { variable: \"x\", list_expr: Variable(\"list\"), filter: "
       "Some(Comparison { left: Variable(\"x\"), operator: GreaterThan, right: "
       "Literal(Int64(1)) }), map_expr: Some(Multiply(Variable(\"x\"), Literal(Int64(2)))) }]"},
      {"RETURN [x IN list | x]",
       "Return[ListComprehension { variable: \"x\", list_expr: Variable(\"list\"), filter: "
       "None, map_expr: Some(Variable(\"x\")) }]"},
      {"RETURN [1, 'a', null, true, 1.5], []",
       "Return[ListLiteral([Literal(Int64(1)), Literal(String(\"a\")), Literal(Null), "
       "Literal(Boolean(true)), Literal(Float64(1.5))]), ListLiteral([])]"},
      {"RETURN count(DISTINCT n.name), toUpper(n.name), f()",
       "Return[FunctionCall { name: \"count\", args: [PropertyAccess { variable: \"n\", "
       "property: \"name\" }], distinct: true }, FunctionCall { name: \"toUpper\", args: "
       "[PropertyAccess { variable: \"n\", property: \"name\" }], distinct: false }, "
       "FunctionCall { name: \"f\", args: [], distinct: false }]"},
      {"RETURN CASE n.x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END",
       "Return[Case { operand: Some(PropertyAccess { variable: \"n\", property: \"x\" }), "
       "when_clauses: [(Expression(Literal(Int64(1))), Literal(String(\"a\"))), "
       "(Expression(Literal(Int64(2))), Literal(String(\"b\")))], else_expr: "
       "Some(Literal(String(\"c\"))) }]"},
      {"RETURN CASE WHEN n.x > 1 THEN 'big' END",
       "Return[Case { operand: None, when_clauses: [(Predicate(Comparison { left: "
       "PropertyAccess { variable: \"n\", property: \"x\" }, operator: GreaterThan, right: "
       "Literal(Int64(1)) }), Literal(String(\"big\")))], else_expr: None }]"},
      {"RETURN \"q\\\"\\n\"", "Return[Literal(String(\"q\\\"\\n\"))]"},
  });
}

// Conditions. AND binds tighter than OR, and NOT binds tighter than AND. A bare value used as a
// condition becomes a comparison with false (NotEquals false). Every operator in the last long row
// builds one Comparison, and != and <> both give NotEquals. A parenthesised sum can stand after an
// operator; at the start of a condition the parenthesis opens a sub-condition instead, as the
// error table shows.
TEST(CypherParser, ConditionTable) {
  check_table({
      {"WHERE a.x = 1 OR b.y = 2 AND NOT c.z = 3",
       "Where[Or(Comparison { left: PropertyAccess { variable: \"a\", property: \"x\" }, "
       "operator: Equals, right: Literal(Int64(1)) }, And(Comparison { left: PropertyAccess { "
       "variable: \"b\", property: \"y\" }, operator: Equals, right: Literal(Int64(2)) }, "
       "Not(Comparison { left: PropertyAccess { variable: \"c\", property: \"z\" }, operator: "
       "Equals, right: Literal(Int64(3)) })))]"},
      {"WHERE n.active",
       "Where[Comparison { left: PropertyAccess { variable: \"n\", property: \"active\" }, "
       "operator: NotEquals, right: Literal(Boolean(false)) }]"},
      {"WHERE NOT NOT x",
       "Where[Not(Not(Comparison { left: Variable(\"x\"), operator: "
       "NotEquals, right: Literal(Boolean(false)) }))]"},
      {"WHERE a AND b AND c",
       "Where[And(And(Comparison { left: Variable(\"a\"), operator: NotEquals, right: "
       "Literal(Boolean(false)) }, Comparison { left: Variable(\"b\"), operator: NotEquals, "
       "right: Literal(Boolean(false)) }), Comparison { left: Variable(\"c\"), operator: "
       "NotEquals, right: Literal(Boolean(false)) })]"},
      {"WHERE n.name IS NOT NULL AND n.x IS NULL",
       "Where[And(IsNotNull(PropertyAccess { variable: \"n\", property: \"name\" }), "
       "IsNull(PropertyAccess { variable: \"n\", property: \"x\" }))]"},
      {"WHERE n.age IN [30, 40] OR n.age IN []",
       "Where[Or(In { expr: PropertyAccess { variable: \"n\", property: \"age\" }, list: "
       "[Literal(Int64(30)), Literal(Int64(40))] }, In { expr: PropertyAccess { variable: "
       "\"n\", property: \"age\" }, list: [] })]"},
      {"WHERE n.name STARTS WITH 'A'",
       "Where[StartsWith { expr: PropertyAccess { variable: \"n\", property: \"name\" }, "
       "pattern: Literal(String(\"A\")) }]"},
      {"WHERE a ENDS WITH 'z' AND a CONTAINS 'b'",
       "Where[And(EndsWith { expr: Variable(\"a\"), pattern: Literal(String(\"z\")) }, "
       "Contains { expr: Variable(\"a\"), pattern: Literal(String(\"b\")) })]"},
      {"WHERE a =~ 'A.*' AND a != 1 AND a <> 2 AND a <= 3 AND a >= 4 AND a < 5",
       "Where[And(And(And(And(And(Comparison { left: Variable(\"a\"), operator: RegexMatch, "
       "right: Literal(String(\"A.*\")) }, Comparison { left: Variable(\"a\"), operator: "
       "NotEquals, right: Literal(Int64(1)) }), Comparison { left: Variable(\"a\"), operator: "
       "NotEquals, right: Literal(Int64(2)) }), Comparison { left: Variable(\"a\"), operator: "
       "LessThanEq, right: Literal(Int64(3)) }), Comparison { left: Variable(\"a\"), "
       "operator: GreaterThanEq, right: Literal(Int64(4)) }), Comparison { left: "
       "Variable(\"a\"), operator: LessThan, right: Literal(Int64(5)) })]"},
      {"WHERE (a.x > 1 OR b.y > 1) AND c",
       "Where[And(Or(Comparison { left: PropertyAccess { variable: \"a\", property: \"x\" }, "
       "operator: GreaterThan, right: Literal(Int64(1)) }, Comparison { left: PropertyAccess "
       "{ variable: \"b\", property: \"y\" }, operator: GreaterThan, right: Literal(Int64(1)) "
       "}), Comparison { left: Variable(\"c\"), operator: NotEquals, right: "
       "Literal(Boolean(false)) })]"},
      // A parenthesised sum is an operand when it does not start the condition.
      {"WHERE d <> (a + b) - (c)",
       "Where[Comparison { left: Variable(\"d\"), operator: NotEquals, right: "
       "Subtract(Add(Variable(\"a\"), Variable(\"b\")), Variable(\"c\")) }]"},
  });
}

// Mutation clauses. CREATE property values are full expressions (sums, parameters, lists), unlike
// MATCH values. A repeated key is kept twice, in order, and empty braces dump as no properties. In
// MERGE, a second ON CREATE SET leaves only the later item in the dump, and ON CREATE is dumped
// before ON MATCH whatever their order in the text.
TEST(CypherParser, MutationTable) {
  check_table({
      {"CREATE (a:Person {name: 'A', age: 30})",
       "Create[(a:Person {name: Literal(String(\"A\")), age: Literal(Int64(30))})]"},
      {"CREATE (a), (b), ()", "Create[(a), (b), ()]"},
      {"CREATE (a)-[:KNOWS {since: 2020}]->(b)<-[r:KNOWS]-(c)",
       "Create[(a)-[:KNOWS {since: Literal(Int64(2020))}]->(b)<-[r:KNOWS]-(c)]"},
      {"CREATE (a {x: 1 + 2, y: $p, z: [1], x: 3})",
       "Create[(a {x: Add(Literal(Int64(1)), Literal(Int64(2))), y: Parameter(\"p\"), z: "
       "ListLiteral([Literal(Int64(1))]), x: Literal(Int64(3))})]"},
      {"CREATE (a {})", "Create[(a)]"},
      {"SET n.age = n.age + 1, n:Admin",
       "Set[n.age = Add(PropertyAccess { variable: \"n\", property: \"age\" }, "
       "Literal(Int64(1))), n:Admin]"},
      {"DETACH DELETE a, b", "Delete[DETACH Variable(\"a\"), Variable(\"b\")]"},
      {"DELETE a", "Delete[Variable(\"a\")]"},
      {"REMOVE n.age, n:Temp", "Remove[n.age, n:Temp]"},
      {"MERGE (n:Person {name: 'A'}) ON CREATE SET n.x = 1 ON CREATE SET n.y = 2",
       "Merge[(n:Person {name: Literal(String(\"A\"))}); ON CREATE n.y = Literal(Int64(2))]"},
      {"MERGE (n) ON MATCH SET n.seen = 1 ON CREATE SET n.created = 1",
       "Merge[(n); ON CREATE n.created = Literal(Int64(1)); ON MATCH n.seen = "
       "Literal(Int64(1))]"},
  });
}

// Exact failure messages, one row per input, compared with the "error: " prefix added. Text that
// holds only semicolons, comments or EXPLAIN counts as empty, and so does the text after a
// trailing UNION. Keywords cannot serve as labels or as unquoted aliases. Parameters are refused
// inside EXISTS { } but not in MATCH. The last row shows a tokenizer error passing through
// unchanged.
TEST(CypherParser, ErrorTable) {
  // Unlike Case, the message is stored without the "error: " prefix; the loop below adds it.
  struct Err {
    const char* input;
    const char* message;
  };
  const Err cases[] = {
      {"", "Empty query"},
      {";;", "Empty query"},
      {"EXPLAIN", "Empty query"},
      {"// nothing", "Empty query"},
      {"RETURN", "Unexpected end of query in expression"},
      {"n RETURN n", "Unexpected token at start of clause: Identifier(\"n\")"},
      {"OPTIONAL (n)", "Expected MATCH after OPTIONAL"},
      {"OPTIONAL", "Expected MATCH after OPTIONAL"},
      {"ORDER n.x", "Expected By, found Identifier(\"n\")"},
      {"RETURN a ORDER", "Expected By, but reached end of query"},
      {"MATCH (a), RETURN a", "Expected a pattern in MATCH clause"},
      {"MATCH RETURN 1", "Expected a pattern in MATCH clause"},
      {"MATCH shortestPath((a)-[*]->(b)) RETURN a",
       "Pattern parse error: Syntax error: expected '(', but found 'identifier'. Check your "
       "pattern syntax."},
      {"MATCH (a)-->(b) RETURN a",
       "Pattern parse error: Syntax error: expected '[', but found '-'. Check your pattern "
       "syntax."},
      {"RETURN n AS 5", "Expected alias name after AS"},
      {"RETURN n AS end", "Expected alias name after AS"},
      {"RETURN n AS", "Expected alias name after AS"},
      {"RETURN a > 1", "Unexpected token at start of clause: GreaterThan"},
      {"UNWIND [1, 2] AS 5", "Expected alias after UNWIND ... AS"},
      {"UNWIND [1,2] AS", "Expected alias after UNWIND ... AS"},
      {"UNWIND [1,2] x", "Expected As, found Identifier(\"x\")"},
      {"MATCH (a) RETURN a UNION", "Empty query"},
      {"MATCH (n);", "Unexpected token in MATCH pattern: Semicolon"},
      {"MATCH (n {x: null}) RETURN n", "Unexpected token in MATCH pattern: Null"},
      {"MATCH (n:Match) RETURN n", "Unexpected token in MATCH pattern: Match"},
      {"MATCH (a)) RETURN a", "Unexpected token at start of clause: RParen"},
      {"MATCH (n Person) RETURN n",
       "Pattern parse error: Syntax error: expected ')', but found 'identifier'. Check your "
       "pattern syntax."},
      {"WHERE n.x IS", "Expected Null, but reached end of query"},
      {"WHERE n.x IS NOT 5", "Expected Null, found IntLit(5)"},
      {"WHERE n.age IN $ages", "Expected LBracket, found Parameter(\"ages\")"},
      {"WHERE n.name STARTS 'A'", "Expected With, found StringLit(\"A\")"},
      {"WHERE EXISTS { }", "Expected a pattern inside EXISTS { }"},
      {"WHERE EXISTS { (n {id: $p}) }", "Unexpected token in EXISTS pattern: Parameter(\"p\")"},
      {"WHERE EXISTS { (n)-->(m) WHERE m.x = 1 }", "Unexpected token in EXISTS pattern: Where"},
      {"WHERE EXISTS { (n)-->(m) }",
       "Pattern parse error in EXISTS: Syntax error: expected '[', but found '-'. Check your "
       "pattern syntax."},
      {"WHERE EXISTS(n)",
       "EXISTS(...) requires a pattern in parentheses, e.g. EXISTS((n)-[:REL]->())"},
      {"WHERE EXISTS(",
       "EXISTS(...) requires a pattern in parentheses, e.g. EXISTS((n)-[:REL]->())"},
      {"WHERE EXISTS n", "Expected '{' or '(' after EXISTS"},
      {"WHERE EXISTS", "Expected '{' or '(' after EXISTS"},
      {"WHERE EXISTS((n)-->())",
       "Syntax error: expected '[', but found '-'. Check your pattern syntax."},
      {"WHERE (n:Person)", "Pattern predicates in WHERE not yet supported"},
      {"WHERE ()-->()", "Pattern predicates in WHERE not yet supported"},
      {"WHERE (n)-[:KNOWS]->(m)", "Unexpected token at start of clause: Dash"},
      {"WHERE (a.x + 1) * 2 > 3", "Unexpected token at start of clause: Star"},
      {"WHERE (a + b) - (c) <> d", "Unexpected token at start of clause: Dash"},
      {"WHERE (a + b - c) <> d", "Unexpected token at start of clause: NotEquals"},
      {"RETURN CASE WHEN (a + b) - (c) <> d THEN 1 END", "Expected Then, found Dash"},
      {"WHERE x NOT IN [1]", "Unexpected token at start of clause: Not"},
      {"WHERE a < b < c", "Unexpected token at start of clause: LessThan"},
      {"RETURN --1", "Unexpected token in expression: Dash"},
      {"RETURN x[1..2]", "Expected RBracket, found DotDot"},
      {"RETURN CASE n.x END", "CASE expression requires at least one WHEN clause"},
      {"RETURN CASE END", "Unexpected token in expression: End"},
      {"RETURN CASE WHEN a THEN 1", "Expected End, but reached end of query"},
      {"RETURN CASE WHEN a THEN 1 ELSE 2 WHEN b THEN 3 END", "Expected End, found When"},
      {"RETURN n.", "Expected property name after '.'"},
      {"RETURN n.5", "Unexpected token at start of clause: FloatLit(0.5)"},
      {"RETURN {a: 1}", "Unexpected token in expression: LBrace"},
      {"RETURN exists(x)", "Unexpected token in expression: Exists"},
      {"RETURN [5 IN x]", "Expected RBracket, found In"},
      {"RETURN [x IN]", "Unexpected token in expression: RBracket"},
      {"RETURN a.b.c", "Unexpected token at start of clause: Dot"},
      {"CREATE (a)-[:KNOWS]-(b)", "CREATE edges must have a direction (-> or <-)"},
      {"CREATE (a)<-[:KNOWS]->(b)", "Cannot have both < and > in CREATE edge pattern"},
      {"CREATE (a)-[r]->(b)", "CREATE requires a relationship type (e.g. [:KNOWS])"},
      {"CREATE (a)-[]->(b)", "CREATE requires a relationship type (e.g. [:KNOWS])"},
      {"CREATE (a)-[:]->(b)", "Expected relationship type after ':'"},
      {"CREATE (a)-[:A|B]->(b)", "Expected RBracket, found Pipe"},
      {"CREATE (a:)", "Expected label name after ':'"},
      {"CREATE (n:A:B)", "Expected RParen, found Colon"},
      {"CREATE (a {x: 1,})", "Expected property key, got Some(RBrace)"},
      {"CREATE (a {x: 1,", "Expected property key, got None"},
      {"CREATE (a {end: 1})", "Expected property key, got Some(End)"},
      {"CREATE (a {'a': 1})", "Expected property key, got Some(StringLit(\"a\"))"},
      {"SET n", "Expected '.' or ':' after variable name in SET"},
      {"SET n.x 5", "Expected Equals, found IntLit(5)"},
      {"SET n += {a: 1}", "Expected '.' or ':' after variable name in SET"},
      {"SET n.a.b = 1", "Expected Equals, found Dot"},
      {"SET n.x = 1,", "Expected variable name in SET, got None"},
      {"SET 5", "Expected variable name in SET, got Some(IntLit(5))"},
      {"SET n.", "Expected property name after '.', got None"},
      {"SET n:", "Expected label name after ':', got None"},
      {"DELETE a,", "Expected variable name in DELETE, got None"},
      {"DELETE n.x", "Unexpected token at start of clause: Dot"},
      {"DETACH n", "Expected Delete, found Identifier(\"n\")"},
      {"DETACH", "Expected Delete, but reached end of query"},
      {"REMOVE n", "Expected '.' or ':' after variable name in REMOVE"},
      {"REMOVE 5", "Expected variable name in REMOVE, got Some(IntLit(5))"},
      {"REMOVE n.a,", "Expected variable name in REMOVE, got None"},
      {"REMOVE n.", "Expected property name after '.' in REMOVE, got None"},
      {"REMOVE n:5", "Expected label name after ':' in REMOVE, got Some(IntLit(5))"},
      {"MERGE (n) ON DELETE", "Expected CREATE or MATCH after ON in MERGE, got Some(Delete)"},
      {"MERGE (n) ON", "Expected CREATE or MATCH after ON in MERGE, got None"},
      {"MERGE (a), (b)", "Unexpected token at start of clause: Comma"},
      {"MATCH (n) RETURN n !", "Unexpected character '!' at position 19. Did you mean '!='?"},
  };
  // The prefix is added here to match what parse_dump returns for a failure. A row that parses
  // instead yields a dump, which never equals the error string.
  for (const Err& c : cases) {
    EXPECT_EQ(parse_dump(c.input), std::string("error: ") + c.message) << c.input;
  }
}

// MATCH patterns are re-rendered as pattern-language text; the values must read back as
// the tokens they came from.
TEST(CypherParser, PatternValuesReadBackExactly) {
  // Values in MATCH patterns pass through text twice, so each row checks that the value survives.
  // The float 100000000000000000000.0 comes back as 1e20. In the first string, the escaped
  // backslash and quote are escaped again when rendered. The largest 64-bit integer and a numbered
  // parameter stay intact. Names that are keywords or booleans in any case (`true`, `FALSE`),
  // start with a digit, hold spaces, pattern punctuation or non-ASCII letters, or are empty are
  // quoted on the way and dumped raw. That is why the node named "a)-[:R]->(b" dumps like a path.
  check_table({
      {"MATCH (n {x: 2.0, y: 0.5, z: 100000000000000000000.0}) RETURN 1",
       "Match[(n {x=Float64(2.0), y=Float64(0.5), z=Float64(1e20)})] "
       "Return[Literal(Int64(1))]"},
      {"MATCH (n {s: 'a\\\\\\'b', t: \"it's\"}) RETURN 1",
       "Match[(n {s=String(\"a\\\\'b\"), t=String(\"it's\")})] Return[Literal(Int64(1))]"},
      {"MATCH (n {big: 9223372036854775807, p: $1}) RETURN 1",
       "Match[(n {big=Int64(9223372036854775807), p=$1})] Return[Literal(Int64(1))]"},
      {"MATCH (`n`:`Person`) RETURN 1", "Match[(n:Person)] Return[Literal(Int64(1))]"},
      // Names the pattern language would not read as one word travel between backquotes.
      {"MATCH (`a)-[:R]->(b`) RETURN 1", "Match[(a)-[:R]->(b)] Return[Literal(Int64(1))]"},
      {"MATCH (`true`:`1x`)-[`r r`:`Tü`]->({`a b`: 1, `FALSE`: 2}) RETURN 1",
       "Match[(true:1x)-[r r:Tü]->( {a b=Int64(1), FALSE=Int64(2)})] Return[Literal(Int64(1))]"},
      {"MATCH (n:`My Type`), (``) RETURN 1", "Match[(n:My Type), ()] Return[Literal(Int64(1))]"},
      {"MATCH (a) WHERE EXISTS((a)-[:`é`]->(:`b c`)) RETURN 1",
       "Match[(a)] Where[Exists { patterns: [(a)-[:é]->(:b c)] }] Return[Literal(Int64(1))]"},
      {"MATCH (a) WHERE EXISTS { (a)-[:`é`]->(:`b c`) } RETURN 1",
       "Match[(a)] Where[Exists { patterns: [(a)-[:é]->(:b c)] }] Return[Literal(Int64(1))]"},
  });
  // "1" followed by 400 zeros is beyond the largest double (about 1.8e308), so the literal is
  // infinity. pattern_float renders infinity as that same overflowing whole number, and the
  // pattern reader turns it back into infinity, giving Float64(inf).
  std::string inf = "MATCH (n {x: 1" + std::string(400, '0') + ".0}) RETURN 1";
  EXPECT_EQ(parse_dump(inf), "Match[(n {x=Float64(inf)})] Return[Literal(Int64(1))]");
}

// Concatenates n copies of s, with the size reserved once. For n = 0 it returns an empty string.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each pair is a clause prefix and a unit. Repeating the unit opens one more level of a given
// nesting kind each time, and nothing is ever closed. Together the units cover parentheses in
// values and in conditions, NOT, list literals, function calls, negation, CASE conditions and
// values, comprehensions, IN lists and sums with a parenthesised operand.
const std::vector<std::pair<std::string, std::string>> kNestingShapes = {
    {"RETURN ", "("},
    {"WHERE ", "("},
    {"WHERE ", "NOT "},
    {"RETURN ", "["},
    {"RETURN ", "f("},
    {"RETURN ", "-("},
    {"RETURN ", "CASE WHEN "},
    {"RETURN ", "[x IN "},
    {"WHERE x IN ", "["},
    {"WHERE ", "x = CASE WHEN "},
    {"RETURN ", "1 + ("},
    {"RETURN ", "CASE WHEN 1 = "},
    {"RETURN ", "[x IN [1] WHERE "},
};

// 100000 repeats is a hundred times kMaxNesting (1000). Each shape must stop with the cap error
// rather than exhaust the stack or report the missing closers. The body runs through
// testing::run_on_large_stack.
TEST(CypherParser, NestingIsCapped) {
  testing::run_on_large_stack([] {
    for (const auto& [prefix, unit] : kNestingShapes) {
      EXPECT_EQ(parse_dump(prefix + repeat(unit, 100000) + "x"), "error: Query nested too deeply")
          << unit;
    }
    // Indexes are built as a postfix chain, yet each "[0]" still takes a nesting level, so 100000
    // of them hit the cap as well.
    EXPECT_EQ(parse_dump("RETURN x" + repeat("[0]", 100000)), "error: Query nested too deeply");
    // Below the cap nesting parses.
    std::string ok = "RETURN " + repeat("(", 900) + "x" + repeat(")", 900);
    EXPECT_EQ(parse_dump(ok), "Return[Variable(\"x\")]");
    // 900 NOTs parse too. The dump is checked only for its start.
    std::string nots = "WHERE " + repeat("NOT ", 900) + "x";
    // rfind with a start position of 0 can only match at 0, so this is a "starts with" test on the
    // dump.
    EXPECT_EQ(parse_dump(nots).rfind("Where[Not(Not(", 0), 0u);
  });
}

#if !defined(__SANITIZE_ADDRESS__)
// The cap bounds the stack: every shape nested just below the cap parses within half of a
// 1 MB thread stack in release builds (evaluation needs the rest); sanitizer builds need
// several times more and skip this.
TEST(CypherParser, NestingCapFitsInHalfAMegabyte) {
  // Each shape is nested kMaxNesting - 1 = 999 units deep, on a thread stack of size_t{512} << 10
  // = 524288 bytes.
  for (const auto& [prefix, unit] : kNestingShapes) {
    // Because the text is left unclosed, it still fails, with some other error. The check only
    // requires that the parse gets past the depth test and returns within the given stack.
    std::string text = prefix + repeat(unit, kMaxNesting - 1) + "x";
    // Stays empty when the parse succeeds, so the check below also passes in that case.
    std::string error;
    testing::run_on_stack(size_t{512} << 10, [&] {
      util::Result<ast::CypherQuery> q = parse_cypher(text);
      if (!q.ok()) error = q.error().message;
    });
    EXPECT_NE(error, "Query nested too deeply") << unit;
  }
}
#endif

// The +, -, *, / chains and the AND/OR chains are built in loops. 100000 operators give trees
// 100000 levels deep that must parse, copy and be freed on the ordinary test thread, with no stack
// set aside.
TEST(CypherParser, LongFlatChainsParseCopyAndDestroy) {
  const size_t n = 100000;
  for (const char* op : {" + ", " - ", " * ", " / "}) {
    // "RETURN a" followed by 100000 copies of the operator and "a", so 100001 operands in one
    // chain.
    std::string text = "RETURN a" + repeat(std::string(op) + "a", n);
    util::Result<ast::CypherQuery> q = parse_cypher(text);
    ASSERT_TRUE(q.ok()) << q.error().message;
    ast::CypherQuery copy = *q;  // deep copy of a 100,000-deep chain
    std::string text_dump = testing::dump_query(copy);
    // Each operand dumps as Variable("a"), which is 13 characters, so the dump of 100001 operands
    // must exceed n * 10 = 1,000,000 characters. A shorter dump would mean the copy lost part of
    // the chain.
    EXPECT_GT(text_dump.size(), n * 10);
  }
  for (const char* op : {" AND ", " OR "}) {
    std::string text = "MATCH (n) WHERE n.a = 1" + repeat(std::string(op) + "n.b = 2", n);
    util::Result<ast::CypherQuery> q = parse_cypher(text);
    ASSERT_TRUE(q.ok()) << q.error().message;
    ast::CypherQuery copy = *q;
    // Move assignment over the existing deep copy frees that copy's tree and then takes over the
    // parsed one; both long trees are released at the end of the iteration.
    copy = std::move(*q);
  }
}

// A UNION chain is a right-nested tree as deep as the chain is long; parsing, copying and
// freeing it must not recurse per branch. 256 KB of stack holds no recursion that deep.
TEST(CypherParser, LongUnionChainsParseCopyAndDestroyInSmallStack) {
  // n = 20000 queries joined by 19999 UNIONs.
  const size_t n = 20000;
  std::string text = "RETURN 1 AS a";
  for (size_t i = 1; i < n; ++i)
    text += i % 2 == 0 ? " UNION ALL RETURN 1 AS a" : " UNION RETURN 1 AS a";
  size_t depth = 0, all_flags = 0;
  // size_t{256} << 10 = 262144 bytes of stack for parsing, copying, assigning and freeing the
  // 20000-deep union tree.
  testing::run_on_stack(size_t{256} << 10, [&] {
    util::Result<ast::CypherQuery> q = parse_cypher(text);
    // ASSERT inside the lambda leaves only the lambda. The counts then stay 0, and the EXPECTs
    // below report the failure again.
    ASSERT_TRUE(q.ok()) << q.error().message;
    // Copy construction, then copy assignment over that existing copy (which frees its old tree),
    // then a move back into *q. Each step walks or frees the whole chain.
    ast::CypherQuery copy = *q;
    copy = *q;
    *q = std::move(copy);
    // Follows each level's last clause while it is a Union, counting every level, including the
    // top one, as depth. With 19999 links that is 20000 levels. The walk stops at the first level
    // whose last clause is not a Union.
    for (const ast::CypherQuery* level = &*q; level != nullptr; ++depth) {
      // Every level is a parsed query with at least one clause, so back() is only reached on a
      // non-empty list.
      ASSERT_FALSE(level->clauses.empty());
      const auto* u = level->clauses.back().as<ast::clause::Union>();
      level = u == nullptr ? nullptr : u->query.get();
      if (u != nullptr && u->all) ++all_flags;
    }
  });
  // The top query plus one level per UNION: 1 + 19999 = 20000 = n.
  EXPECT_EQ(depth, n);
  // Only the even-numbered links were written as UNION ALL: 9999 flags.
  EXPECT_EQ(all_flags, (n - 1) / 2);
}

}  // namespace
}  // namespace mavel::cypher::parser
