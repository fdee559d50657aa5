"""Aggregates over MATCH clauses that the executor answers without making every row: each
answer must equal the one the rows give (the same query with the rows made by a WITH)."""

import json

import pandas as pd
import pytest

import mavel_graph
from child_python import run_python
from row_compare import reference, rows_match

# Every shape the aggregation over a MATCH answers apart from the rows: counts of every match,
# groups by the first, middle and last node of one to three hops, aggregates of node values,
# conditions on one node, anonymous and typed nodes, both directions.
SHAPES = [
    "MATCH (a)-[:S]->(b:C)<-[:S]-(x) RETURN a AS k, count(*) AS n",
    "MATCH (a)-[:S]->(b:C)<-[:S]-(x) RETURN b AS k, count(*) AS n",
    "MATCH (a)-[:S]->(b:C) RETURN a AS k, count(*) AS n",
    "MATCH (a)-[:S]->(b:C) RETURN b AS k, count(b) AS n",
    "MATCH (a:A)-[:S]->(b:C) RETURN count(*) AS n",
    "MATCH (a)-[:S]->(b:C)<-[:S]-(x) WHERE x.v > 0 RETURN count(*) AS n",
    "MATCH (a)-[:S]->(b)<-[:S]-(x) RETURN x.v AS k, sum(a.v) AS s, min(a.v) AS lo",
    "MATCH (f:F)-[:T]->(g)-[:T]->(h) RETURN f AS k, count(*) AS n",
    "MATCH (f:F)-[:T]->(g)-[:T]->(h)-[:T]->(i) RETURN i AS k, count(*) AS n",
    "MATCH (f)-[:T]-(g:F) RETURN g AS k, count(*) AS n",
    "MATCH (c:C)<-[:S]-(a) RETURN c AS k, avg(a.v) AS n",
    "MATCH ()-[:S]->(b:C)<-[:S]-(x) RETURN x AS k, count(*) AS n",
    "MATCH (a)-[:S]->(b:C) RETURN a.v AS k, count(*) AS n ORDER BY n DESC LIMIT 1",
    "MATCH (a)-[:S]->(b:C) RETURN a AS k LIMIT 1",
]

SETUP = """
import json, mavel_graph
g = mavel_graph.KnowledgeGraph()
g.cypher("CREATE (c0:C), (c1:C), (c2:C), (a:A {v: 1})-[:S]->(c1), (a2:A {v: 2})-[:S]->(c2)")
g.cypher("MATCH (a:A), (c:C) WHERE id(c) > 0 CREATE (a)-[:S]->(c)")
g.cypher("UNWIND [1, 2] AS i CREATE (f:F)-[:T]->(f), (f)-[:T]->(f)")
"""


@pytest.mark.parametrize("delete", [
    "MATCH (c:C) WHERE id(c) = 0 DELETE c",
    "MATCH (c:C) WITH c LIMIT 2 DETACH DELETE c",
    "MATCH (f:F) WITH f LIMIT 1 DETACH DELETE f",
    "MATCH (a:A) WHERE a.v = 1 DETACH DELETE a",
])
def test_shapes_after_a_delete_equal_the_rows(delete):
    # A delete leaves a mark in its type's node list; every shape must skip it (one used it as
    # a node number and read outside its arrays). Run in a child: such a read may crash.
    script = SETUP + f"""
g.cypher({delete!r})
out = []
for q in {SHAPES!r}:
    match, ret = q.split(" RETURN ")
    rows = match + " WITH * UNWIND [1] AS zz RETURN " + ret
    out.append([repr(g.cypher(q)), repr(g.cypher(rows))])
print(json.dumps(out))
"""
    for got, want in json.loads(run_python(script)):
        assert got == want


def test_crash_after_deleting_a_far_candidate():
    script = """
import mavel_graph
g = mavel_graph.KnowledgeGraph()
g.cypher("CREATE (c1:C), (c2:C), (a:A)-[:S]->(c1)")
g.cypher("UNWIND [1, 2] AS i CREATE (f:F)-[:T]->(f), (f)-[:T]->(f)")
g.cypher("MATCH (c:C) WHERE id(c) = 1 DELETE c")
print(g.cypher("MATCH (a)-[:S]->(b:C)<-[:S]-(x) RETURN a AS k, count(*) AS n"))
"""
    assert run_python(script).strip() == "[{'k': 'A_2', 'n': 1}]"


def test_anonymous_first_node_of_a_grouped_chain():
    script = """
import mavel_graph
g = mavel_graph.KnowledgeGraph()
g.cypher("CREATE (a:P), (b:P), (a)-[:R]->(b)")
print(g.cypher("MATCH ()-[r1]->(n2:P)-[r3:R]-(n4)-[r5:R]-(n6) RETURN n6, count(*) AS c"))
print(g.cypher("MATCH ()-[]->(x)-[]-(y)-[]-(z) RETURN z, count(*) AS c"))
"""
    assert run_python(script).split("\n")[:2] == ["[{'n6': 'P_1', 'c': 1}]", "[{'z': 'P_1', 'c': 1}]"]


@pytest.fixture()
def carried():
    g = mavel_graph.KnowledgeGraph()
    g.cypher("CREATE (a:P {name: 'Ann'})-[:K]->(b:P {name: 'Bo'}), (a)-[:K]->(b), "
             "(a)-[:L]->(t:T {name: 't'}), (u:U)-[:L]->(t)")
    return g


@pytest.mark.parametrize("query, want", [
    # a connection carried by WITH reads as Null beside its binding: it still counts
    ("MATCH (a)-[r:K]->(b) WITH a, r MATCH (a)-[:L]->(t) RETURN a.name AS k, count(r) AS n",
     [{"k": "Ann", "n": 2}]),
    ("MATCH p = (a)-[:K]->(b) WITH a, p MATCH (a)-[:L]->(t) RETURN t.name AS k, count(p) AS n",
     [{"k": "t", "n": 2}]),
    ("MATCH p = (a)-[:L]->(t) RETURN t.name AS k, count(p) AS n", [{"k": "t", "n": 2}]),
    # a node without a title reads as Null, carried or not
    ("MATCH (u:U) WITH u MATCH (u)-[:L]->(t) RETURN t.name AS k, count(u) AS n",
     [{"k": "t", "n": 1}]),
    ("MATCH (u)-[:L]->(t) RETURN t.name AS k, count(u) AS n", [{"k": "t", "n": 2}]),
])
def test_count_of_a_bound_name_that_reads_null(carried, query, want):
    assert carried.cypher(query) == want
    match, ret = query.rsplit(" RETURN ", 1)
    assert carried.cypher(match + " WITH * UNWIND [1] AS zz RETURN " + ret) == want


def test_few_starts_and_many_are_aggregated_per_node():
    # On a large store, a chain from a start picked by its map (a handful of matches) is
    # aggregated over the nodes walked from it; from every node over the connection slots.
    # Both give the rows' answer.
    import pandas as pd

    n, m = 20_000, 80_000
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(n), "name": [f"n{i}" for i in range(n)],
                              "k": [i % 7 for i in range(n)]}), "N", "id", "name")
    # four connections from each node, no pair twice (loading would merge it)
    g.add_connections(pd.DataFrame({"s": [i % n for i in range(m)],
                                    "t": [(i % n * 7 + i // n * 5003 + 1) % n for i in range(m)]}),
                      "E", "N", "s", "N", "t")
    for query, strategy in [
        ("MATCH (a:N {name: 'n5'})-[:E]->(b)-[:E]->(c) RETURN c.k AS k, count(*) AS n", "chain"),
        ("MATCH (a:N)-[:E]->(b)-[:E]->(c) RETURN c.k AS k, count(*) AS n", "chain"),
    ]:
        mavel_graph._cypher_strategies(0)
        got = g.cypher(query)
        assert mavel_graph._cypher_strategies(1) == strategy
        assert got == g.cypher(query)
        mavel_graph._cypher_strategies(0)


@pytest.mark.parametrize("query", [
    "MATCH (a:A)-[:S]->(c:C {name: 'c1'}) RETURN a AS k, count(*) AS n",
    "MATCH (a:A)-[:S]->(b:B)-[:S]->(c:C {name: 'c1'}) RETURN a.name AS k, count(*) AS n",
    "MATCH (a:A {k: 1})-[:S]->(b:B)-[:S]->(c:C {name: 'c1'}) RETURN a AS k, sum(b.v) AS n",
    "MATCH (a)-[:S]->(b:B)-[:S]->(c:C {name: 'c1'}) RETURN a AS k, count(*) AS n",
    "MATCH (a:A)-[:S]->(b:B)-[:S]->(c:C {name: 'c1'}) RETURN b AS k, count(*) AS n",
])
def test_groups_in_first_met_order_when_walked_from_the_last_end(query):
    # Nodes made after removals take the vacated slots but join the end of their type's list:
    # the start candidates' order (the type's list, an index's list, the slots) is not the
    # slots' order. Walked from the selective last end, the groups keep the rows' order.
    g = mavel_graph.KnowledgeGraph()
    for i in range(10):
        g.cypher(f"CREATE (:A {{name: 'a{i}', k: {i % 2}}})")
    g.cypher("MATCH (a:A) WHERE a.k = 0 DETACH DELETE a")
    g.cypher("UNWIND [10, 11, 12, 13, 14] AS i CREATE (:A {name: 'a' + toString(i), k: 1})")
    g.create_index("A", "k")
    g.cypher("CREATE (:C {name: 'c0'}), (:C {name: 'c1'}), (:B {v: 1}), (:B {v: 2}), (:B {v: 3})")
    for a, b in [("a1", "{v: 1}"), ("a5", "{v: 2}"), ("a13", "{v: 3}"), ("a7", "{v: 1}"),
                 ("a3", "{v: 2}"), ("a14", "{v: 3}"), ("a10", "{v: 3}"), ("a3", "{name: 'c1'}"),
                 ("a14", "{name: 'c1'}"), ("a11", "{name: 'c1'}")]:
        g.cypher(f"MATCH (a:A {{name: '{a}'}}), (b {b}) CREATE (a)-[:S]->(b)")
    g.cypher("MATCH (b:B), (c:C) CREATE (b)-[:S]->(c)")
    mavel_graph._cypher_strategies(1)
    want = g.cypher(query)
    assert len(want) > 1
    for mode in (0, 2, 3):
        mavel_graph._cypher_strategies(mode)
        assert g.cypher(query) == want, mode
        assert mavel_graph._cypher_strategies(0).split(",")[-1] == "chain", mode


@pytest.mark.parametrize("far", [
    "(b:B {x: 1})", "(b:B {x: 1.0})", "(b:B {x: '1'})", "(b:B {x: 1, y: 'p'})", "(b:B {y: 'p'})",
    "(b:B) WHERE b.x = 1", "(b:B) WHERE b.x IN [1, 'p', true]", "(b:B {nothing: 1})",
])
def test_conditions_of_a_far_node_equal_the_rows(far):
    # The map or pushed WHERE of a later node, tested per node of its type through the
    # type's columns: 1 beside 1.0, '1', true, Null and absent values, as the matcher tests
    # them (a map equal by kind, a WHERE across numbers).
    g = mavel_graph.KnowledgeGraph()
    g.cypher("CREATE (a:A {v: 1})")
    g.cypher("UNWIND [1, 1.0, '1', true, null, 2, 'p'] AS x MATCH (a:A) "
             "CREATE (a)-[:R]->(b:B {x: x, y: 'p'})")
    g.cypher("MATCH (a:A) CREATE (a)-[:R]->(b:B)")
    g.cypher("MATCH (b:B) WHERE b.x = 2 DETACH DELETE b")
    g.cypher("MATCH (a:A) CREATE (a)-[:R]->(c:C {x: 1})")  # a reused slot, another type
    query = f"MATCH (a:A)-[:R]->{far} RETURN a.v AS k, count(*) AS n, collect(b.x) AS xs"
    ungrouped = f"MATCH (a:A)-[:R]->{far} RETURN count(*) AS n, sum(a.v) AS s"
    for q in (query, ungrouped):
        mavel_graph._cypher_strategies(1)
        want = g.cypher(q)
        mavel_graph._cypher_strategies(3)
        got = g.cypher(q)
        strategy = mavel_graph._cypher_strategies(0)
        assert got == want, (q, got, want)
        if q == ungrouped:
            assert "chain" in strategy, strategy


def operator_matches_rows(g, query):
    """The chain operator (walk and sweep) gives the rows' answer, and takes the query."""
    mavel_graph._cypher_strategies(1)
    want = g.cypher(query)
    for mode in (0, 3):
        mavel_graph._cypher_strategies(mode)
        got = g.cypher(query)
        assert "chain" in mavel_graph._cypher_strategies(0)
        assert rows_match(got, want), (query, got, want)


@pytest.mark.parametrize("tail", [
    "RETURN a.x, count(*) AS c ORDER BY c DESC, a.x LIMIT 3",
    "RETURN a.x, count(*) AS c ORDER BY c, a.x DESC LIMIT 2",
    "RETURN a.k, count(*) AS c ORDER BY c DESC, a.k LIMIT 2",
    "RETURN a.k, count(*) AS c ORDER BY c DESC, a.k + 'z' DESC LIMIT 1",
    "RETURN a, count(*) AS c ORDER BY c DESC, a.x LIMIT 2",
    "RETURN a.x, count(*) AS c, sum(b.x) AS s ORDER BY c DESC, s, a.x LIMIT 2",
])
@pytest.mark.parametrize("xs", [[1, 2, 3, 4, 5, 6], [1, 1.0, "a", None, 2**53 + 1, 2.0**53],
                                [float("nan"), 1, 2, float("nan"), 3, True]])
def test_groups_cut_by_a_counted_order_equal_the_rows(tail, xs):
    # ORDER BY a count then other items, LIMIT: the groups out of reach of the LIMIT are left
    # out only where the other items, read from the rows kept, order totally (ties of the
    # count among equal degrees; keys of several kinds, NaN, 1 beside 1.0).
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"i": range(6), "name": [f"n{i}" for i in range(6)],
                              "k": [f"k{i % 2}" for i in range(6)]}), "A", "i", "name")
    for i, x in enumerate(xs):
        g.cypher("MATCH (a:A) WHERE a.id = $i SET a.x = $x", params={"i": i, "x": x})
    pairs = [(a, b) for a in range(6) for b in range(6) if a % 3 <= b % 2]
    g.add_connections(pd.DataFrame({"s": [a for a, _ in pairs], "t": [b for _, b in pairs]}),
                      "R", "A", "s", "A", "t")
    query = f"MATCH (a:A)-[:R]->(b:A) {tail}"
    operator_matches_rows(g, query)


@pytest.mark.parametrize("query", [
    "MATCH (a:A) RETURN a.x AS k, count(*) AS n ORDER BY k",
    "MATCH (b:B)-[:R]->(a:A) RETURN a.x AS k, count(*) AS n ORDER BY k DESC",
    "MATCH (b:B)-[:R]->(a:A) WHERE a.x IS NOT NULL RETURN a.x AS k, count(b) AS n ORDER BY k",
])
@pytest.mark.parametrize("xs", [
    [0.5, 1.5, 0.5, -2.0, 1.5, 3.0, float("inf")],
    [0.0, 1.5, -0.0, 2.5, None, 0.0, -0.0],
    [0.0, 1.5, -0.0, 2.5, 4.0, 0.0, -0.0],
    [float("nan"), 1.5, float("nan"), 0.5, 2.0, float("nan"), -1.0],
    [1.0, 1, 2.5, 2, 0.5, None, 2.0],
])
def test_groups_ordered_by_float_keys_equal_the_rows(query, xs):
    # Groups by a float key under an ORDER BY of it: formed in slot order only where no two
    # groups can tie and each shows the value the rows meet first (0.0 beside -0.0, NaN,
    # 1 beside 1.0 decide otherwise). The rows meet the A nodes from the last slot back.
    g = mavel_graph.KnowledgeGraph()
    n = len(xs)
    g.add_nodes(pd.DataFrame({"i": range(n), "name": [f"a{i}" for i in range(n)],
                              "x": pd.Series(xs, dtype=object if None in xs else float)}),
                "A", "i", "name")
    g.add_nodes(pd.DataFrame({"i": range(100, 102), "name": ["b0", "b1"]}), "B", "i", "name")
    # (a node lists its connections last added first)
    pairs = [(100, a) for a in range(n)] + [(101, a) for a in range(0, n, 2)]
    g.add_connections(pd.DataFrame({"s": [s for s, _ in pairs], "t": [t for _, t in pairs]}),
                      "R", "B", "s", "A", "t")
    want = reference(g, query)
    got = g.cypher(query)
    assert "chain" in mavel_graph._cypher_strategies(0)
    # (exact values: the sign of a zero key shows)
    assert [[repr(v) for v in r.values()] for r in got] == \
        [[repr(v) for v in r.values()] for r in want], (got, want)


def typed_graph():
    """200 nodes whose properties fill typed columns (integers past 2^53, floats, flags) with
    gaps, and texts of a few values to group by; a removed node and a reused slot."""
    n = 200
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({
        "i": range(n), "name": [f"n{i}" for i in range(n)],
        "c": [["alpha", "beta", "gamma"][i % 3] for i in range(n)],
        "x": pd.array([None if i % 7 == 0 else i * 3 - 250 for i in range(n)], dtype="Int64"),
        "big": [2**53 + i for i in range(n)],
        "y": [float("nan") if i == 5 else (i % 11) * 0.5 - 2.0 for i in range(n)],
        "z": [(i % 13) * 0.25 for i in range(n)],
        "f": [i % 4 == 0 for i in range(n)],
    }), "N", "i", "name")
    pairs = [(i, (i * 7 + k) % n) for i in range(n) for k in range(i % 3)]
    g.add_connections(pd.DataFrame({"s": [s for s, _ in pairs], "t": [t for _, t in pairs]}),
                      "L", "N", "s", "N", "t")
    g.cypher("MATCH (a:N) WHERE a.id = 3 DETACH DELETE a")
    g.add_nodes(pd.DataFrame({"i": [900], "name": ["m"], "x": [1.5]}), "M", "i", "name")
    return g


@pytest.mark.parametrize("query", [
    "MATCH (a:N) RETURN a.c AS c, count(*) AS n, count(a.x) AS nx, sum(a.x) AS s, avg(a.z) AS z, "
    "min(a.x) AS lo, max(a.big) AS hi, min(a.z) AS zlo, max(a.f) AS f",
    "MATCH (a:N) RETURN min(a.y) AS lo, max(a.y) AS hi, sum(a.y) AS s",
    "MATCH (a:N)<-[:L]-(b:N) RETURN a.c AS c, min(b.y) AS lo, max(b.y) AS hi",
    "MATCH (a:N)-[:L]->(b:N)<-[:L]-(c:N) RETURN b.c AS c, min(a.y) AS lo, max(c.x) AS hi",
    "MATCH (a:N)-[:L]->(b:N) RETURN a.c AS c, min(b.x) AS lo, max(b.z) AS hi, avg(b.x) AS v",
    "MATCH (a:N)-[:L]->(b:N) RETURN b.c AS c, count(a.x) AS n, sum(a.big) AS s, min(a.big) AS b",
    "MATCH (a:N)-[:L]->(b:N {f: true}) RETURN count(*) AS n, max(a.x) AS hi",
    "MATCH (a)-[:L]->(b:N) WHERE b.z > 1.0 RETURN a.x AS k, count(*) AS n ORDER BY n DESC, k "
    "LIMIT 3",
    "MATCH (a:N) RETURN a.big AS k, count(*) AS n ORDER BY k LIMIT 2",
    "MATCH (a) RETURN a.x AS k, count(*) AS n",
])
def test_typed_columns_equal_the_rows(query):
    # Values read straight from typed columns (integers, floats, flags, with absent rows)
    # give the rows' answers: kinds kept, NaN and integers past 2^53 as the rows treat them.
    g = typed_graph()
    operator_matches_rows(g, query)


def texts_graph():
    """Nodes whose texts (and titles) share prefixes (short ones kept in the cell, long ones
    apart), carry bytes past ASCII, and leave gaps; one column mixes texts with numbers. A removed node and
    a reused slot; each node in one of two groups, reached from two key nodes."""
    s = ["ab", "abc", "abd", "", None, "\u00e9t\u00e9", "e\u0301t\u00e9", "zz", "\u03a9mega",
         "shared-long-prefix-text-0002", "shared-long-prefix-text-0001", "shared-long-prefix",
         None, "ab\u00ff", "ab\u00e0", "Zz"]
    m = [3, "b", None, "a"] * 4
    n = len(s)
    g = mavel_graph.KnowledgeGraph()
    titles = [f"t{i}" if i % 3 else f"\u00e9{i}" for i in range(n)]
    g.add_nodes(pd.DataFrame({"i": range(n), "name": titles,
                              "s": pd.Series(s, dtype=object), "m": pd.Series(m, dtype=object),
                              "g": [i % 2 for i in range(n)]}), "T", "i", "name")
    g.add_nodes(pd.DataFrame({"i": [100, 101], "name": ["k0", "k1"], "g": ["x", "y"]}),
                "K", "i", "name")
    pairs = [(i, 100 + (i % 3 == 0)) for i in range(n)] + [(i, 101) for i in range(0, n, 4)]
    g.add_connections(pd.DataFrame({"s": [a for a, _ in pairs], "t": [b for _, b in pairs]}),
                      "AT", "T", "s", "K", "t")
    g.cypher("MATCH (t:T) WHERE t.id = 7 DETACH DELETE t")
    g.cypher("CREATE (:T {id: 50, name: 'new', s: 'aa', g: 1})")
    return g


@pytest.mark.parametrize("query, chain", [
    ("MATCH (t:T) RETURN min(t.s) AS lo, max(t.s) AS hi", True),
    ("MATCH (t:T) WHERE t.g = 0 RETURN max(t.s) AS hi, min(t.s) AS lo, count(t.s) AS n", True),
    ("MATCH (t:T) RETURN t.g AS g, min(t.s) AS lo, max(t.s) AS hi", True),
    ("MATCH (t:T)-[:AT]->(k:K) RETURN k.g AS g, min(t.s) AS lo, max(t.s) AS hi", True),
    ("MATCH (k:K)<-[:AT]-(t:T) WHERE t.s STARTS WITH 'a' RETURN k AS k, max(t.s) AS hi", True),
    ("MATCH (t:T)-[:AT]->(k:K)<-[:AT]-(u:T) RETURN t.g AS g, min(u.s) AS lo, max(u.s) AS hi",
     True),
    ("MATCH (t:T)-[:AT]->(k:K) RETURN k.g AS g, min(t.name) AS lo, max(t.title) AS hi", True),
    ("MATCH (t:T) RETURN t.g AS g, max(t.name) AS hi", True),
    ("MATCH (t:T)-[:AT]->(k:K) RETURN k.g AS g, min(t.m) AS lo, max(t.s) AS hi", False),
    ("MATCH (t:T) RETURN min(t.m) AS lo, max(t.m) AS hi", False),
])
def test_min_max_of_texts_equal_the_rows(query, chain):
    # Min and max of texts compare their bytes (shared prefixes, a prefix before its longer
    # texts, bytes past ASCII), skip Nulls and the nodes without matches; a column that mixes
    # kinds gives the rows' answer.
    g = texts_graph()
    want = reference(g, query)
    got = g.cypher(query)
    assert rows_match(got, want), (query, got, want)
    if chain:
        assert "chain" in mavel_graph._cypher_strategies(0), query


def weighted_graph(texts=False):
    """typed_graph's nodes; connections with weights (a column of floats with gaps, or of
    texts; integers and a NaN beside them), parallel connections and loops."""
    g = typed_graph()
    pairs = [(i, (i * 11 + k) % 200) for i in range(0, 200, 3) for k in range(2)]
    weights = [s if s % 4 == 1 else s * 0.25 if s % 4 == 2 else "x" if texts and s == 12 else None
               for s, _ in pairs]
    g.add_connections(pd.DataFrame({"s": [s for s, _ in pairs], "t": [t for _, t in pairs],
                                    "w": pd.Series(weights, dtype=object if texts else float)}),
                      "L", "N", "s", "N", "t", columns=["w"])
    g.cypher("MATCH (a:N), (b:N) WHERE a.id = 10 AND b.id = 11 CREATE (a)-[:L {w: $nan}]->(b)",
             params={"nan": float("nan")})
    g.cypher("MATCH (a:N), (b:N) WHERE a.id = 7 AND b.id = 49 "
             "CREATE (a)-[:L {w: 2}]->(b), (a)-[:L]->(b), (a)-[:L {w: 2.5}]->(b)")
    g.cypher("MATCH (a:N) WHERE a.id IN [8, 9, 100] CREATE (a)-[:L {w: 1.5}]->(a)")
    return g


def answer(g, query, params=None):
    try:
        return g.cypher(query, params=params)
    except Exception as e:  # noqa: BLE001 - the error must be the rows' one
        return f"{type(e).__name__}: {e}"


@pytest.mark.parametrize("query, chain", [
    # a selective first end, last end, middle, both ends (the walks meet), a single node
    ("MATCH (a:N)-[:L]->(b:N) WHERE a.x < 10 RETURN count(*) AS n", True),
    ("MATCH (a:N)-[:L]->(b:N) WHERE b.x < 10 RETURN a.c AS c, count(*) AS n", True),
    ("MATCH (a:N)-[:L]->(b:N) WHERE b.x < 10 RETURN a AS k, count(*) AS n", True),
    ("MATCH (a:N)-[:L]->(b:N)-[:L]->(c:N) WHERE b.z = 0.5 "
     "RETURN c.c AS c, count(*) AS n, sum(a.x) AS s", True),
    ("MATCH (a:N)-[:L]->(b:N)-[:L]->(c) WHERE b.x > 300 RETURN b AS k, count(*) AS n", True),
    ("MATCH (a:N)-[:L]->(b:N)<-[:L]-(c:N) WHERE a.x < 0 AND c.y > 2.0 "
     "RETURN count(*) AS n, max(b.x) AS hi", True),
    ("MATCH (a:N)-[:L]->(b)-[:L]->(c:N) WHERE c.x < 10 AND a.z > 2.0 "
     "RETURN b AS k, count(*) AS n", True),
    ("MATCH (a:N)-[:L]->(b)-[:L]->(c)-[:L]->(d:N) WHERE a.f = true AND d.x < 0 "
     "RETURN c.c AS k, count(*) AS n", True),
    ("MATCH (a) WHERE a.x < 0 RETURN count(*) AS n, sum(a.x) AS s", True),
    ("MATCH (a:N) WHERE a.x > 550 RETURN a AS k, count(*) AS n", True),
    # undirected hops through loops and parallel connections
    ("MATCH (a:N)-[:L]-(b:N) WHERE a.x > 500 RETURN b AS k, count(*) AS n", True),
    ("MATCH (a:N)-[:L]-(b:N)-[:L]-(c:N) WHERE b.id IN [7, 8, 49] RETURN count(*) AS n", True),
    # connection values: missing, integers beside floats, a NaN (texts: a column of texts)
    ("MATCH (a:N)-[e:L]->(b:N) WHERE a.f = true "
     "RETURN sum(e.w) AS s, avg(e.w) AS v, count(e.w) AS n", True),
    ("MATCH (a:N)-[e:L]->(b:N) WHERE b.x < 100 RETURN a.c AS c, sum(e.w) AS s, count(e.w) AS n",
     True),
    ("MATCH (a:N)-[e:L]->(b:N) WHERE a.id IN [10, 12] RETURN sum(e.w) AS s", True),
    ("MATCH (a:N)-[e:L]->(b:N) WHERE a.id IN [6, 8, 14] RETURN min(e.w) AS lo, max(e.w) AS hi",
     True),
    ("MATCH (a:N)-[e:L]->(b:N) WHERE a.id IN [5, 6, 7, 8] RETURN min(e.w) AS lo, max(e.w) AS hi",
     False),
    ("MATCH (a:N)-[e:L]->(b:N) WHERE a.id IN [9, 10, 11] RETURN max(e.w) AS hi", False),
])
@pytest.mark.parametrize("texts", [False, True])
def test_selective_conditions_at_any_position_equal_the_rows(query, chain, texts):
    # Whichever position's conditions leave few nodes, the walk from there (toward both ends,
    # meeting a walk from another such position) gives the rows' answer, as the forced walk
    # and the sweeps do; a text among the weights, a NaN under min or max: the rows decide.
    g = weighted_graph(texts)
    mavel_graph._cypher_strategies(1)
    want = answer(g, query)
    for mode in (0, 2, 3):
        mavel_graph._cypher_strategies(mode)
        got = answer(g, query)
        strategy = mavel_graph._cypher_strategies(0)
        assert got == want if isinstance(want, str) else rows_match(got, want), \
            (mode, query, got, want)
        if chain and not texts:
            assert "chain" in strategy, (mode, strategy)


def hub_graph():
    """60 nodes with x = i; a hub that 100 spokes, the first two nodes and every third node
    from 20 on point to, and connections i -> i % 7 + 10 beside it."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"i": range(60), "name": [f"n{i}" for i in range(60)],
                              "x": range(60)}), "N", "i", "name")
    g.add_nodes(pd.DataFrame({"i": [1000], "name": ["hub"]}), "H", "i", "name")
    g.add_nodes(pd.DataFrame({"i": range(2000, 2100), "name": ["s"] * 100}), "S", "i", "name")
    pairs = [(i, "N", 1000, "H") for i in [0, 1, *range(20, 60, 3)]]
    pairs += [(i, "S", 1000, "H") for i in range(2000, 2100)]
    pairs += [(i, "N", i % 7 + 10, "N") for i in range(60)]
    for st, tt in {(st, tt) for _, st, _, tt in pairs}:
        part = [(s, t) for s, a, t, b in pairs if (a, b) == (st, tt)]
        g.add_connections(pd.DataFrame({"s": [s for s, _ in part], "t": [t for _, t in part]}),
                          "L", st, "s", tt, "t")
    return g


@pytest.mark.parametrize("query", [
    "MATCH (a:N)-[:L]->(b)<-[:L]-(c:N) WHERE a.x < 2 AND c.x >= 20 AND c.x < 50 "
    "RETURN count(*) AS n",
    "MATCH (a:N)-[:L]->(b)<-[:L]-(c:N) WHERE a.x < 2 AND c.x >= 20 AND c.x < 50 "
    "RETURN b.name AS k, count(*) AS n, sum(c.x) AS s",
    "MATCH (a:N)-[:L]->(b)-[:L]-(c:N) WHERE a.x < 2 AND c.x >= 20 AND c.x < 50 "
    "RETURN count(*) AS n, max(c.x) AS hi",
])
def test_walks_meeting_at_a_hub_equal_the_rows(query):
    # The walk from the few first nodes reaches the hub, whose incoming list is long: the walk
    # from the last nodes takes that hop into the nodes already reached.
    g = hub_graph()
    mavel_graph._cypher_strategies(1)
    want = g.cypher(query)
    for mode in (0, 2, 3):
        mavel_graph._cypher_strategies(mode)
        got = g.cypher(query)
        assert "chain" in mavel_graph._cypher_strategies(0), (mode, query)
        assert rows_match(got, want), (mode, query, got, want)


def reworked_weights_graph(text):
    """weighted_graph's connections after some were deleted and others made in their slots:
    weights Null, absent, integers, a text or `text`, beside a second property."""
    g = weighted_graph()
    g.cypher("MATCH (a:N)-[e:L]->(b:N) WHERE a.id IN [0, 3, 6, 9, 12, 15, 30] DELETE e")
    g.cypher("MATCH (a:N), (b:N) WHERE a.id IN [0, 3] AND b.id IN [1, 2, 4] "
             "CREATE (a)-[:L {w: a.id + b.id}]->(b), (b)-[:L {w: 0.5, u: 1}]->(a)")
    g.cypher("MATCH (a:N), (b:N) WHERE a.id IN [6, 9, 12, 15] AND b.id IN [7, 30] "
             "CREATE (a)-[:L {w: CASE a.id WHEN 6 THEN null WHEN 12 THEN 3 "
             "WHEN 15 THEN $text END}]->(b), (a)-[:L {u: 2}]->(b)", params={"text": text})
    return g


@pytest.mark.parametrize("query", [
    # the near end of the hop is the last end (filtered, grouped, each direction), the first end
    "MATCH (a:N)-[e:L]->(b:N) WHERE b.x < 100 RETURN avg(e.w) AS v, sum(e.w) AS s",
    # without keys, conditions at either end: the values gathered into the first end, whose
    # failing nodes must drop out
    "MATCH (a:N)-[e:L]->(b:N) WHERE b.c = 'beta' RETURN avg(e.w) AS v, count(e.w) AS n",
    "MATCH (a:N)-[e:L]->(b:N) WHERE a.c = 'beta' AND b.x < 200 RETURN sum(e.w) AS s, "
    "avg(e.w) AS v",
    "MATCH (a:N)<-[e:L]-(b:N) WHERE a.x > 0 RETURN sum(e.w) AS s, count(*) AS n",
    "MATCH (a:N)-[e:L]->(b:N) RETURN a.c AS c, sum(e.w) AS s, count(e.w) AS n",
    "MATCH (a:N)<-[e:L]-(b:N) WHERE b.x > 0 RETURN a.c AS c, avg(e.w) AS v",
    "MATCH (a:N)-[e:L]-(b:N) WHERE b.z > 1.0 RETURN a.c AS c, sum(e.w) AS s, count(e.w) AS n",
    "MATCH (a:N)-[e:L]->(b:N) WHERE a.x > 100 RETURN b.c AS c, avg(e.w) AS v, count(e.w) AS n",
    "MATCH (a:N)-[e:L]->(b:N) WHERE b.x < 300 AND a.id > 20 RETURN count(e.w) AS n, "
    "min(e.w) AS lo",
    # a near end inside the chain, reached by several matches
    "MATCH (a:N)-[:L]->(b:N)-[e:L]->(c:N)-[:L]->(d:N) RETURN a.c AS c, sum(e.w) AS s, "
    "count(e.w) AS n",
    "MATCH (a:N)-[:L]-(b:N)-[e:L]->(c:N) WHERE a.x < 0 RETURN c.c AS c, avg(e.w) AS v",
    # values gathered into a node inside the chain, carried on from there: its failing
    # nodes must drop out
    "MATCH (a:N)-[e:L]->(b:N)-[:L]->(c:N) WHERE b.c = 'beta' RETURN c.c AS c, sum(e.w) AS s, "
    "count(e.w) AS n",
    # starts bound by rows, some of them twice
    "UNWIND [1, 2] AS i MATCH (a:N) WHERE a.x > i * 100 WITH a "
    "MATCH (a)-[e:L]->(b:N) RETURN b.c AS c, sum(e.w) AS s, count(e.w) AS n",
])
@pytest.mark.parametrize("texts", [False, True])
def test_connection_values_at_either_end_equal_the_rows(query, texts):
    # A connection value gathered from a hop whose near end is an end of the chain reads the
    # end's pass mask for its counts; inside the chain, or from starts bound by rows, the
    # counts themselves. Values missing, Null, integers beside floats, texts (the rows decide),
    # on connections in the slots of deleted ones.
    g = reworked_weights_graph("x" if texts else 7)
    mavel_graph._cypher_strategies(1)
    want = answer(g, query)
    for mode in (0, 2, 3):
        mavel_graph._cypher_strategies(mode)
        got = answer(g, query)
        strategy = mavel_graph._cypher_strategies(0)
        assert got == want if isinstance(want, str) else rows_match(got, want), \
            (mode, query, got, want)
        if not texts:
            assert "chain" in strategy, (mode, strategy)


@pytest.mark.parametrize("query, chain", [
    # arithmetic of a node's reads and constants: integers stay integers (integer division,
    # overflow past Int64), division by zero, Null and absent values, NaN, flags
    ("MATCH (a:N)-[:L]->(b:N) RETURN a.c AS c, sum(b.x * 2 - 1) AS s, avg(b.x / 7) AS v, "
     "min(b.x / 7) AS lo, max(-b.z - 1) AS hi", True),
    ("MATCH (a:N)-[:L]->(b:N) RETURN sum(b.x / 0) AS s, count(b.x / 0.0) AS n, "
     "max(b.x % 5) AS m", False),
    ("MATCH (a:N) RETURN sum(a.x / 0) AS s, count(a.z / 0) AS n, avg(a.y * a.z) AS v", True),
    ("MATCH (a:N)-[:L]->(b:N) RETURN sum(b.big * 4096) AS s, max(b.big + b.big) AS hi", True),
    ("MATCH (a:N)<-[:L]-(b:N) RETURN a.c AS c, sum(b.f + 1) AS s, count(b.f * b.x) AS n", True),
    # coalesce, CASE over compiled conditions, reads of the node's fields
    ("MATCH (a:N)-[:L]->(b:N) RETURN a.c AS c, avg(coalesce(b.x, b.z, 40)) AS v, "
     "min(coalesce(b.x, -1)) AS lo", True),
    ("MATCH (a:N) RETURN a.c AS c, avg(CASE WHEN a.f THEN a.z ELSE a.z / 2 END) AS v, "
     "sum(CASE WHEN a.x > 0 THEN a.x WHEN a.x IS NULL THEN 1000 END) AS s", True),
    ("MATCH (a:N)-[:L]->(b:N) RETURN sum(CASE WHEN b.c IN ['alpha', 'beta'] THEN -b.x "
     "ELSE b.id * 2 END) AS s, max(b.id + 0.5) AS hi", True),
    ("MATCH (a:N)-[:L]->(b:N) RETURN min(b.name) AS lo, max(b.c + b.id) AS hi", True),
    # texts joined (the evaluation checks their size): the rows decide
    ("MATCH (a:N)-[:L]->(b:N) RETURN max(b.c + b.name) AS hi", False),
    # a connection's value: arithmetic, coalesce, CASE, its type, texts among the weights
    ("MATCH (a:N)-[e:L]->(b:N) RETURN a.c AS c, sum(e.w * 2 - 1) AS s, avg(-e.w / 4) AS v, "
     "count(e.w / 0) AS n", True),
    ("MATCH (a:N)-[e:L]->(b:N) WHERE b.x < 100 RETURN sum(coalesce(e.w, 10) * 3) AS s, "
     "avg(coalesce(e.w, 0) / 2) AS v", True),
    ("MATCH (a:N)-[e:L]->(b:N) RETURN b.c AS c, sum(CASE WHEN e.w > 1 THEN e.w ELSE 0.5 END) "
     "AS s, min(e.type + 1) AS lo", True),
])
@pytest.mark.parametrize("texts", [False, True])
def test_computed_arguments_equal_the_rows(query, chain, texts):
    # An aggregate argument of arithmetic, coalesce or CASE over one element's properties is
    # computed per node or connection as a plain read is, with the evaluation's values.
    g = weighted_graph(texts)
    mavel_graph._cypher_strategies(1)
    want = answer(g, query)
    for mode in (0, 2, 3):
        mavel_graph._cypher_strategies(mode)
        got = answer(g, query)
        strategy = mavel_graph._cypher_strategies(0)
        assert got == want if isinstance(want, str) else rows_match(got, want), \
            (mode, query, got, want)
        if chain and not texts:
            assert "chain" in strategy, (mode, strategy)


def blocks_graph():
    """More nodes than a block of computed values holds: integers with gaps and near the
    Int64 limit, floats with NaN and gaps, flags, a property of integers and floats kept in
    cells (a text among them), one few nodes hold, deleted nodes whose slots were reused
    by nodes of another type and of the same, and connections."""
    n = 700
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({
        "i": range(n), "name": [f"n{i}" for i in range(n)],
        "c": [["alpha", "beta", "gamma"][i % 3] for i in range(n)],
        "x": pd.array([None if i % 7 == 0 else i * 5 - 900 for i in range(n)], dtype="Int64"),
        "big": [2**62 + i if i % 50 == 0 else i for i in range(n)],
        "z": [float("nan") if i % 97 == 0 else None if i % 11 == 0 else (i % 13) * 0.25
              for i in range(n)],
        "f": [i % 4 == 0 for i in range(n)],
    }), "N", "i", "name")
    g.cypher(f"MATCH (a:N) WHERE a.id IN {list(range(0, n, 3))} SET a.m = a.id")
    g.cypher(f"MATCH (a:N) WHERE a.id IN {list(range(1, n, 3))} SET a.m = a.id * 0.5")
    g.cypher("MATCH (a:N) WHERE a.id IN [301, 604] SET a.m = 'text'")
    g.cypher("MATCH (a:N) WHERE a.id IN [5, 260, 530] SET a.r = a.id - 2")
    pairs = [(i, (i * 7 + k) % n) for i in range(n) for k in range(i % 3)]
    g.add_connections(pd.DataFrame({"s": [s for s, _ in pairs], "t": [t for _, t in pairs]}),
                      "L", "N", "s", "N", "t")
    g.cypher(f"MATCH (a:N) WHERE a.id IN {list(range(2, n, 9))} DETACH DELETE a")
    g.add_nodes(pd.DataFrame({"i": range(900, 940), "name": [f"m{i}" for i in range(40)],
                              "x": [0.5 * i for i in range(40)], "m": range(40),
                              "t": ["t"] * 40}), "M", "i", "name")
    g.add_nodes(pd.DataFrame({"i": range(1000, 1030), "name": [f"r{i}" for i in range(30)],
                              "c": ["beta"] * 30, "z": [1.25] * 30}), "N", "i", "name")
    return g


@pytest.mark.parametrize("query", [
    "MATCH (a:N) RETURN a.c AS c, avg(coalesce(a.x, a.z, 40)) AS v, "
    "sum(coalesce(a.x, 1)) AS s, min(coalesce(a.x, -1)) AS lo, count(coalesce(a.r, a.z)) AS n",
    "MATCH (a:N) RETURN a.c AS c, avg(CASE WHEN a.f THEN a.z ELSE a.z / 2 END) AS v, "
    "sum(CASE WHEN a.x > 0 THEN a.x * 3 WHEN a.x IS NULL THEN 1000 ELSE -a.x END) AS s",
    # integers wrap past Int64, division by zero, values kept in cells, a sparse property,
    # a flag read as a number, a parameter
    "MATCH (a:N) RETURN sum(a.big * 4 + a.x) AS s, max(a.big + a.big) AS hi, "
    "count(a.x / 0) AS n, sum(a.m * 2) AS ms, avg(a.r - 1) AS r, sum(a.f + 1) AS f, "
    "sum(a.x * $k) AS p",
    # nodes of two types, each read through its own columns
    "MATCH (a) RETURN sum(coalesce(a.m, a.x) + 0.5) AS s, count(a.t * 1) AS t, "
    "avg(-a.x) AS v",
    # the nodes of a condition alone, scattered over the slots
    "MATCH (a:N) WHERE a.x > 2500 RETURN a.c AS c, sum(a.x - a.z) AS s, avg(-a.big) AS hi",
    "MATCH (a:N) WHERE a.z = 2.5 RETURN sum(a.x * 2) AS s, avg(coalesce(a.z, a.x)) AS v",
    # read at the far end of a hop, weighed by its matches
    "MATCH (a:N)-[:L]->(b:N) RETURN a.c AS c, avg(b.x / 3) AS v, "
    "sum(coalesce(b.m, b.z) * 2) AS s, min(b.x * 2) AS lo",
    "MATCH (a:N)-[:L]->(b:N) WHERE a.f RETURN b.c AS c, "
    "avg(CASE WHEN b.x < 0 THEN b.z WHEN b.f THEN b.x END) AS v",
    # without keys, counted and summed straight from the blocks: the texts among the values
    # (computed alone) counted, not summed
    "MATCH (a:N) RETURN count(coalesce(a.m, a.r)) AS n, sum(coalesce(a.m, a.x)) AS s, "
    "avg(coalesce(a.x, 40)) AS v",
    "MATCH (a) WHERE a.x > 0 RETURN count(coalesce(a.m, a.t)) AS n, "
    "avg(coalesce(a.m, a.z) * 2) AS v, sum(a.x - a.z) AS s",
    # min and max from the blocks' numbers: integers past 2^53, integers and floats mixed,
    # a text among them
    "MATCH (a:N) RETURN a.c AS c, max(a.z * 2) AS hi, min(a.m * 1) AS m, max(-a.x) AS x, "
    "max(a.big + 1) AS b",
    "MATCH (a:N) WHERE a.x > 0 RETURN max(a.x / 3) AS hi, max(a.x * 0.5) AS h, min(-a.x) AS lo",
])
def test_computed_arguments_over_many_blocks_equal_the_rows(query):
    # A computed argument read a block of nodes at a time gives each node the value the
    # evaluation gives it: gaps, NaN, integers staying integers and wrapping, values kept
    # outside typed columns, nodes skipped by conditions, deleted and reused slots.
    g = blocks_graph()
    mavel_graph._cypher_strategies(1)
    want = answer(g, query, {"k": 3})
    for mode in (0, 2, 3):
        mavel_graph._cypher_strategies(mode)
        got = answer(g, query, {"k": 3})
        strategy = mavel_graph._cypher_strategies(0)
        assert got == want if isinstance(want, str) else rows_match(got, want), \
            (mode, query, got, want)
        assert "chain" in strategy, (mode, strategy)


@pytest.mark.parametrize("query", [
    "MATCH (a:N)-[:L]-(b:N)-[:L]-(c:N) WHERE c.id IN [7, 49, 8] RETURN b AS k, count(*) AS n",
    "MATCH (a:N)<-[:L]-(b:N)-[:L]->(c:N) WHERE c.id IN [7, 49, 9] RETURN b.x AS k, count(*) AS n",
    "MATCH (a:N)-[:L]-(b:N)<-[:L]-(c:N) WHERE c.id IN [7, 10, 100] "
    "RETURN b.c AS k, count(*) AS n, sum(b.x) AS s",
    "MATCH (a:N)-[:L]->(b:N) WHERE b.c IN ['beta'] AND b.x > 400 RETURN b AS k, count(*) AS n",
])
def test_groups_ranked_from_a_walks_lists_equal_the_rows(query):
    # Walked from a selective last end, the groups are ranked by the first node before them
    # that reaches them (its outgoing list before its incoming one), ties by that list's
    # order: loops, parallel connections, both directions.
    g = weighted_graph()
    operator_matches_rows(g, query)
    mavel_graph._cypher_strategies(1)
    want = g.cypher(query)
    mavel_graph._cypher_strategies(2)
    assert g.cypher(query) == want
    assert "chain" in mavel_graph._cypher_strategies(0)


def totals_graph(text):
    """reworked_weights_graph's connections (reused slots, Null, absent, integers, a text or
    `text`) but the NaN, a few weights near Int64's top, between nodes that pass some
    conditions, and connections to and from the one node of another type."""
    g = reworked_weights_graph(text)
    g.cypher("MATCH ()-[e:L]->() WHERE e.w <> e.w DELETE e")
    g.cypher("MATCH (m:M), (b:N) WHERE b.id = 22 CREATE (m)-[:L {w: 1000}]->(b), "
             "(b)-[:L {w: 2000}]->(m)")
    g.cypher("MATCH (a:N), (b:N) WHERE a.id IN [20, 21] AND b.id IN [22, 40] "
             "CREATE (a)-[:L {w: $big, u: 3}]->(b), (b)-[:L {w: $big - 7, u: 0}]->(a)",
             params={"big": 2**63 - 1})
    return g


def totals_equal_rows(g, query, text):
    """The totals of `query` on `g` in the chain's modes against the rows' (rules off); with
    numbers only among the values (`text` 7), the chain must take it."""
    mavel_graph._cypher_strategies(1)
    want = answer(g, query)
    for mode in (0, 2, 3):
        mavel_graph._cypher_strategies(mode)
        got = answer(g, query)
        strategy = mavel_graph._cypher_strategies(0)
        assert got == want if isinstance(want, str) else rows_match(got, want), \
            (mode, query, got, want)
        if text == 7 and not isinstance(want, str):
            assert "chain" in strategy, (mode, strategy)


@pytest.mark.parametrize("query", [
    # conditions at the far end (the values' key position), at the near end, at both
    "MATCH (a:N)-[e:L]->(b:N) WHERE a.c = 'beta' RETURN sum(e.w) AS s, avg(e.w) AS v, "
    "count(e.w) AS n",
    "MATCH (a:N)-[e:L]->(b:N) WHERE b.c = 'gamma' RETURN avg(e.w) AS v, count(e.w) AS n",
    "MATCH (a:N)-[e:L]->(b:N) WHERE a.x > 0 AND b.z < 2.0 RETURN sum(e.w) AS s",
    "MATCH (a:N)<-[e:L]-(b:N) WHERE b.x < 300 RETURN avg(e.w) AS v",
    "MATCH (a:N)-[e:L]-(b:N) WHERE a.f = true RETURN sum(e.w) AS s, count(e.w) AS n",
    # ends of any type, or of a type that another node lacks
    "MATCH (a)-[e:L]->(b) RETURN sum(e.w) AS s, count(e.w) AS n",
    "MATCH (a:N)-[e:L]->(b) RETURN sum(e.w) AS s, count(e.w) AS n",
    "MATCH (a)<-[e:L]-(b:N) RETURN avg(e.w) AS v, count(e.w) AS n",
    # inner positions: both ends of the connection reached by several matches each
    "MATCH (a:N)-[:L]->(b:N)-[e:L]->(c:N)-[:L]->(d:N) RETURN sum(e.w) AS s, count(e.w) AS n",
    "MATCH (a:N)-[:L]-(b:N)-[e:L]-(c:N)-[:L]-(d:N) WHERE d.x > 100 AND e.w < 100 "
    "RETURN avg(e.w) AS v",
    # starts bound by rows, some of them twice: the far end's counts are the rows'
    "UNWIND [1, 2] AS i MATCH (a:N) WHERE a.x > i * 100 WITH a "
    "MATCH (a)-[e:L]->(b:N) RETURN sum(e.w) AS s, count(e.w) AS n",
    # beside counts of every match and node values (the values gathered at another position)
    "MATCH (a:N)-[e:L]->(b:N) WHERE b.x < 200 RETURN count(*) AS m, sum(e.w) AS s",
    "MATCH (a:N)-[e:L]->(b:N) WHERE a.x < 400 RETURN sum(b.x) AS x, avg(e.w) AS v, "
    "count(e.w) AS n",
    "MATCH (a:N)-[e:L]->(b:N)-[f:L]->(c:N) RETURN sum(e.w) AS s, sum(f.w) AS t",
    # computed values (past Int64 on connections outside the matches, or inside them)
    "MATCH (a:N)-[e:L]->(b:N) WHERE b.x < 100 RETURN sum(e.w * (e.u - 1)) AS s, "
    "avg(coalesce(e.w, e.u, 0) / 2) AS v, count(e.w / 0) AS n",
    "MATCH (a:N)-[e:L]->(b:N) WHERE a.id < 20 RETURN sum(e.w * 2) AS s",
    "MATCH (a:N)-[e:L]->(b:N) WHERE b.id > 40 RETURN sum(e.w * 2) AS s",
    "MATCH (a:N)-[e:L]->(b:N) WHERE a.id = 21 RETURN sum(e.w * 2) AS s",
    "MATCH (a:N)-[e:L]->(b:N) WHERE a.id >= 22 RETURN sum(e.w + 2) AS s, "
    "count(e.w + 'y') AS n",
    "MATCH (a:N)-[e:L]->(b:N) RETURN count(CASE WHEN e.w > 1 THEN e.u END) AS n, "
    "count(e.type) AS t",
    # counts of every match of one hop: each connection where both its ends pass
    "MATCH (a:N)-[:L]-(b:N) WHERE a.x < 300 RETURN count(*) AS n",
    "MATCH (a)-[:L]->(b:N) WHERE b.x > 100 RETURN count(*) AS n, avg(b.x) AS v",
    "MATCH (a:N)<-[e:L]-(b) WHERE e.w < 100 RETURN count(*) AS n, count(e.w) AS m",
    "MATCH (a:M)-[e:L]-(b) RETURN count(*) AS n, sum(e.w) AS s",
])
@pytest.mark.parametrize("text", [7, "x"])
def test_totals_of_connection_values_without_keys_equal_the_rows(query, text):
    # Without keys, a connection value's count, sum or average is totalled over the matching
    # connections, each weighed by the matches at both its ends; texts among the values and
    # arithmetic past Int64 give what the rows give.
    totals_equal_rows(totals_graph(text), query, text)


def test_totals_of_a_middle_connection_past_int64():
    # One node with two loops: h hops have 2^h matches, a connection in the middle stands for
    # 2^(h-1) of them without either side's count saturating. Run in a child: the rows would
    # make every match.
    script = """
import json, mavel_graph
g = mavel_graph.KnowledgeGraph()
g.cypher("CREATE (a:N)-[:E {w: 1}]->(a), (a)-[:E {w: 0.5}]->(a)")
out = []
for h in (62, 63, 64):
    q = "MATCH (a:N)" + "-[:E]->(:N)" * (h // 2) + "-[e:E]->(:N)" + "-[:E]->(:N)" * (h - h // 2 - 1)
    try:
        got = g.cypher(q + " RETURN sum(e.w) AS s, count(e.w) AS n")
    except Exception as err:
        got = str(err)
    out.append([got, g.cypher(q + " RETURN avg(e.w) AS v")])
print(json.dumps(out))
"""
    got = json.loads(run_python(script, timeout=600))
    assert got == [
        [[{"s": 1.5 * 2.0**61, "n": 2**62}], [{"v": 0.75}]],
        ["Cypher execution error: count(e.w) overflows Int64", [{"v": 0.75}]],
        ["Cypher execution error: count(e.w) overflows Int64", [{"v": 0.75}]],
    ]


def many_connections_graph(text):
    """Several blocks of a sweep's connections: 600 nodes of three categories with five
    connections each (parallel ones, loops), weights floats, integers, Null, missing or
    `text`; connections deleted and others made in their slots, one node of another type."""
    n = 600
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"i": range(n), "name": [f"n{i}" for i in range(n)],
                              "c": [["alpha", "beta", "gamma"][i * 7 % 3] for i in range(n)],
                              "x": range(n)}), "N", "i", "name")
    pairs = [(i, i if k == 4 and i % 9 == 0 else (i * 31 + k * k * 17) % n)
             for i in range(n) for k in range(5)]
    weights = [None if j % 11 == 0 else j if j % 5 == 0 else j * 0.125 for j in range(len(pairs))]
    g.add_connections(pd.DataFrame({"s": [s for s, _ in pairs], "t": [t for _, t in pairs],
                                    "w": pd.Series(weights, dtype=object)}),
                      "L", "N", "s", "N", "t", columns=["w"])
    g.cypher(f"MATCH (a:N)-[e:L]->(b:N) WHERE a.x IN {list(range(2, n, 13))} "
             f"OR b.x IN {list(range(5, n, 29))} DELETE e")
    g.cypher(f"MATCH (a:N), (b:N) WHERE a.x IN {list(range(3, n, 41))} "
             f"AND b.x IN {list(range(1, n, 53))} "
             "CREATE (a)-[:L {w: CASE WHEN a.x < 100 THEN $text ELSE a.x - b.x END}]->(b), "
             "(b)-[:L {u: 1}]->(a)", params={"text": text})
    g.add_nodes(pd.DataFrame({"i": [900], "name": ["m"], "c": ["beta"]}), "M", "i", "name")
    g.cypher("MATCH (m:M), (b:N) WHERE b.x < 40 "
             "CREATE (m)-[:L {w: 0.5}]->(b), (b)-[:L {w: 3}]->(m)")
    return g


@pytest.mark.parametrize("query", [
    # a condition on the far end, the near end, both; each direction and none
    "MATCH (a:N)-[e:L]->(b:N) WHERE b.c = 'beta' RETURN avg(e.w) AS v, sum(e.w) AS s, "
    "count(e.w) AS n",
    "MATCH (a:N)<-[e:L]-(b:N) WHERE a.c = 'gamma' RETURN sum(e.w) AS s, count(e.w) AS n",
    "MATCH (a:N)-[e:L]-(b:N) WHERE b.c = 'beta' AND a.x > 100 RETURN sum(e.w) AS s, "
    "avg(e.w) AS v",
    "MATCH (a)-[e:L]-(b) WHERE b.c = 'beta' RETURN sum(e.w) AS s, count(e.w) AS n",
    # nearly every node passing; ends of any type
    "MATCH (a:N)-[e:L]->(b:N) WHERE b.x >= 3 RETURN avg(e.w) AS v, count(e.w) AS n",
    "MATCH (a)-[e:L]->(b) WHERE a.x < 500 RETURN sum(e.w) AS s",
    # near ends inside the chain, counted by several matches; a computed value
    "MATCH (a:N)-[:L]->(b:N)-[e:L]->(c:N) WHERE c.c = 'alpha' RETURN sum(e.w) AS s, "
    "count(e.w) AS n",
    "MATCH (a:N)-[e:L]->(b:N) WHERE b.c = 'gamma' RETURN sum(e.w * 2) AS s, "
    "count(coalesce(e.w, e.u)) AS n",
])
@pytest.mark.parametrize("text", [7, "x"])
def test_totals_over_many_blocks_of_connections_equal_the_rows(query, text):
    # The connections of a sweep's block that have no match at an end are set aside before
    # the others are added, in slot order: every connection that has one is added once per
    # match and way, over many blocks and the slots of deleted connections.
    totals_equal_rows(many_connections_graph(text), query, text)

def ends_graph():
    """People and places in slots of deleted ones: connections to and from a node of another
    type, parallel ones, loops, places of countries Null, missing or of another kind, and
    people met by several places through the same list."""
    g = mavel_graph.KnowledgeGraph()
    countries = {0: "NO", 1: "SE", 2: 7, 4: "NO", 5: "SE"}  # (3: missing)
    g.cypher("UNWIND $xs AS i CREATE (:P {x: i})", params={"xs": list(range(12))})
    g.cypher("UNWIND $cs AS c CREATE (:C {x: c[0], country: c[1]})",
             params={"cs": [[i, countries.get(i)] for i in range(6)]})
    g.cypher("MATCH (p:P) WHERE p.x IN [1, 4] DETACH DELETE p")
    g.cypher("UNWIND [20, 21, 22] AS i CREATE (:P {x: i})")
    g.cypher("CREATE (:X {x: 0})")
    people = [x for x in range(12) if x not in (1, 4)] + [20, 21, 22]
    lives = [[p, c, p] for p in people for c in range(6) if (p * 7 + c) % 5 == 0 or p == 20]
    lives += [[p, c, "z"] for p in (2, 21) for c in (0, 1)]
    g.cypher("UNWIND $ls AS l MATCH (p:P), (c:C) WHERE p.x = l[0] AND c.x = l[1] "
             "CREATE (p)-[:L {y: l[2]}]->(c)", params={"ls": lives})
    g.cypher("MATCH (x:X), (c:C), (p:P) WHERE c.x < 3 AND p.x = 3 "
             "CREATE (x)-[:L {y: 1}]->(c), (c)-[:L]->(p), (x)-[:K]->(p)")
    knows = [[a, b] for a in people for b in people
             if b == (a * 3 + 1) % 23 or (a == b and a < 6)]
    knows += [k for k in knows if k[0] == 5]  # parallel ones
    g.cypher("UNWIND $ks AS k MATCH (a:P), (b:P) WHERE a.x = k[0] AND b.x = k[1] "
             "CREATE (a)-[:K]->(b)", params={"ks": knows})
    return g


@pytest.mark.parametrize("query", [
    # grouped beside the start end, walked from the places: the starts rank the groups
    "MATCH (p:P)-[:L]->(c:C) WHERE c.country IN ['NO', 'SE'] RETURN c.country AS k, "
    "count(*) AS n",
    "MATCH (p:P)-[:L]->(c:C) WHERE c.x < 3 RETURN c.x AS k, count(*) AS n",
    "MATCH (p)-[:L]->(c:C) WHERE c.country = 'NO' OR c.country = 7 RETURN c AS k, "
    "count(*) AS n",
    "MATCH (c:C)<-[:L]-(p:P) WHERE c.x > 3 RETURN c.country AS k, count(*) AS n",
    "MATCH (p:P)-[l:L]->(c:C) WHERE c.x < 2 AND l.y > 1 RETURN c.x AS k, count(*) AS n",
    "MATCH (p:P)-[:L]-(c:C) WHERE c.x = 0 RETURN c.country AS k, count(*) AS n, sum(c.x) AS s",
    "MATCH (p:P)-[:L]->(c:C) WHERE c.x < 3 RETURN count(*) AS n",
    "MATCH (f:P)-[:K]-(p:P) WHERE p.x = 3 OR p.x = 5 RETURN count(*) AS n, count(*) AS m",
    # the last end, undirected, through loops and parallel connections
    "MATCH (p:P)-[:K]-(f:P) WHERE p.x < 3 RETURN count(*) AS n",
    "MATCH (p:P)-[:K]-(f:P) WHERE p.x = 5 OR p.x = 0 RETURN p.x AS k, count(*) AS n",
    "MATCH (p:P)-[:K]->(f) WHERE p.x > 19 RETURN p AS k, count(*) AS n",
    "MATCH (p:P)<-[:K]-(f:P) WHERE p.x = 3 RETURN count(*) AS n",
    # two hops: either end counted, the key in the middle
    "MATCH (a:P)-[:K]->(b:P)-[:L]->(c:C) WHERE c.country = 'NO' RETURN b.x AS k, "
    "count(*) AS n, sum(b.x) AS s",
    "MATCH (a:P)-[:K]->(b:P)-[:L]->(c:C) WHERE b.x = 2 RETURN b AS k, count(*) AS n",
    "MATCH (a:P)-[:K]-(b:P)-[:L]->(c:C) WHERE b.x < 7 RETURN count(*) AS n, avg(b.x) AS v",
    # values of the counted end's connections (numbers, texts, Null, missing), with and
    # without keys
    "MATCH (p:P)-[l:L]->(c:C) WHERE c.country = 'NO' RETURN c.x AS k, avg(l.y) AS y, "
    "count(l.y) AS m, count(*) AS n ORDER BY n DESC, k",
    "MATCH (p:P)-[l:L]->(c:C) WHERE c.x > 2 RETURN c AS k, sum(l.y) AS s, count(l.y) AS m",
    "MATCH (p)-[l:L]-(c:C) WHERE c.x < 2 RETURN avg(l.y) AS y, count(l.y) AS m, "
    "sum(l.nothing) AS z",
    "MATCH (a:P)-[:K]->(b:P)-[l:L]->(c:C) WHERE a.x = 5 RETURN b AS k, sum(l.y) AS s, "
    "count(l.y) AS m",
    "MATCH (p:P)-[l:L]->(c:C) WHERE c.x = 4 RETURN c.x AS k, min(l.y) AS lo, sum(l.y) AS s",
])
def test_counted_ends_equal_the_rows(query):
    # A walk into an end that nothing but its neighbours' counts reads counts its connections
    # per node beside it; the groups beside the start end are ranked by the starts' order.
    g = ends_graph()
    mavel_graph._cypher_strategies(1)
    want = g.cypher(query)
    for mode in (0, 2, 3):
        mavel_graph._cypher_strategies(mode)
        got = g.cypher(query)
        assert "chain" in mavel_graph._cypher_strategies(0), (mode, query)
        assert rows_match(got, want), (mode, query, got, want)


def uneven_lists_graph():
    """Places with one or two people each, among people whose lists are long (each knows the
    next twelve): the store's average list is far from the places' own. Some people and
    places are deleted and their slots reused, a few loops, and a second type (X) whose nodes
    also live in places."""
    g = mavel_graph.KnowledgeGraph()
    g.cypher("UNWIND $xs AS i CREATE (:P {x: i})", params={"xs": list(range(300))})
    g.cypher("UNWIND $cs AS c CREATE (:C {x: c[0], country: c[1]})",
             params={"cs": [[i, ["NO", "SE", "DK"][i % 3]] for i in range(600)]})
    g.cypher("MATCH (a:P), (b:P) WHERE b.x > a.x AND b.x <= a.x + 12 CREATE (a)-[:K]->(b)")
    g.cypher(f"MATCH (p:P) WHERE p.x IN {list(range(0, 300, 50))} CREATE (p)-[:K]->(p)")
    g.cypher("MATCH (p:P), (c:C) WHERE c.x = p.x OR c.x = p.x + 300 "
             "CREATE (p)-[:L {y: c.x - p.x}]->(c)")
    g.cypher(f"MATCH (p:P) WHERE p.x IN {list(range(5, 300, 37))} DETACH DELETE p")
    g.cypher(f"MATCH (c:C) WHERE c.x IN {list(range(3, 600, 41))} DETACH DELETE c")
    g.cypher("UNWIND $xs AS i CREATE (:C {x: i, country: 'NO'})",
             params={"xs": list(range(600, 620))})
    g.cypher("UNWIND $xs AS i CREATE (:X {x: i})", params={"xs": list(range(31))})
    g.cypher("MATCH (x:X), (c:C) WHERE c.x = x.x * 19 CREATE (x)-[:L {y: 1}]->(c)")
    return g


@pytest.mark.parametrize("query", [
    # from a few places (or all of them), each direction and none
    "MATCH (c:C)<-[:L]-(p:P) WHERE c.country = 'NO' RETURN c.country AS k, count(*) AS n",
    "MATCH (p:P)-[:L]->(c:C) WHERE c.country IN ['NO', 'DK'] RETURN c.country AS k, "
    "count(*) AS n",
    "MATCH (c:C)-[:L]-(p) WHERE c.x < 200 RETURN c.country AS k, count(*) AS n",
    "MATCH (c:C)<-[l:L]-(p) WHERE c.x > 0 RETURN c.country AS k, count(*) AS n, avg(l.y) AS y",
    "MATCH (c:C)<-[:L]-(p:P) WHERE c.x = 7 RETURN c AS k, count(*) AS n",
    # from people, whose lists are long: in, out, none, through loops
    "MATCH (p:P)-[:K]-(f:P) WHERE p.x < 20 RETURN count(*) AS n",
    "MATCH (p:P)<-[:K]-(f:P) WHERE p.x > 250 RETURN p.x AS k, count(*) AS n",
    "MATCH (p:P)-[:K]->(f) WHERE p.x = 50 RETURN count(*) AS n",
    # two hops, and starts bound by the rows (one, or every person)
    "MATCH (a:P)-[:K]->(b:P)-[:L]->(c:C) WHERE c.country = 'SE' RETURN b.x AS k, "
    "count(*) AS n",
    "MATCH (p:P) WHERE p.x = 3 WITH p MATCH (p)-[:K]-(f:P) RETURN count(*) AS n",
    "MATCH (p:P) WITH p MATCH (p)-[:L]->(c:C) RETURN c.country AS k, count(*) AS n",
])
def test_walks_judged_by_their_starts_lists_equal_the_rows(query):
    # Whether the walk is taken is judged from a sample of its starts' own lists: whichever
    # way it goes, the answer and the groups' order are the rows'.
    g = uneven_lists_graph()
    mavel_graph._cypher_strategies(1)
    want = g.cypher(query)
    mavel_graph._cypher_strategies(0)
    got = g.cypher(query)
    assert "chain" in mavel_graph._cypher_strategies(0), query
    assert rows_match(got, want), (query, got, want)



def numbers_graph():
    """Hundreds of P nodes with typed columns to group by and aggregate: small integers with
    negatives, whole floats beside fractions, NaN, 0.0 and -0.0, integers spanning the Int64
    range, a property only some nodes hold; Q nodes with the same names connected to them
    (several connections to some); removed nodes whose slots were reused by nodes of both
    types."""
    n = 700
    f = [-0.0 if i % 41 == 0 else 0.0 if i % 43 == 0
         else 2.5 if i % 17 == 0 else None if i % 13 == 0 else float(i % 9 - 4) for i in range(n)]
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({
        "i": range(n), "name": [f"p{i}" for i in range(n)],
        "k": pd.array([None if i % 11 == 0 else (i * 7) % 23 - 11 for i in range(n)],
                      dtype="Int64"),
        "f": pd.Series(f, dtype=float),
        "w": [(i % 5) * 0.5 + (i % 3) for i in range(n)],
        "big": [-(2**63) if i == 10 else 2**63 - 1 if i == 20 else 2**53 + i % 3
                for i in range(n)],
        "t": [f"t{i % 4}" if i % 6 else None for i in range(n)],
    }), "P", "i", "name")
    g.cypher(f"MATCH (a:P) WHERE a.id IN {list(range(5, n, 37))} SET a.h = a.id - (a.id / 3) * 3")
    g.cypher(f"MATCH (a:P) WHERE a.id IN {list(range(0, n, 97))} SET a.f = $x",
             params={"x": float("nan")})
    g.add_nodes(pd.DataFrame({"i": range(1000, 1040), "name": [f"q{i}" for i in range(40)],
                              "k": [i % 3 for i in range(40)], "f": [0.5] * 40}),
                "Q", "i", "name")
    pairs = [(1000 + i % 40, i) for i in range(0, n, 2)]
    pairs += [(1000 + i % 7, i) for i in range(0, n, 5)]
    g.add_connections(pd.DataFrame({"s": [s for s, _ in pairs], "t": [t for _, t in pairs]}),
                      "R", "Q", "s", "P", "t")
    g.cypher(f"MATCH (a:P) WHERE a.id IN {list(range(3, n, 29))} DETACH DELETE a")
    g.add_nodes(pd.DataFrame({"i": range(2000, 2010), "name": [f"r{i}" for i in range(10)],
                              "k": [-3] * 10, "f": [1.0] * 10, "w": [2.0] * 10}),
                "P", "i", "name")
    g.add_nodes(pd.DataFrame({"i": range(3000, 3010), "name": [f"s{i}" for i in range(10)],
                              "k": [4.0] * 10}), "Q", "i", "name")
    return g


@pytest.mark.parametrize("query", [
    # grouped by a typed column of integers: first-met order, an ORDER BY, a condition
    "MATCH (a:P) RETURN a.k AS k, count(*) AS n, sum(a.w) AS s, min(a.w) AS lo, max(a.k) AS hi",
    "MATCH (a:P) WHERE a.k IS NOT NULL RETURN a.k AS k, count(*) AS n ORDER BY k",
    "MATCH (a:P) WHERE a.w > 1.0 RETURN a.k AS k, count(a.t) AS n, avg(a.w) AS v ORDER BY k DESC",
    # by floats (whole ones, fractions, NaN, 0.0 beside -0.0), by a property few nodes hold,
    # by integers past 2^53 and at the Int64 limits, by nodes of two types
    "MATCH (a:P) RETURN a.f AS k, count(*) AS n, sum(a.k) AS s",
    "MATCH (a:P) RETURN a.f AS k, count(*) AS n ORDER BY k",
    "MATCH (a:P) RETURN a.h AS k, count(*) AS n, max(a.w) AS m",
    "MATCH (a:P) RETURN a.big AS k, count(*) AS n ORDER BY k",
    "MATCH (a) RETURN a.k AS k, count(*) AS n, avg(a.f) AS v",
    # the key node's matches weighed by the connections beside it
    "MATCH (b:Q)-[:R]->(a:P) RETURN a.k AS k, count(*) AS n, sum(a.w) AS s, min(a.k) AS lo",
    "MATCH (b:Q)-[:R]->(a:P) WHERE b.k = 1 RETURN a.f AS k, count(b) AS n ORDER BY k",
    # without keys: typed columns beside a column of texts, NaN and -0.0 for min and max,
    # integers past 2^53
    "MATCH (a:P) RETURN max(a.w) AS hi, min(a.k) AS lo, count(a.t) AS n, avg(a.k) AS v, "
    "count(a.f) AS nf, sum(a.w) AS s",
    "MATCH (a:P) RETURN min(a.f) AS lo, max(a.f) AS hi",
    "MATCH (a:P) WHERE a.f > -5.0 RETURN min(a.f) AS lo, max(a.f) AS hi, sum(a.f) AS s",
    "MATCH (a:P) WHERE a.f > -5.0 AND a.f <> 0.0 RETURN min(a.f) AS lo, max(a.f) AS hi",
    "MATCH (a:P) RETURN max(a.big) AS hi, min(a.big) AS lo, sum(a.big) AS s",
    "MATCH (a:P)<-[:R]-(b:Q) RETURN count(a.k) AS n, sum(a.w) AS s, max(a.k) AS hi, "
    "avg(a.w) AS v",
])
def test_typed_keys_and_values_of_many_nodes_equal_the_rows(query):
    # Groups found by a typed key's value (through the memo of numbers met) and aggregates read
    # from typed columns at the key node give the rows' answer: the same groups, in the rows'
    # order, each showing the value the rows meet first (0.0 or -0.0), the same kinds, NaN and
    # wide integers as the rows treat them, nodes of another type and removed nodes skipped.
    g = numbers_graph()
    want = reference(g, query)
    for mode in (0, 2, 3):
        mavel_graph._cypher_strategies(mode)
        got = g.cypher(query)
        strategy = mavel_graph._cypher_strategies(0)
        # (min and max over NaN or -0.0 hand the query back to the rows)
        assert "chain" in strategy or "min(a.f)" in query, (mode, query, strategy)
        assert rows_match(got, want), (mode, query, got, want)
        # (exact keys: the sign of a zero shows)
        assert [repr(r.get("k")) for r in got] == [repr(r.get("k")) for r in want]


def test_min_max_of_many_texts_carried_over_a_hop_equal_the_rows():
    # The best text of each key node, carried over the connections: per key node, texts equal
    # in their first 8 bytes, or in their first 16 or more, differing only in length or in a
    # zero byte, empty ones, bytes past ASCII before and after the 16th; met in scrambled
    # order, many per key node, some nodes connected to two key nodes.
    families = [
        ["abcdefghijklmnop", "abcdefghijklmnoq", "abcdefghijklmno\u00ff", "abcdefghi",
         "abcdefgh\x00", "abcdefghijklmnop\x00", "abcdefghijklmnopz", "abcdefgh\u00e9"],
        ["same-prefix-of-20-by-x", "same-prefix-of-20-by-y", "same-prefix-of-20-b",
         "same-prefix-of-2", "same-prefix-of-20", "same-prefix-of-20\x00", "same-prefix-of-\u00ff"],
        ["", "a", "a\x00", "\u00e9", "\u00e9t\u00e9", "e\u0301", "\U0001f600", "zz", "\u00ff"],
    ]
    n = 300
    texts = [families[i % 3][(i // 3 * 5) % len(families[i % 3])] if i % 11 else None
             for i in range(n)]
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"i": range(n), "name": [f"p{i}" for i in range(n)],
                              "s": pd.Series(texts, dtype=object)}), "P", "i", "name")
    g.add_nodes(pd.DataFrame({"i": range(1000, 1006), "name": [f"c{i}" for i in range(6)],
                              "g": [i % 4 for i in range(6)]}), "C", "i", "name")
    pairs = [(i, 1000 + i % 3 + 3 * (i % 2)) for i in range(n)]
    pairs += [(i, 1000 + (i + 1) % 3) for i in range(0, n, 17)]
    g.add_connections(pd.DataFrame({"s": [s for s, _ in pairs], "t": [t for _, t in pairs]}),
                      "L", "P", "s", "C", "t")
    for query in ["MATCH (p:P)-[:L]->(c:C) RETURN c.g AS g, min(p.s) AS lo, max(p.s) AS hi",
                  "MATCH (p:P)-[:L]->(c:C) RETURN c AS c, max(p.s) AS hi, min(p.s) AS lo",
                  "MATCH (c:C)<-[:L]-(p:P) WHERE p.s <> '' RETURN min(p.s) AS lo"]:
        want = reference(g, query)
        for mode in (0, 2, 3):
            mavel_graph._cypher_strategies(mode)
            got = g.cypher(query)
            assert "chain" in mavel_graph._cypher_strategies(0), (mode, query)
            assert got == want, (mode, query, got, want)
