"""Cypher evaluation through KnowledgeGraph.cypher: operators, predicates, scalar functions,
list texts, the null rules and the exact error texts; and a randomized comparison of
arithmetic and comparison expressions with a small reference evaluator."""

import json
import math
import random

import pandas as pd
import pytest

import mavel_graph

INT_MIN = -(2**63)
INT_MAX = 2**63 - 1


@pytest.fixture(scope="module")
def g():
    kg = mavel_graph.KnowledgeGraph()
    kg.add_nodes(
        pd.DataFrame({"pid": [1, 2, 3], "name": ['A"n\\n', "Bob", "Cid"], "age": [40, 25, None]}),
        "Person",
        "pid",
        "name",
    )
    kg.add_nodes(pd.DataFrame({"cid": ["c1"], "name": ["Oslo"]}), "City", "cid", "name")
    kg.add_connections(
        pd.DataFrame({"src": [1, 2], "dst": [2, 3], "w": [0.5, 1.5]}),
        "KNOWS",
        "Person",
        "src",
        "Person",
        "dst",
        columns=["w"],
    )
    kg.add_connections(
        pd.DataFrame({"src": [3], "dst": ["c1"]}), "LIVES_IN", "Person", "src", "City", "dst"
    )
    return kg


def value(g, expr, **params):
    rows = g.cypher(f"RETURN {expr} AS v", params=params)
    assert len(rows) == 1
    return rows[0]["v"]


def holds(g, pred, **params):
    return value(g, f"CASE WHEN {pred} THEN true ELSE false END", **params)


EXPRESSIONS = [
    # arithmetic: integers wrap, mixed numbers are floats, / is always a float
    ("7 / 2", 3.5),
    ("6 / 3", 2.0),
    ("1 / 0", None),
    ("1.0 / 0.0", None),
    ("2 * 3", 6),
    ("2 + 3.0", 5.0),
    (f"{INT_MAX} + 1", INT_MIN),
    (f"{INT_MAX} * 2", -2),
    (f"0 - {INT_MAX} - 2", INT_MAX),
    (f"-(0 - {INT_MAX} - 1)", INT_MIN),
    ("-2.5", -2.5),
    ("-'a'", None),
    ("'a' + 'b'", "ab"),
    ("'a' + 1", None),
    ("'a' - ('b')", None),
    ("true + 1", None),
    ("null + 1", None),
    ("1 + 2 * 3 - 4", 3),
    # lists: indexing, negative indices, comprehensions; items keep their kinds
    ("[10, 20, 30][-1]", 30),
    ("[10, 20, 30][3]", None),
    ("[10, 20, 30][-4]", None),
    ("[10, 20, 30][1.9]", 20),
    ("['a, b', 'c'][0]", "a, b"),
    ("['x\"y', 'z'][0]", 'x"y'),
    ("[true, null, 1.5][0]", True),
    ("[1, [2, 3]][1]", [2, 3]),
    ("[x IN [1, 2, 3] WHERE x > 1 | x * 10]", [20, 30]),
    ("[x IN [true, null] | x]", [True, None]),
    ("[x IN 5 | x]", []),
    ("[1, 'a', null, false, 2.5]", [1, "a", None, False, 2.5]),
    ("[]", []),
    # CASE
    ("CASE null WHEN null THEN 1 ELSE 2 END", 1),
    ("CASE 1 WHEN 1.0 THEN 'one' END", "one"),
    ("CASE 3 WHEN 1 THEN 'one' END", None),
    ("CASE WHEN 1 = 2 THEN 'a' WHEN 2 = 2 THEN 'b' ELSE nope(1) END", "b"),
    # functions
    ("toUpper('abc')", "ABC"),
    ("TOUPPER('abc')", "ABC"),
    ("toUpperCase('abc')", "ABC"),
    ("toupper(5)", None),
    ("toLower('ÄÖ')", "äö"),
    ("size('héllo')", 6),
    ("size([1, 2, 3])", 9),
    ("size(null)", None),
    ("length('abc')", 3),
    ("toInteger('42')", 42),
    ("toInteger('+7')", 7),
    ("toInteger('4.2')", None),
    ("toInteger(4.9)", 4),
    ("toInteger(-2.9)", -2),
    ("toInteger(toFloat('1e300'))", INT_MAX),
    ("toInteger(true)", 1),
    ("toFloat('1e3')", 1000.0),
    ("toFloat('INFINITY')", math.inf),
    ("toFloat(true)", None),
    ("toString(1.0)", "1.0"),
    ("toString(null)", "null"),
    ("toString(0.1 + 0.2)", "0.30000000000000004"),
    ("coalesce(null, 3, nope(1))", 3),
    ("coalesce(null, null)", None),
    ("size()", None),
    ("toString()", None),
    ("$p", 5),
    # a list inside a list travels as a list text, which Python sees as its text
    ("$xs", [1, "a, b", "[2, 3]"]),
]


# Functions given an argument of the wrong form or kind give null, never an error.
FUNCTION_NULLS = [
    "id(5)", "id(r)", "id(p)", "type(n)", "type('KNOWS')", "labels(r)", "labels('x')",
    "nodes(n)", "nodes(r)", "relationships(n)", "rels(n)", "length(5)", "length(r)", "size(5)",
    "size(n.age)", "toUpper(null)", "toLower(1.5)", "toFloat(null)", "toFloat('x')",
    "toInteger('')", "toInteger(' 1')", "toInt(null)", "coalesce()", "labels()", "type()",
]


@pytest.mark.parametrize("expr", FUNCTION_NULLS)
def test_functions_give_null_for_other_arguments(g, expr):
    rows = g.cypher(
        f"MATCH p = (n:Person {{name: 'Bob'}})-[r:KNOWS]->(m) RETURN {expr} AS v"
    )
    assert rows == [{"v": None}]


@pytest.mark.parametrize("expr, expected", EXPRESSIONS)
def test_expression_values(g, expr, expected):
    got = value(g, expr, p=5, xs=[1, "a, b", [2, 3]])
    assert got == expected and type(got) is type(expected)


PREDICATES = [
    ("1 = 1.0", True),
    ("'1' = 1", False),
    ("null = null", True),
    ("null < 1", True),
    ("null > 1", False),
    ("1 <> null", True),
    ("'a' < 1", False),
    ("'a' >= 1", False),
    ("'b' > 'a'", True),
    ("false < true", True),
    ("'abc' =~ 'b'", True),
    ("'abc' =~ '^b'", False),
    ("'abc' =~ '('", False),
    ("5 =~ '5'", False),
    ("'ABC' =~ '(?i)abc'", True),
    ("'Hello' STARTS WITH 'he'", False),
    ("'Hello' STARTS WITH 'He'", True),
    ("'Hello' ENDS WITH 'lo'", True),
    ("'Hello' CONTAINS ''", True),
    ("5 CONTAINS '5'", False),
    ("null IN [1, 2, null]", True),
    ("1 IN []", False),
    ("2 IN [1, 2.0]", True),
    ("NOT 1 = 2", True),
    ("1 = 2 AND nope(1) = 1", False),
    ("1 = 1 OR nope(1) = 1", True),
    ("null IS NULL", True),
    ("1 IS NOT NULL", True),
]


@pytest.mark.parametrize("pred, expected", PREDICATES)
def test_predicates(g, pred, expected):
    assert holds(g, pred) is expected


ERRORS = [
    ("RETURN $nope", "Missing parameter: $nope"),
    ("RETURN [1, 2]['x']", 'Index must be an integer, got String("x")'),
    ("RETURN [1, 2][null]", "Index must be an integer, got Null"),
    ("RETURN foo(1)", "Unknown function: foo"),
    ("RETURN average(1) + 1", "Unknown function: average"),
    ("MATCH (n) WHERE count(n) > 1 RETURN n", "Aggregate function 'count' cannot be used outside of RETURN/WITH"),
    ("MATCH (n) RETURN count(*) + 1", "Aggregate function 'count' cannot be used outside of RETURN/WITH"),
    ("RETURN toString(count(*))", "Aggregate function 'count' cannot be used outside of RETURN/WITH"),
    ("WITH 1 AS x WHERE 1 = $missing RETURN x", "Missing parameter: $missing"),
    ("RETURN CASE WHEN $m = 1 THEN 1 END", "Missing parameter: $m"),
    ("RETURN " + "[" * 17 + "]" * 17, "List nested too deeply"),
]


@pytest.mark.parametrize("query, message", ERRORS)
def test_error_texts(g, query, message):
    with pytest.raises(RuntimeError) as info:
        g.cypher(query)
    assert str(info.value) == f"Cypher execution error: {message}"


def test_deep_list_nesting_stays_small(g):
    # Sixteen levels are allowed and their text stays bounded; the seventeenth is refused
    # before any text is built. Each level reads back as the text of the level below.
    got = value(g, "[" * 16 + "]" * 16)
    depth = 0
    while isinstance(got, list):
        depth += 1
        got = json.loads(got[0]) if got and isinstance(got[0], str) else None
    assert depth == 16
    assert len(value(g, "toString(" + "[" * 16 + "]" * 16 + ")")) < 200_000


def test_node_reads(g):
    rows = g.cypher(
        "MATCH (n:Person) WHERE n.age = 25 RETURN n, n.name AS name, n.title AS t, n.type AS ty, "
        "n.label AS l, id(n) AS i, labels(n) AS ls, labels(n)[0] AS l0, labels(n)[1] AS l1, "
        "type(n) AS tn, length(n) AS len, n.missing AS m"
    )
    assert rows == [
        {"n": "Bob", "name": "Bob", "t": "Bob", "ty": "Person", "l": "Person", "i": 2,
         "ls": ["Person"], "l0": "Person", "l1": None, "tn": None, "len": 3, "m": None}
    ]


def test_relationship_and_path_reads(g):
    rows = g.cypher(
        "MATCH p = (a:Person)-[r:KNOWS]->(b) WHERE b.name = 'Bob' "
        "RETURN r, r.type AS t, r.connection_type AS ct, r.w AS w, type(r) AS tr, id(r) AS ir, "
        "length(p) AS lp, p.hops AS h, p.nodes AS pn, relationships(p) AS rels, nodes(p) AS ns"
    )
    assert rows == [
        {"r": None, "t": "KNOWS", "ct": "KNOWS", "w": 0.5, "tr": "KNOWS", "ir": None, "lp": 1,
         "h": 1, "pn": None, "rels": ["KNOWS"],
         "ns": [{"id": 1, "title": 'A"n\\n', "type": "Person"},
                {"id": 2, "title": "Bob", "type": "Person"}]}
    ]


def test_nodes_and_relationships_of_variable_length_paths_are_json(g):
    rows = g.cypher(
        "MATCH (a:Person {name: 'Bob'}) MATCH p = (a)-[*1..3]->(c:City) "
        "RETURN nodes(p) AS ns, relationships(p) AS rs, length(p) AS n"
    )
    assert rows == [
        {"ns": [{"id": 2, "title": "Bob", "type": "Person"},
                {"id": 3, "title": "Cid", "type": "Person"},
                {"id": "c1", "title": "Oslo", "type": "City"}],
         "rs": ["KNOWS", "LIVES_IN"], "n": 2}
    ]
    # The raw text is valid JSON as written (ids that are texts are quoted).
    text = g.cypher(
        "MATCH (a:Person {name: 'Bob'}) MATCH p = (a)-[*1..3]->(c:City) "
        "RETURN toString(size(toString(length(p)))) AS x"
    )
    assert text == [{"x": "1"}]


def test_projected_value_precedes_node_binding(g):
    rows = g.cypher("MATCH (n:Person {name: 'Bob'}) WITH n, 5 AS x RETURN x.anything AS y, n.age AS a")
    assert rows == [{"y": 5, "a": 25}]


# --- randomized comparison with a reference evaluator -------------------------------------

def wrap(x):
    x &= (1 << 64) - 1
    return x - (1 << 64) if x >= 1 << 63 else x


def is_num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def ref_arith(op, a, b):
    if op == "+" and isinstance(a, str) and isinstance(b, str):
        return a + b
    if not (is_num(a) and is_num(b)):
        return None
    if op == "/":
        return None if float(b) == 0 else float(a) / float(b)
    if isinstance(a, int) and isinstance(b, int):
        return wrap({"+": a + b, "-": a - b, "*": a * b}[op])
    fa, fb = float(a), float(b)
    return {"+": fa + fb, "-": fa - fb, "*": fa * fb}[op]


def ref_equal(a, b):
    if a is None or b is None:
        return a is None and b is None
    if is_num(a) and is_num(b):
        if isinstance(a, int) and isinstance(b, int):
            return a == b
        return float(a) == float(b)
    if type(a) is not type(b):
        return False
    return a == b


def ref_order(a, b):
    """-1, 0, 1, or None when incomparable."""
    if a is None or b is None:
        if a is None and b is None:
            return 0
        return -1 if a is None else 1
    if is_num(a) and is_num(b):
        if isinstance(a, int) and isinstance(b, int):
            return (a > b) - (a < b)
        fa, fb = float(a), float(b)
        if math.isnan(fa) or math.isnan(fb):
            return None
        return (fa > fb) - (fa < fb)
    if isinstance(a, str) and isinstance(b, str):
        ea, eb = a.encode(), b.encode()
        return (ea > eb) - (ea < eb)
    if isinstance(a, bool) and isinstance(b, bool):
        return (a > b) - (a < b)
    return None


def ref_compare(op, a, b):
    if op == "=":
        return ref_equal(a, b)
    if op == "<>":
        return not ref_equal(a, b)
    c = ref_order(a, b)
    if c is None:
        return False
    return {"<": c < 0, "<=": c <= 0, ">": c > 0, ">=": c >= 0}[op]


def literal(rng):
    kind = rng.randrange(6)
    if kind == 0:
        v = rng.choice([0, 1, 2, 7, 100, INT_MAX, 2**62])
        return str(v), v
    if kind == 1:
        v = rng.choice([0.0, 0.5, 2.25, 10.75, 3.0])
        return repr(v), v
    if kind == 2:
        v = rng.choice(["", "a", "ab", "b"])
        return f"'{v}'", v
    if kind == 3:
        v = rng.choice([True, False])
        return ("true" if v else "false"), v
    if kind == 4:
        return "null", None
    v = rng.choice([3, 9])
    return f"toFloat({v})", float(v)


def arith(rng, depth):
    if depth == 0 or rng.random() < 0.3:
        return literal(rng)
    op = rng.choice(["+", "-", "*", "/"])
    lt, lv = arith(rng, depth - 1)
    rt, rv = arith(rng, depth - 1)
    # A minus sign is a subtraction only before a parenthesis, name or number.
    rt = f"({rt})" if op == "-" else rt
    return f"({lt} {op} {rt})", ref_arith(op, lv, rv)


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b and type(a) is type(b)


def test_random_expressions_match_reference(g):
    rng = random.Random(2024)
    for _ in range(300):
        text, expected = arith(rng, 3)
        got = value(g, text)
        assert same(got, expected), (text, got, expected)


def test_random_comparisons_match_reference(g):
    rng = random.Random(7)
    for _ in range(300):
        lt, lv = arith(rng, 2)
        rt, rv = arith(rng, 2)
        op = rng.choice(["=", "<>", "<", "<=", ">", ">="])
        # Bound by WITH first: a predicate cannot start with a parenthesized expression.
        rows = g.cypher(
            f"WITH {lt} AS l, {rt} AS r RETURN CASE WHEN l {op} r THEN true ELSE false END AS v"
        )
        got = rows[0]["v"]
        assert got is ref_compare(op, lv, rv), (lt, op, rt, lv, rv)
