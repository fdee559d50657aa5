"""The Cypher front end through KnowledgeGraph.cypher: syntax errors with their exact texts,
EXPLAIN plans, parameters as the planner sees them, and the argument rules."""

import pandas as pd
import pytest

import mavel_graph


@pytest.fixture
def g():
    return mavel_graph.KnowledgeGraph()


SYNTAX_ERRORS = [
    ("", "Empty query"),
    (";;", "Empty query"),
    ("EXPLAIN", "Empty query"),
    ("MATCH (a) RETURN a UNION", "Empty query"),
    ("MATCH (n) RETURN n !", "Unexpected character '!' at position 19. Did you mean '!='?"),
    ("RETURN $", "Expected parameter name after '$' at position 8"),
    ("RETURN 9223372036854775808", "Invalid integer: 9223372036854775808"),
    ("RETURN 'é' %", "Unexpected character '%' at position 11"),
    ("RETURN é", "Unexpected character 'é' at position 7"),
    ("n RETURN n", 'Unexpected token at start of clause: Identifier("n")'),
    ("OPTIONAL (n)", "Expected MATCH after OPTIONAL"),
    ("ORDER n.x", 'Expected By, found Identifier("n")'),
    ("RETURN a ORDER", "Expected By, but reached end of query"),
    ("UNWIND [1] AS 5", "Expected alias after UNWIND ... AS"),
    ("RETURN n AS end", "Expected alias name after AS"),
    ("MATCH (a), RETURN a", "Expected a pattern in MATCH clause"),
    ("MATCH (n {x: null}) RETURN n", "Unexpected token in MATCH pattern: Null"),
    ("MATCH (n);", "Unexpected token in MATCH pattern: Semicolon"),
    (
        "MATCH (n Person) RETURN n",
        "Pattern parse error: Syntax error: expected ')', but found 'identifier'. "
        "Check your pattern syntax.",
    ),
    # A word the pattern does not read, or a statement after RETURN, is an error: dropped
    # or run on, it answered another query.
    *[(q, "Pattern parse error: Syntax error: expected '-', '<' or the end of the pattern, but "
          f"found {found}. Check your pattern syntax.")
      for q, found in [("MATCH (n:P) RETUN n", 'Identifier("RETUN")'),
                       ("MATCH (n:P) FOO BAR", 'Identifier("FOO")'),
                       ("MATCH (n:P) 42", "IntLit(42)")]],
    ("RETURN 1 AS x; RETURN 2 AS y", "Expected Union or end of query after Return, found Return"),
    ("MATCH (n) RETURN n.name; MATCH (m) RETURN m",
     "Expected Union or end of query after Return, found Match"),
    ("RETURN", "Unexpected end of query in expression"),
    ("RETURN {a: 1}", "Unexpected token in expression: LBrace"),
    ("RETURN n.", "Expected property name after '.'"),
    ("RETURN CASE n.x END", "CASE expression requires at least one WHEN clause"),
    ("RETURN [5 IN x]", "Expected RBracket, found In"),
    ("RETURN [ IN x]", "Unexpected token in expression: In"),
    ("WHERE (n:Person)", "Pattern predicates in WHERE not yet supported"),
    ("WHERE EXISTS n", "Expected '{' or '(' after EXISTS"),
    ("WHERE EXISTS(n)", "EXISTS(...) requires a pattern in parentheses, e.g. EXISTS((n)-[:REL]->())"),
    ("WHERE EXISTS { }", "Expected a pattern inside EXISTS { }"),
    ("WHERE EXISTS { (n {id: $p}) }", 'Unexpected token in EXISTS pattern: Parameter("p")'),
    (
        "WHERE EXISTS { (n)-->(m) }",
        "Pattern parse error in EXISTS: Syntax error: expected '[', but found '-'. "
        "Check your pattern syntax.",
    ),
    ("WHERE EXISTS((n)-->())", "Syntax error: expected '[', but found '-'. Check your pattern syntax."),
    ("WHERE n.age IN $ages", 'Expected LBracket, found Parameter("ages")'),
    ("MATCH (n {x: -1}) RETURN n", "Pattern parse error: Expected value, got Dash"),
    ("CREATE (a)-[r]->(b)", "CREATE requires a relationship type (e.g. [:KNOWS])"),
    ("CREATE (a)-[:]->(b)", "Expected relationship type after ':'"),
    ("CREATE (a)<-[:K]->(b)", "Cannot have both < and > in CREATE edge pattern"),
    ("CREATE (a)-[:K]-(b)", "CREATE edges must have a direction (-> or <-)"),
    ("CREATE (a:)", "Expected label name after ':'"),
    ("CREATE (a {x: 1,})", "Expected property key, got Some(RBrace)"),
    ("SET n", "Expected '.' or ':' after variable name in SET"),
    ("SET n.x = 1,", "Expected variable name in SET, got None"),
    ("SET n.", "Expected property name after '.', got None"),
    ("SET n:", "Expected label name after ':', got None"),
    ("DELETE a,", "Expected variable name in DELETE, got None"),
    ("REMOVE n", "Expected '.' or ':' after variable name in REMOVE"),
    ("REMOVE 5", "Expected variable name in REMOVE, got Some(IntLit(5))"),
    ("REMOVE n.", "Expected property name after '.' in REMOVE, got None"),
    ("REMOVE n:", "Expected label name after ':' in REMOVE, got None"),
    ("MERGE (n) ON", "Expected CREATE or MATCH after ON in MERGE, got None"),
    ("RETURN " + "(" * 5000 + "1", "Query nested too deeply"),
    ("WHERE " + "NOT " * 100000 + "x", "Query nested too deeply"),
]


@pytest.mark.parametrize(("query", "message"), SYNTAX_ERRORS)
def test_syntax_error_texts(g, query, message):
    with pytest.raises(ValueError) as info:
        g.cypher(query)
    assert str(info.value) == "Cypher syntax error: " + message


# Where the grammar stops: a minus before anything but "(", a name or a number is left
# unread, a parenthesis at the start of a condition groups a condition, and there is no
# exponent, no modulo and no condition among the returned values.
GRAMMAR_LIMITS = [
    ("RETURN 1 - 'a'", "Unexpected token at start of clause: Dash"),
    ("UNWIND [1] AS x RETURN x - null", "Unexpected token at start of clause: Dash"),
    ("MATCH (n) WHERE (n.a + n.b) - (n.c) <> n.d RETURN n", "Unexpected token at start of clause: Dash"),
    ("MATCH (n) WHERE (n.a + n.b - n.c) <> n.d RETURN n", "Unexpected token at start of clause: NotEquals"),
    ("RETURN CASE WHEN (1 + 2) - (3) <> 4 THEN 1 END", "Expected Then, found Dash"),
    ("RETURN 1e300", 'Unexpected token at start of clause: Identifier("e300")'),
    ("RETURN 5 % 2", "Unexpected character '%' at position 9"),
    ("MATCH (p) RETURN p IS NULL", "Unexpected token at start of clause: Is"),
]


@pytest.mark.parametrize(("query", "message"), GRAMMAR_LIMITS)
def test_grammar_limits(g, query, message):
    with pytest.raises(ValueError) as info:
        g.cypher(query)
    assert str(info.value) == "Cypher syntax error: " + message


def test_forms_inside_the_grammar_evaluate():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame({"id": [1, 2], "name": ["A", "B"], "a": [1, 5], "b": [2, 5], "c": [1, 4], "d": [2, 7]}),
        "T", "id", "name",
    )
    assert g.cypher("RETURN 1 - ('a') AS s, 3 - (null) AS n, (1 + 2) - (3) AS z") == [
        {"s": None, "n": None, "z": 0}
    ]
    rows = g.cypher("MATCH (n:T) WHERE n.d <> (n.a + n.b) - (n.c) RETURN n.name AS v")
    assert rows == [{"v": "B"}]
    rows = g.cypher(
        "MATCH (n:T) RETURN n.name AS k, CASE WHEN n.d <> (n.a + n.b) - (n.c) THEN 1 ELSE 0 END AS v,"
        " CASE WHEN n.x IS NULL THEN true ELSE false END AS missing ORDER BY k"
    )
    assert rows == [{"k": "A", "v": 0, "missing": True}, {"k": "B", "v": 1, "missing": True}]


EXPLAINS = [
    (
        "EXPLAIN MATCH (p:Person) WHERE p.age > 30 RETURN p.name ORDER BY p.name",
        [
            "NodeScan (MATCH) :Person",
            "Filter (WHERE)",
            "Projection (RETURN) [p.name]",
            "Sort (ORDER BY)",
        ],
    ),
    (
        "EXPLAIN MATCH (p:Person) WHERE p.age = 30 RETURN p",
        ["NodeScan (MATCH) :Person", "Projection (RETURN) [p]"],
    ),
    (
        "EXPLAIN MATCH (p:Person) WHERE p.age = $a RETURN p",
        ["NodeScan (MATCH) :Person", "Projection (RETURN) [p]"],
    ),
    (
        "EXPLAIN MATCH (p:Person) WHERE p.age = $missing RETURN p",
        ["NodeScan (MATCH) :Person", "Filter (WHERE)", "Projection (RETURN) [p]"],
    ),
    (
        "EXPLAIN MATCH (p:Person) WHERE p.age = $none RETURN p",
        ["NodeScan (MATCH) :Person", "Filter (WHERE)", "Projection (RETURN) [p]"],
    ),
    (
        "EXPLAIN MATCH (a:Person)-[:KNOWS]->(b:Person), (c) RETURN a",
        ["NodeScan (MATCH) :Person, :Person", "Projection (RETURN) [a]"],
    ),
    (
        "EXPLAIN MATCH p = shortestPath((a)-[*]-(b)) RETURN p",
        ["ShortestPathScan (MATCH shortestPath)", "Projection (RETURN) [p]"],
    ),
    (
        "EXPLAIN MATCH (n) WITH n.city AS city, count(*) AS c RETURN n.name AS name, count(*)",
        [
            "NodeScan (MATCH)",
            "Aggregate (WITH) group=[n.city] aggs=[c]",
            "Projection (RETURN) [name, count(*)]",
        ],
    ),
    ("EXPLAIN WITH count(n) RETURN 1", ["Aggregate (WITH) group=[] aggs=[count(n)]", "Projection (RETURN) [Int64(1)]"]),
    ("EXPLAIN WITH n, n.age AS a RETURN a", ["Projection (WITH)", "Projection (RETURN) [a]"]),
    ("EXPLAIN MATCH (n) DETACH DELETE n", ["NodeScan (MATCH)", "DetachDelete (DETACH DELETE)"]),
    ("EXPLAIN MATCH (n) DELETE n", ["NodeScan (MATCH)", "Delete (DELETE)"]),
    (
        "EXPLAIN CREATE (a:T) SET a.x = 1 REMOVE a.y MERGE (b) RETURN 1 UNION MATCH (z:Z) RETURN z",
        [
            "Create (CREATE)",
            "Mutate (SET)",
            "Remove (REMOVE)",
            "Merge (MERGE)",
            "Projection (RETURN) [Int64(1)]",
            "Union (UNION)",
        ],
    ),
    (
        "EXPLAIN UNWIND [1] AS x OPTIONAL MATCH (o:O) RETURN x SKIP 1 LIMIT 2",
        [
            "Unwind (UNWIND)",
            "OptionalExpand (OPTIONAL MATCH) :O",
            "Projection (RETURN) [x]",
            "Skip (SKIP)",
            "Limit (LIMIT)",
        ],
    ),
]


@pytest.mark.parametrize(("query", "lines"), EXPLAINS)
def test_explain_plan_texts(g, query, lines):
    expected = "Query Plan:\n" + "\n".join(f"  {i}. {line}" for i, line in enumerate(lines, 1))
    assert g.cypher(query, params={"a": 30, "none": None}) == expected


def test_explain_fused_optional_match_count(g):
    plan = g.cypher(
        "EXPLAIN MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p, count(f) AS c RETURN p, c"
    )
    assert plan == (
        "Query Plan:\n"
        "  1. NodeScan (MATCH)\n"
        "  2. FusedOptionalMatchAggregate (optimized OPTIONAL MATCH + count)\n"
        "  3. Projection (RETURN) [p, c]\n"
        "Optimizations: optional_match_fusion=1"
    )
    # A WITH that groups differently from the fused clause keeps both clauses.
    plan = g.cypher("EXPLAIN MATCH (p) OPTIONAL MATCH (p)-[:KNOWS]->(f) WITH p, count(DISTINCT f) AS c RETURN c")
    assert "OptionalExpand (OPTIONAL MATCH)" in plan and "Optimizations" not in plan


def test_explain_of_a_mutation_leaves_graph_alone(g):
    g.cypher("EXPLAIN CREATE (a:Person {name: 'A'})")
    assert g.node_types == []
    assert g.last_mutation_stats is None


def test_mutating_query_with_to_df_gives_a_frame_without_counters(g):
    assert g.cypher("MATCH (n) RETURN n") == []
    df = g.cypher("CREATE (n:Person)", params={"x": 1}, to_df=True)
    assert len(df) == 0 and list(df.columns) == []


def test_argument_types(g):
    with pytest.raises(TypeError):
        g.cypher(5)
    with pytest.raises(TypeError):
        g.cypher()
    with pytest.raises(TypeError):
        g.cypher("EXPLAIN RETURN 1", to_df=1)
    with pytest.raises(TypeError, match="params"):
        g.cypher("EXPLAIN RETURN 1", params=[("a", 1)])
    with pytest.raises(TypeError, match="params"):
        g.cypher("EXPLAIN RETURN 1", params={1: "x"})
    with pytest.raises(TypeError):
        g.cypher("EXPLAIN RETURN 1", {"a": 1})  # params is keyword-only


def test_syntax_error_comes_before_parameters(g):
    with pytest.raises(ValueError, match="Cypher syntax error"):
        g.cypher("RETURN !", params={1: "not a str key"})


def test_params_of_unsupported_type(g):
    with pytest.raises(TypeError, match="Parameter 'd'"):
        g.cypher("EXPLAIN RETURN $d", params={"d": __import__("datetime").date(2020, 1, 1)})


def test_params_dict_subclass(g):
    class Params(dict):
        pass

    plan = g.cypher(
        "EXPLAIN MATCH (n) WHERE n.a = $d AND n.b = $s RETURN n",
        params=Params(d=None, s="x"),
    )
    # Null is never pushed into a pattern; the text moves.
    assert plan.splitlines()[2] == "  2. Filter (WHERE)"


def test_docstring(g):
    method = mavel_graph.KnowledgeGraph.cypher
    assert method.__text_signature__ == "($self, query, *, to_df=False, params=None)"
    assert method.__doc__.startswith("Execute a Cypher query against the graph.\n")
