"""Patterns run once per input row on nodes the rows share (comma patterns, consecutive MATCH
and OPTIONAL MATCH, patterns after WITH and UNWIND, EXISTS): on graphs with hubs the rows are
answered from a table of the pattern's matches once their walks cost more than one run of the
pattern. Each query runs with every rule off and with the rules on; rows, their order and
errors must agree."""

import random

import pandas as pd
import pytest

import mavel_graph

from test_cypher_engine_diff import run, same_rows


def hub_graph(rng, long_types=False):
    """Types A and B with deleted nodes whose slots were reused, two or three B hubs with
    hundreds of incoming connections (many parallel), self-loops and connection weights.
    With `long_types`, 150 to 300 nodes a type: long enough that a pattern's first node is
    narrowed by its conditions a block at a time."""
    g = mavel_graph.KnowledgeGraph()
    n = rng.randint(150, 300) if long_types else rng.randint(20, 40)
    for t in ["A", "B"]:
        ids = list(range(n))
        g.add_nodes(pd.DataFrame({
            "id": ids, "name": [f"{t}{i}" for i in ids],
            "v": [rng.choice([0, 1, 2, 3, None]) for _ in ids],
        }), t, "id", "name")
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(0, n, 4))} DETACH DELETE n")
    extra = list(range(100, 100 + rng.randint(2, 6)))
    g.add_nodes(pd.DataFrame({"id": extra, "name": [f"A{i}" for i in extra],
                              "v": [rng.choice([1, 2]) for _ in extra]}), "A", "id", "name")
    live_a = [r["id"] for r in g.cypher("MATCH (n:A) RETURN n.id AS id")]
    hubs = rng.sample(range(n), rng.randint(2, 3))
    for rel in ["R", "S"]:
        pairs = []
        for h in hubs:
            pairs += [(rng.choice(live_a), h) for _ in range(rng.randint(150, 400))]
        pairs += [(rng.choice(live_a), rng.randrange(n)) for _ in range(2 * n)]
        df = pd.DataFrame({"s": [p[0] for p in pairs], "t": [p[1] for p in pairs],
                           "w": [rng.choice([0.5, 1.0, 2.5, None]) for _ in pairs]})
        g.add_connections(df, rel, "A", "s", "B", "t", columns=["w"])
        loops = rng.sample(live_a, 3)
        g.add_connections(pd.DataFrame({"s": loops, "t": loops}), rel, "A", "s", "A", "t")
        # A to A, so chains of two shared nodes exist.
        aa = [(rng.choice(live_a), rng.choice(live_a)) for _ in range(n)]
        g.add_connections(pd.DataFrame({"s": [p[0] for p in aa], "t": [p[1] for p in aa]}),
                          rel, "A", "s", "A", "t")
    return g


FIRST = [
    "MATCH (a:A)-[:R]->(b:B)",
    "MATCH (a:A)-[:R]->(b)",
    "MATCH (a:A)-[r0:S]->(b:B) WHERE a.v > 0",
    "MATCH (a:A)-[:R]->(b) WITH a, b",
    "MATCH (a:A)-[:R]->(b:B) WITH a, b ORDER BY b.id DESC, a.id",
    "MATCH (a:A) UNWIND [1, 2] AS k MATCH (a)-[:R]->(b)",
    "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b:B) WHERE b.v = 1",
]
# The joined pattern on b (and a), with its own conditions or ones reading the input row.
JOINED = [
    ", (c)-[:R]->(b)",
    ", (c:A)-[:S]->(b) WHERE c.v > 1",
    " MATCH (c:A)-[:R]->(b)",
    " MATCH (c:A)-[r:S]->(b) WHERE r.w > 0.6",
    " MATCH (c:A)-[:R]->(b) WHERE c.v < a.v",
    " MATCH (c)-[:S]->(b) WHERE c.v = 2 AND c.id <> a.id",
    " MATCH (c)-[:R]->(c)-[:S]->(b)",
    " MATCH (a)-[:S]->(c)-[:R]->(b)",
    " MATCH (b)<-[:S]-(c)<-[:R]-(a)",
    " MATCH (c)-[:R]-(b)",
    " MATCH (a:A)-[:R]->(b:B)<-[:S]-(c:A)",
    " OPTIONAL MATCH (a)-[:R]->(b)<-[:S]-(c:A) WHERE c.v = 1",
    " OPTIONAL MATCH (c:A)-[:S]->(b) WHERE c.v = 3",
    " OPTIONAL MATCH (a)-[:S]->(c)-[:S]->(b)",
    # sharing no name with the rows (one conditions reading them)
    " MATCH (c:A)-[:S]->(d:B)",
    ", (c:A)-[:R]->(d) WHERE c.v > 1",
    " MATCH (c:B) WHERE c.v = 2",
    " MATCH (c:A)-[:S]->(d:B) WHERE c.v < a.v",
    " WHERE EXISTS((:A {v: 3})-[:S]->(b))",
    " WHERE NOT EXISTS((c:A)-[:S]->(b) WHERE c.v = 0)",
]
RETURNS = [
    " RETURN count(*) AS n",
    " RETURN a.id AS a, b.id AS b",
    " RETURN a.id AS a, b.id AS b, c.id AS c",
    " RETURN a.id AS a, c.id AS c LIMIT 7",
    " RETURN b.id AS b, count(c) AS n",
]


def random_query(rng):
    joined = rng.choice(JOINED)
    ret = rng.choice(RETURNS)
    if "EXISTS" in joined and "c." in ret:
        ret = " RETURN a.id AS a, b.id AS b"
    return rng.choice(FIRST) + joined + ret


def differences(seed, graphs, queries, long_types=False):
    rng = random.Random(seed)
    found, joined = [], 0
    for _ in range(graphs):
        g = hub_graph(rng, long_types)
        for _ in range(queries):
            q = random_query(rng)
            ref = run(g, q, True)
            mavel_graph._cypher_plan()
            got = run(g, q, False)
            joined += "hash-join" in mavel_graph._cypher_plan().split(",")
            if ref[0] != got[0] or (ref[0] == "error" and ref != got) or \
                    (ref[0] == "rows" and not same_rows(ref[1], got[1])):
                found.append((q, ref, got))
    return found, joined


@pytest.mark.parametrize("seed", range(6))
def test_rules_on_and_off_agree_on_shared_nodes(seed):
    found, joined = differences(seed, graphs=3, queries=40)
    assert not found, found[:2]
    # The comparison must cover the table, not only the walks.
    assert joined > 25


@pytest.mark.parametrize("seed", range(3))
def test_rules_on_and_off_agree_on_long_types(seed):
    # Narrowed runs hand their starts to the walk a few at a time, and tables are made after
    # few rows where the rows to come are known or estimated.
    found, joined = differences(100 + seed, graphs=2, queries=30, long_types=True)
    assert not found, found[:2]
    assert joined > 10


@pytest.mark.parametrize("query, joins", [
    ("MATCH (a:A)-[:R]->(b:B), (c:A)-[:R]->(b) RETURN count(*) AS n", True),
    ("MATCH (a:A)-[:R]->(b:B) MATCH (c:A)-[:S]->(b) WHERE c.v > 0 RETURN a.id, c.id", True),
    # conditions reading the input row, and a variable-length hop, stay per row
    ("MATCH (a:A)-[:R]->(b:B) MATCH (c:A)-[:S]->(b) WHERE c.v > a.v RETURN a.id, c.id", False),
    ("MATCH (a:A)-[:R]->(b:B) MATCH (c:A)-[:S*1..2]->(b) RETURN count(*) AS n", False),
    # rows that share no node with the pattern: one run from the second row on
    ("UNWIND [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] AS k MATCH (c:A)-[:S]->(d:B) RETURN k AS k, c.id AS c, d.id AS d", True),
])
def test_plan_reports_the_table(query, joins):
    g = hub_graph(random.Random(3))
    ref = run(g, query, True)
    mavel_graph._cypher_plan()
    got = run(g, query, False)
    assert ("hash-join" in mavel_graph._cypher_plan().split(",")) == joins
    assert ref[0] == "rows" and same_rows(ref[1], got[1])


@pytest.mark.parametrize("query, counted, joins", [
    # counted from the table's sizes per key, or walked per row
    ("MATCH (a:A)-[:R]->(b:B), (c:A)-[:R]->(b) RETURN count(*) AS n", True, True),
    ("MATCH (a:A)-[:R]->(b:B), (c:A)-[r:S]->(b) WHERE c.v > 0 AND a.v < 3 "
     "RETURN count(c) AS n, count(r) AS m, count(*) AS k", True, True),
    ("MATCH (a:A)-[:R]->(b:B), (c:A)-[:S]->(b) WHERE c.v > a.v RETURN count(*) AS n",
     True, False),
    ("MATCH (a:A)-[:R]->(b:B), (c:A)-[:S]->(b), (c)-[:R]->(d) RETURN count(*) AS n", True, True),
    ("UNWIND [1, 2, 2] AS k MATCH (a:A)-[:R]->(b:B), (c:A)-[:S]->(b) WHERE a.v = k "
     "RETURN count(*) AS n", True, True),
    ("MATCH (a:A)-[:R]->(b:B), (c:A)-[:S]->(b) WITH count(*) AS n WHERE n > 0 RETURN n",
     True, True),
    # a condition left on the complete rows, one that fails, a path, a name bound to null
    ("MATCH p = (a:A)-[:R]->(b:B), (c:A)-[:S]->(b) WHERE length(p) = 1 AND c.id <> a.id "
     "RETURN count(*) AS n", True, True),
    ("MATCH (a:A)-[:R]->(b:B), (c:A)-[:S]->(b) WHERE [1, 2][c.name] = 1 RETURN count(*) AS n",
     True, False),
    ("OPTIONAL MATCH (x:Nope) MATCH (a:A)-[:R]->(b:B), (x)-[:S]->(b) RETURN count(*) AS n",
     True, False),
    # counts that are not the number of rows: the rows are made
    ("MATCH (a:A)-[:R]->(b:B), (c:A)-[:S]->(b) RETURN count(DISTINCT c) AS n", False, True),
    ("UNWIND [1] AS k MATCH (a:A)-[:R]->(b:B), (c:A)-[:S]->(b) RETURN count(k) AS n",
     False, True),
])
def test_joins_that_only_count(query, counted, joins):
    g = hub_graph(random.Random(5))
    ref = run(g, query, True)
    mavel_graph._cypher_plan()
    got = run(g, query, False)
    plan = mavel_graph._cypher_plan().split(",")
    assert ("counted-join" in plan, "hash-join" in plan) == (counted, joins)
    assert ref[0] == got[0] and (ref == got if ref[0] == "error" else same_rows(ref[1], got[1]))


def wide_graph():
    """300 A nodes (a type long enough to be narrowed in blocks) with `v` of gaps, some removed
    and their slots taken again, each with one R and one S connection to one of six B."""
    g = mavel_graph.KnowledgeGraph()
    n = 300
    g.add_nodes(pd.DataFrame({"id": range(n),
                              "v": pd.array([None if i % 7 == 0 else i % 4 for i in range(n)],
                                            dtype="Int64")}), "A", "id")
    g.add_nodes(pd.DataFrame({"id": range(1000, 1006)}), "B", "id")
    for rel, step in (("R", 1), ("S", 7)):
        targets = [1000 + i * step % 6 for i in range(n)]
        g.add_connections(pd.DataFrame({"s": range(n), "t": targets}), rel, "A", "s", "B", "t")
    g.cypher(f"MATCH (a:A) WHERE a.id IN {list(range(5, n, 40))} DETACH DELETE a")
    g.cypher("UNWIND [500, 501, 502] AS i MATCH (b:B) WHERE b.id = i + 500 "
             "CREATE (a:A {id: i, v: 3})-[:S]->(b)")
    return g


@pytest.mark.parametrize("query", [
    "MATCH (a:A)-[:R]->(b:B), (c:A)-[:S]->(b) WHERE c.v > 1 RETURN a.id, c.id",
    "MATCH (a:A)-[:R]->(b:B) MATCH (c:A)-[:S]->(b) WHERE c.v = 3 OR c.id < 2 RETURN count(*)",
    "MATCH (a:A)-[:R]->(b:B), (c:A)-[:S]->(b) WHERE c.v IS NULL RETURN count(*) AS n",
])
def test_table_of_a_narrowed_pattern(query):
    # The table's run narrows the first node's candidates by its conditions a block at a
    # time, and walks on from the passing ones.
    g = wide_graph()
    ref = run(g, query, True)
    mavel_graph._cypher_plan()
    got = run(g, query, False)
    assert "hash-join" in mavel_graph._cypher_plan().split(",")
    assert ref[0] == "rows" and same_rows(ref[1], got[1])


@pytest.mark.parametrize("query", [
    "MATCH (b:B) MATCH (a:A) WHERE a.v = 3 RETURN count(*) AS n",
    # a condition reading only the input row, tested on each row before its count
    "MATCH (b:B) MATCH (a:A) WHERE a.v < 2 AND b.id < 1003 RETURN count(*) AS n",
    "MATCH (b:B) MATCH (a:A) WHERE a.v > 1 RETURN b.id, a.id",
])
def test_narrowed_pattern_sharing_no_name(query):
    # The first row counts or runs the narrowed pattern; the later rows take the same answer.
    g = wide_graph()
    ref = run(g, query, True)
    got = run(g, query, False)
    assert ref[0] == "rows" and same_rows(ref[1], got[1])


STORE = ("MATCH (x)-[r]->(y) RETURN id(x) AS x, type(r) AS t, r.w AS w, id(y) AS y, "
         "y.v AS v, y.seen AS seen")


@pytest.mark.parametrize("query, joins", [
    # the MATCH clauses answer all their rows before the write: the table serves them
    ("MATCH (a:A)-[:R]->(b:B) MATCH (c:A)-[:S]->(b) CREATE (c)-[:S {w: 9.5}]->(b) "
     "RETURN count(*) AS n", True),
    ("MATCH (a:A)-[:R]->(b:B), (c:A)-[:S]->(b) WHERE c.v > 0 SET b.seen = a.id + c.id", True),
    # an EXISTS runner may be asked again after a write of the same query: per row
    ("MATCH (a:A)-[:R]->(b:B) WHERE EXISTS((:A {v: 3})-[:S]->(b)) CREATE (a)-[:S]->(b)", False),
])
def test_writing_query_agrees_with_the_reference(query, joins):
    before, after = hub_graph(random.Random(4)), hub_graph(random.Random(4))
    ref = run(before, query, True)
    mavel_graph._cypher_plan()
    got = run(after, query, False)
    assert ("hash-join" in mavel_graph._cypher_plan().split(",")) == joins
    assert ref == got
    assert same_rows(before.cypher(STORE), after.cypher(STORE))


NO_SHARED = [
    # (query, answered from a table)
    ("MATCH (a:A) WHERE a.v = 1 MATCH (c:A)-[:S]->(d:B) RETURN a.id, c.id, d.id", True),
    ("MATCH (a:A) WHERE a.v = 1 MATCH (c:A)-[r:S]->(d:B) WHERE r.w > 0.6 RETURN count(*) AS n",
     True),
    ("MATCH (a:A), (c:A)-[:R]->(d:B) WHERE a.v = 2 AND c.v > 1 RETURN a.id, c.id, d.id", True),
    ("MATCH (a:A), (c:A)-[:R]->(d:B) WHERE a.v = 2 AND c.v > 1 RETURN count(*) AS n", True),
    ("MATCH (a:A) WITH a ORDER BY a.id DESC LIMIT 9 MATCH (c:B)<-[:R]-(d:A) WHERE d.v = 0 "
     "RETURN a.id, c.id, d.id LIMIT 40", True),
    ("MATCH (a:A) WHERE a.v = 3 MATCH (c:A)-[:R]->(d:B) RETURN a.v, count(*) AS n", True),
    ("MATCH (a:A) WHERE a.v = 3 MATCH (c:B) WHERE c.v > 1 RETURN count(*) AS n", True),
    # names bound to null by the rows, which then have no match
    ("MATCH (a:A) OPTIONAL MATCH (a)-[:S]->(b:B) WHERE b.v = 0 MATCH (c:A)-[:R]->(d:B) "
     "RETURN a.id, b.id, c.id, d.id", True),
    # a condition reading the row stays per row; a failing one fails on the same row
    ("MATCH (a:A) MATCH (c:A)-[:S]->(d:B) WHERE c.v < a.v RETURN a.id, c.id", False),
    ("MATCH (a:A) MATCH (c:A)-[:S]->(d:B) WHERE [1, 2][c.name] = 1 RETURN count(*) AS n", False),
    # only one row: the pattern is walked for it alone
    ("MATCH (c:A)-[:S]->(d:B) RETURN c.id, d.id", False),
]


@pytest.mark.parametrize("query, joins", NO_SHARED)
def test_pattern_sharing_no_name_with_the_rows(query, joins):
    # The graph holds deleted nodes whose slots were reused and nulls.
    g = hub_graph(random.Random(8))
    ref = run(g, query, True)
    mavel_graph._cypher_plan()
    got = run(g, query, False)
    assert ("hash-join" in mavel_graph._cypher_plan().split(",")) == joins
    assert ref[0] == got[0]
    # in the same order: the rows as they came, each row's matches in match order
    assert ref == got if ref[0] == "error" else same_rows(ref[1], got[1])


@pytest.fixture(scope="module")
def city_graph():
    """P nodes with K connections among them (self-loops, some twice) and L connections to C
    nodes: one C hub with about 100 residents, cities of a few, and P nodes living in one city by
    two parallel connections or in two cities. Some P nodes were deleted and their slots
    taken again."""
    rng = random.Random(11)
    g = mavel_graph.KnowledgeGraph()
    n = 400
    g.add_nodes(pd.DataFrame({"id": range(n), "v": [i % 5 for i in range(n)]}), "P", "id")
    g.add_nodes(pd.DataFrame({"id": range(1000, 1030)}), "C", "id")
    g.cypher(f"MATCH (p:P) WHERE p.id IN {list(range(3, n, 17))} DETACH DELETE p")
    g.add_nodes(pd.DataFrame({"id": range(500, 508), "v": [1] * 8}), "P", "id")
    live = [r["id"] for r in g.cypher("MATCH (p:P) RETURN p.id AS id")]
    lives = [(p, 1000 if i % 4 == 0 else 1001 + i % 29) for i, p in enumerate(live)]
    lives += [(p, 1001 + (c + 3) % 29) for p, c in lives[5::13]]  # a second city
    rng.shuffle(lives)
    g.add_connections(pd.DataFrame({"s": [s for s, _ in lives], "t": [t for _, t in lives]}),
                      "L", "P", "s", "C", "t")
    knows = [(p, rng.choice(live)) for p in live for _ in range(rng.randint(2, 6))]
    knows += [(p, p) for p in live[::11]]
    g.add_connections(pd.DataFrame({"s": [s for s, _ in knows], "t": [t for _, t in knows]}),
                      "K", "P", "s", "P", "t")
    # parallel connections: a second L to the same city, a second K to the same node
    for rel, end, pairs in (("L", "C", lives[::7]), ("K", "P", knows[::9])):
        g.cypher(f"UNWIND {[list(p) for p in pairs]} AS e MATCH (s:P), (t:{end}) "
                 f"WHERE s.id = e[0] AND t.id = e[1] CREATE (s)-[:{rel}]->(t)")
    return g


FIRST_ROWS = "MATCH (p:P)-[:L]->(c:C) WHERE p.v < 4"


@pytest.mark.parametrize("query", [
    # the rows bind both ends of the pattern: its last hop closes on the row's city
    " MATCH (p)-[:K]->(f:P)-[:L]->(c) RETURN count(*) AS n",
    " MATCH (p)-[k:K]->(f:P)-[l:L]->(c) RETURN p.id, id(k), f.id, id(l), c.id",
    " MATCH (p)-[:K]->(f)-[:L]->(c) WHERE f.v <> p.v RETURN p.id, f.id, c.id",
    " MATCH (p)-[:K]-(f:P)-[:L]-(c) RETURN p.id, f.id, c.id",
    " MATCH (c)<-[:L]-(f:P)<-[:K]-(p) RETURN c.id, f.id, p.id",
    " MATCH (p)-[:K]->(f)-[:K]->(g)-[:L]->(c) WHERE g.v > p.v RETURN p.id, f.id, g.id",
    " MATCH (p)-[:K]->(f:P)-[:L]->(c) RETURN c.id, count(f) AS n",
    " OPTIONAL MATCH (p)-[:K]->(f:P)-[:L]->(c) WHERE f.v = 2 RETURN p.id, f.id, c.id",
    # the same node at both ends, through self-loops too
    " MATCH (p)-[:K]->(f)-[:K]->(p) RETURN p.id, f.id",
    " MATCH (p)-[:K]->(f)-[:K]-(p) WHERE f.v >= p.v RETURN p.id, f.id",
    " MATCH (p)-[:K]->(f)-[:K]->(p) RETURN count(*) AS n",
    # a cycle closing on a node of the pattern's own
    " MATCH (p)-[:K]->(f)-[:K]->(g)-[:K]->(f) RETURN p.id, f.id, g.id",
])
def test_pattern_bound_at_both_ends(city_graph, query):
    ref = run(city_graph, FIRST_ROWS + query, True)
    got = run(city_graph, FIRST_ROWS + query, False)
    assert ref[0] == "rows" and len(ref[1]) > 0 and same_rows(ref[1], got[1])
