"""Read queries through KnowledgeGraph.cypher: each clause, the pipeline's row rules, MATCH
joins, OPTIONAL MATCH, shortestPath, WHERE with and without indexes, projection and
aggregation, UNION, parameters, result shapes (dicts and DataFrames) and error texts."""

import datetime

import pandas as pd
import pytest

import mavel_graph
from row_compare import rows_match
from child_python import run_in_small_stack


def build():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame(
            {
                "pid": [1, 2, 3, 4, 5],
                "name": ["Ann", "Bob", "Cid", "Dee", "Ann"],
                "age": [40, 25, 33, 25, None],
                "city": ["Oslo", "Rome", "Oslo", None, "Rome"],
                "tags": ["[1, 2]", "[a, b]", None, None, None],
            }
        ),
        "Person",
        "pid",
        "name",
    )
    g.add_nodes(pd.DataFrame({"cid": [10, 11, 12], "name": ["Oslo", "Rome", "Bergen"]}), "City", "cid", "name")
    g.add_nodes(pd.DataFrame({"car": [20, 21, 22], "name": ["Volvo", "Fiat", "Saab"]}), "Car", "car", "name")
    g.add_connections(
        pd.DataFrame({"s": [1, 1, 2, 3, 4], "t": [2, 3, 3, 4, 1], "since": [2000, 2010, 2005, 2001, 1999]}),
        "KNOWS", "Person", "s", "Person", "t", columns=["since"],
    )
    g.add_connections(pd.DataFrame({"s": [1, 2, 3], "t": [10, 11, 10]}), "LIVES_IN", "Person", "s", "City", "t")
    g.add_connections(pd.DataFrame({"s": [1, 1, 2], "t": [20, 21, 22]}), "OWNS", "Person", "s", "Car", "t")
    g.add_connections(pd.DataFrame({"s": [3], "t": [12]}), "OWNS", "Person", "s", "City", "t")
    return g


@pytest.fixture(scope="module")
def g():
    return build()


def col(rows, key):
    return [r[key] for r in rows]


# --- the pipeline ------------------------------------------------------------------------

@pytest.mark.parametrize(
    "query, expected",
    [
        ("RETURN 1", [{"1": 1}]),
        ("RETURN 1 AS a, 'x' AS b", [{"a": 1, "b": "x"}]),
        ("UNWIND [1, 2, 3] AS x RETURN x", [{"x": 1}, {"x": 2}, {"x": 3}]),
        ("UNWIND [] AS x RETURN x", []),
        ("UNWIND null AS x RETURN x", [{"x": None}]),
        ("UNWIND 'abc' AS x RETURN x", [{"x": "abc"}]),
        ("UNWIND ['a, b', 'c'] AS x RETURN x", [{"x": "a, b"}, {"x": "c"}]),
        # zero rows stay zero rows: later clauses run zero times
        ("MATCH (n:Missing) UNWIND [1, 2] AS x RETURN x", []),
        ("MATCH (n:Missing) WITH 1 AS one RETURN one", []),
        ("MATCH (n:Missing) MATCH (m:City) RETURN m.name", []),
        ("MATCH (n:Missing) RETURN count(*) AS c", [{"c": 0}]),
        ("MATCH (n:Missing) RETURN n.name, count(*)", []),
        ("OPTIONAL MATCH (n:Missing) RETURN n", [{"n": None}]),
        ("WITH 2 AS x WHERE x > 1 RETURN x", [{"x": 2}]),
        ("WITH 2 AS x WHERE x > 5 RETURN x", []),
    ],
)
def test_pipeline_rows(g, query, expected):
    assert g.cypher(query) == expected


def test_match_joins_comma_patterns(g):
    assert g.cypher("MATCH (a:Person), (b:City) RETURN count(*) AS c") == [{"c": 15}]
    assert g.cypher("MATCH (a:Missing), (b:City) RETURN count(*) AS c") == [{"c": 0}]
    rows = g.cypher(
        "MATCH (a:Person)-[:KNOWS]->(b), (a)-[:LIVES_IN]->(c) RETURN a.name AS a, b.name AS b, c.name AS c "
        "ORDER BY b"
    )
    assert rows == [
        {"a": "Ann", "b": "Bob", "c": "Oslo"},
        {"a": "Ann", "b": "Cid", "c": "Oslo"},
        {"a": "Bob", "b": "Cid", "c": "Rome"},
        {"a": "Cid", "b": "Dee", "c": "Oslo"},
    ]
    assert g.cypher("MATCH (a:Person {name: 'Nobody'}) MATCH (a)-[:KNOWS]->(b) RETURN count(*) AS c") == [
        {"c": 0}
    ]


def test_counted_matches(g):
    # MATCH [WHERE] followed by count(*) alone is counted without making rows; the answers
    # equal those of the row-making path.
    for q in [
        "MATCH (a:Person)-[:KNOWS]->(b) TAIL",
        "MATCH (a:Person)-[:KNOWS]->(b) WHERE b.age > 30 TAIL",
        "MATCH (a:Person {name: 'Ann'}) MATCH (a)-[:KNOWS]->(b) WHERE b.age > 30 TAIL",
        "MATCH p = (a:Person)-[:KNOWS*1..2]->(b) WHERE length(p) = 2 TAIL",
        "MATCH (a:Missing) TAIL",
        "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) TAIL",
        "MATCH (a:Person)-[:KNOWS]-(b:Person)-[:KNOWS]-(c) WHERE a.age > 30 AND c.name <> 'Ann' "
        "AND b.age >= 25 TAIL",
        "MATCH (a)-[:OWNS]->(b)<-[:OWNS]-(c) WHERE toUpper(b.name) STARTS WITH 'S' TAIL",
        "MATCH (a)-[r:KNOWS]->(b)-[:LIVES_IN]->(c) WHERE r.since > 2001 TAIL",
        "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(a) TAIL",
    ]:
        counted = g.cypher(q.replace("TAIL", "RETURN count(*) AS n"))
        listed = g.cypher(q.replace("TAIL", "RETURN a.name AS x"))
        assert counted == [{"n": len(listed)}], q
    assert g.cypher("MATCH (a:Person) WITH count(*) AS n WHERE n > 10 RETURN n") == []
    assert g.cypher("MATCH (a:Person) WITH count(*) AS n WHERE n = 5 RETURN n") == [{"n": 5}]
    for q in ["MATCH (a:Person) WHERE a.age > $m RETURN count(*)",
              "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE c.age > $m AND a.age > 100 RETURN count(*)"]:
        with pytest.raises(RuntimeError, match=r"Missing parameter: \$m"):
            g.cypher(q)


def test_grouped_counts_while_matching(g):
    # keys with count() only are grouped as matches stream; answers equal the row path's
    q = ("MATCH (a:Person)-[r:KNOWS]->(b) WHERE b.age > 20 {} a, a.city AS city, count(b) AS n, "
         "count(r) AS nr, count(b.missing) AS nm")
    streamed = g.cypher(q.format("RETURN") + " ORDER BY n DESC, a.age")
    assert streamed == [
        {"a": "Ann", "city": "Oslo", "n": 2, "nr": 2, "nm": 0},
        {"a": "Bob", "city": "Rome", "n": 1, "nr": 1, "nm": 0},
        {"a": "Dee", "city": None, "n": 1, "nr": 1, "nm": 0},
        {"a": "Cid", "city": "Oslo", "n": 1, "nr": 1, "nm": 0},
    ]
    rows = g.cypher(q.format("WITH") + " WHERE n > 1 MATCH (a)-[:OWNS]->(c) RETURN c.name AS c ORDER BY c")
    assert rows == [{"c": "Fiat"}, {"c": "Volvo"}]
    assert g.cypher("MATCH (a:Person)-[:KNOWS]->(b) RETURN DISTINCT a.city AS c, count(*) AS n") == [
        {"c": "Oslo", "n": 3}, {"c": "Rome", "n": 1}, {"c": None, "n": 1}
    ]


def test_match_after_match_uses_bound_nodes(g):
    rows = g.cypher(
        "MATCH (a:Person {name: 'Bob'}) MATCH (a)-[:KNOWS]->(b) RETURN b.name AS b"
    )
    assert rows == [{"b": "Cid"}]
    # incoming direction from a bound node
    rows = g.cypher("MATCH (c:City {name: 'Oslo'}) MATCH (p)-[:LIVES_IN]->(c) RETURN p.name AS p ORDER BY p")
    assert rows == [{"p": "Ann"}, {"p": "Cid"}]


def test_optional_match(g):
    rows = g.cypher(
        "MATCH (p:Person) OPTIONAL MATCH (p)-[:OWNS]->(c:Car) RETURN p.name AS p, c.name AS c "
        "ORDER BY p, c"
    )
    assert rows == [
        {"p": "Ann", "c": None},
        {"p": "Ann", "c": "Fiat"},
        {"p": "Ann", "c": "Volvo"},
        {"p": "Bob", "c": "Saab"},
        {"p": "Cid", "c": None},
        {"p": "Dee", "c": None},
    ]


def test_relationship_count_and_grouping_by_node(g):
    # count(r) counts rows where r is bound; the two persons titled Ann stay two groups
    rows = g.cypher(
        "MATCH (p:Person) OPTIONAL MATCH (p)-[r:OWNS]->(x) RETURN p, p.age AS age, count(r) AS n "
        "ORDER BY n DESC, age"
    )
    assert rows == [
        {"p": "Ann", "age": 40, "n": 2},
        {"p": "Bob", "age": 25, "n": 1},
        {"p": "Cid", "age": 33, "n": 1},
        {"p": "Ann", "age": None, "n": 0},
        {"p": "Dee", "age": 25, "n": 0},
    ]
    assert g.cypher("MATCH (p:Person) RETURN DISTINCT p") == [
        {"p": "Ann"}, {"p": "Bob"}, {"p": "Cid"}, {"p": "Dee"}, {"p": "Ann"}
    ]
    assert g.cypher("MATCH (p:Person) RETURN DISTINCT p.name AS n") == [
        {"n": "Ann"}, {"n": "Bob"}, {"n": "Cid"}, {"n": "Dee"}
    ]


def test_fused_count_equals_the_two_clauses(g):
    fused = "MATCH (p:Person) OPTIONAL MATCH (p)-[:OWNS]->(c:Car) WITH p, count(c) AS cars RETURN p.name AS n, cars"
    plain = "MATCH (p:Person) OPTIONAL MATCH (p)-[:OWNS]->(c:Car) WITH p AS p, count(c) AS cars RETURN p.name AS n, cars"
    assert "Fused" in g.cypher("EXPLAIN " + fused) or "fused" in g.cypher("EXPLAIN " + fused).lower()
    assert g.cypher(fused) == g.cypher(plain)
    assert col(g.cypher(fused), "cars") == [2, 1, 0, 0, 0]
    back = "MATCH (c:Car) OPTIONAL MATCH (p:Person)-[:OWNS]->(c) WITH c, count(p) AS owners RETURN c.name AS c, owners"
    assert g.cypher(back) == [{"c": "Volvo", "owners": 1}, {"c": "Fiat", "owners": 1}, {"c": "Saab", "owners": 1}]


@pytest.mark.parametrize(
    "query",
    [
        "MATCH (p:Person) OPTIONAL MATCH (p:City)-[:OWNS]->(c) WITH p, count(c) AS n RETURN p.name AS p, n",
        "MATCH (c:Car) OPTIONAL MATCH (p)-[:OWNS]->(c:City) WITH c, count(p) AS n RETURN c.name AS p, n",
    ],
)
def test_fused_count_checks_the_bound_node_type(g, query):
    # The bound end names another type than the bound node has: nothing to count.
    assert "FusedOptionalMatchAggregate" in g.cypher("EXPLAIN " + query)
    assert col(g.cypher(query), "n") == [0] * len(g.cypher(query))
    unfused = query.replace(" WITH ", " WHERE true WITH ")
    assert g.cypher(query) == g.cypher(unfused)


@pytest.fixture(scope="module")
def owners():
    # Ann knows Bob; only Bob owns a car, which Cy knows.
    o = mavel_graph.KnowledgeGraph()
    o.cypher("CREATE (a:Person {name: 'Ann'})-[:KNOWS]->(b:Person {name: 'Bob'})-[:OWNS]->(c:Car {name: 'Car'})")
    o.cypher("MATCH (c:Car) CREATE (y:Person {name: 'Cy'})-[:KNOWS]->(c)")
    return o


UNMATCHED = "MATCH (p:Person) OPTIONAL MATCH (p)-[:OWNS]->(c) "


@pytest.mark.parametrize(
    "query, expected",
    [
        (UNMATCHED + "WITH p, c WHERE EXISTS { (c)<-[:KNOWS]-() } RETURN p.name AS p", [{"p": "Bob"}]),
        (UNMATCHED + "MATCH (c)<-[:KNOWS]-(x) RETURN p.name AS p, c.name AS c, x.name AS x",
         [{"p": "Bob", "c": "Car", "x": "Cy"}]),
        (UNMATCHED + "WITH p, c MATCH (c)<-[:KNOWS]-(x) RETURN count(*) AS n", [{"n": 1}]),
        (UNMATCHED + "MATCH (c)<-[:KNOWS]-(x) RETURN c.name AS c, count(*) AS n", [{"c": "Car", "n": 1}]),
        (UNMATCHED + "OPTIONAL MATCH (c)<-[:KNOWS]-(x) RETURN p.name AS p, c.name AS c, x.name AS x ORDER BY p",
         [{"p": "Ann", "c": None, "x": None}, {"p": "Bob", "c": "Car", "x": "Cy"},
          {"p": "Cy", "c": None, "x": None}]),
        (UNMATCHED + "OPTIONAL MATCH (c)<-[:KNOWS]-(x) RETURN p.name AS p, count(x) AS n ORDER BY p",
         [{"p": "Ann", "n": 0}, {"p": "Bob", "n": 1}, {"p": "Cy", "n": 0}]),
        ("MATCH (p:Person {name: 'Ann'}) OPTIONAL MATCH (p)-[r:OWNS]->(c) "
         "RETURN p.name AS p, c, r, c.name AS n, id(c) AS i, count(c) AS k",
         [{"p": "Ann", "c": None, "r": None, "n": None, "i": None, "k": 0}]),
        ("MATCH (p:Person {name: 'Ann'}) OPTIONAL MATCH (p)-[r:OWNS]->(c) MATCH ()-[r]->(c) RETURN p.name AS p", []),
        ("MATCH (p:Person {name: 'Ann'}) OPTIONAL MATCH (p)-[:OWNS]->(c) "
         "MATCH s = shortestPath((c)-[*..3]->(x)) RETURN x.name AS x", []),
        ("WITH null AS c MATCH (c)<-[:KNOWS]-(x) RETURN x.name AS x", []),
        ("UNWIND [null] AS c MATCH (c)-[:KNOWS]->(x) RETURN x.name AS x", []),
        ("WITH null AS c OPTIONAL MATCH (c)-[:KNOWS]->(x) RETURN c, x", [{"c": None, "x": None}]),
    ],
)
def test_variable_held_as_null_never_matches(owners, query, expected):
    assert owners.cypher(query) == expected


# --- ORDER BY, SKIP, LIMIT ---------------------------------------------------------------

def test_order_by(g):
    assert col(g.cypher("UNWIND [3, null, 1] AS x RETURN x ORDER BY x"), "x") == [None, 1, 3]
    assert col(g.cypher("UNWIND [3, null, 1] AS x RETURN x ORDER BY x DESC"), "x") == [3, 1, None]
    rows = g.cypher("MATCH (p:Person) RETURN p.age AS a, p.city AS c ORDER BY a DESC, c")
    assert [(r["a"], r["c"]) for r in rows] == [(40, "Oslo"), (33, "Oslo"), (25, None), (25, "Rome"), (None, "Rome")]
    # a key that fails for a row sorts as null
    assert col(g.cypher("UNWIND [2, 1] AS x RETURN x ORDER BY [1][x - x + 'a']"), "x") == [2, 1]


@pytest.mark.parametrize("clause", ["SKIP -1", "SKIP 1.5", "SKIP '1'", "SKIP null"])
def test_skip_errors(g, clause):
    with pytest.raises(RuntimeError, match=r"^Cypher execution error: SKIP requires a non-negative integer$"):
        g.cypher(f"UNWIND [1, 2] AS x RETURN x {clause}")


def test_skip_limit(g):
    q = "UNWIND [1, 2, 3] AS x RETURN x "
    assert g.cypher(q + "LIMIT 0") == []
    assert g.cypher(q + "SKIP 10") == []
    assert col(g.cypher(q + "SKIP 1 LIMIT 1"), "x") == [2]
    assert col(g.cypher(q + "LIMIT $n", params={"n": 2}), "x") == [1, 2]
    with pytest.raises(RuntimeError, match="^Cypher execution error: LIMIT requires a non-negative integer$"):
        g.cypher(q + "LIMIT x")


# --- UNION -------------------------------------------------------------------------------

def test_union(g):
    q = "MATCH (c:City) RETURN c.name AS name UNION{} MATCH (p:Person)-[:LIVES_IN]->(c) RETURN c.name AS name"
    assert col(g.cypher(q.format("")), "name") == ["Oslo", "Rome", "Bergen"]
    assert col(g.cypher(q.format(" ALL")), "name") == ["Oslo", "Rome", "Bergen", "Oslo", "Rome", "Oslo"]
    rows = g.cypher("RETURN 1 AS a UNION RETURN 2 AS b")
    assert rows == [{"a": 1}, {"a": None}]
    # nodes compare by identity: both persons titled Ann stay
    assert len(g.cypher("MATCH (p:Person) RETURN p UNION MATCH (p:Person) RETURN p")) == 5
    with pytest.raises(RuntimeError, match="^Cypher execution error: Mutation clauses cannot be executed in read-only mode$"):
        g.cypher("RETURN 1 AS a UNION CREATE (n:X) RETURN 1 AS a")


@pytest.mark.parametrize(
    "query, expected",
    [
        # A UNION B UNION C is A UNION (B UNION C): the ALL or not of each UNION applies there.
        ("RETURN 1 AS a UNION ALL RETURN 1 AS a UNION RETURN 1 AS a", [1, 1]),
        ("RETURN 1 AS a UNION RETURN 1 AS a UNION ALL RETURN 1 AS a", [1]),
        ("UNWIND [1, 1] AS a RETURN a UNION ALL UNWIND [2, 2] AS a RETURN a UNION ALL RETURN 3 AS a",
         [1, 1, 2, 2, 3]),
        # right-hand values stand under the right-hand names
        ("RETURN 1 AS a UNION ALL RETURN 2 AS b UNION ALL RETURN 3 AS b", [1, None, None]),
        ("MATCH (n:Missing) RETURN n AS a UNION ALL RETURN 2 AS a UNION RETURN 2 AS a", [2]),
    ],
)
def test_union_chains_nest_to_the_right(g, query, expected):
    assert [list(r.values())[0] for r in g.cypher(query)] == expected


@pytest.mark.parametrize(
    "query, expected",
    [
        ("RETURN 1 AS a UNION ALL RETURN 3 AS a, 4 AS a", [[1], [4]]),
        ("RETURN 1 AS a UNION RETURN 3 AS a, 4 AS a", [[1], [4]]),
        ("RETURN 4 AS a UNION RETURN 3 AS a, 4 AS a", [[4]]),
        ("RETURN 1 AS a, 2 AS a UNION ALL RETURN 3 AS a, 4 AS a", [[2, 2], [4, 4]]),
        ("RETURN 1 AS a UNION ALL RETURN 5 AS b, 3 AS a, 4 AS a UNION ALL RETURN 6 AS a, 7 AS a",
         [[1], [4], [7]]),
        ("MATCH (p:Person {name: 'Bob'}) RETURN p.age AS a UNION ALL "
         "MATCH (p:Person {name: 'Bob'}) RETURN p.age AS a, p.name AS a", [[25], ["Bob"]]),
    ],
)
def test_union_right_query_with_a_repeated_name_takes_the_later_value(g, query, expected):
    assert g.cypher(query, to_df=True).values.tolist() == expected
    assert [list(r.values()) for r in g.cypher(query)] == [e[:1] for e in expected]


UNION_CHAIN_SCRIPT = """
import threading, mavel_graph
out = []
def run():
    g = mavel_graph.KnowledgeGraph()
    n = {n}
    chain = " UNION ALL ".join(["RETURN 1 AS a"] * n)
    out.append(g.cypher("EXPLAIN " + chain).splitlines())
    out.append(len(g.cypher(chain)))
    out.append(g.cypher(" UNION ".join("RETURN %d AS a" % (i % 3) for i in range(n))))
    r = g.cypher("CREATE (:U) RETURN 0 AS a" + " UNION ALL RETURN 1 AS a" * (n - 1))
    out.append((len(r["rows"]), r["stats"]["nodes_created"]))
"""


@pytest.mark.parametrize("n", [1000, 5000])
def test_long_union_chain_runs_in_a_small_thread_stack(n):
    # Parsing, planning, EXPLAIN, running, and freeing the chain take no stack per branch.
    out = run_in_small_stack(UNION_CHAIN_SCRIPT.format(n=n))
    assert out.strip() == repr([
        ["Query Plan:", "  1. Projection (RETURN) [a]", "  2. Union (UNION)"],
        n,
        [{"a": 0}, {"a": 1}, {"a": 2}],
        (n, 1),
    ])


# --- projection and aggregation ----------------------------------------------------------

@pytest.mark.parametrize(
    "query, expected",
    [
        ("MATCH (p:Person) RETURN p.name + 'x' AS v LIMIT 1", [{"v": "Annx"}]),
        ("UNWIND ['a', 'b'] AS x RETURN sum(x) AS s, avg(x) AS a, collect(null) AS c",
         [{"s": 0, "a": None, "c": []}]),
        ("UNWIND [3, 'a', 1] AS x RETURN min(x) AS lo, max(x) AS hi", [{"lo": 1, "hi": 3}]),
        ("UNWIND [2, 2.0] AS x RETURN max(x) AS hi", [{"hi": 2}]),
        ("UNWIND [3] AS x RETURN std(x) AS s", [{"s": None}]),
        ("UNWIND [2, 4] AS x RETURN std(x) AS s", [{"s": 2 ** 0.5}]),
        ("UNWIND [1, 1.0, '1'] AS x RETURN count(DISTINCT x) AS c, sum(DISTINCT x) AS s, sum(x) AS t",
         [{"c": 2, "s": 1.0, "t": 2.0}]),
        ("UNWIND ['a', 'b', 'a', null] AS x RETURN collect(x) AS c, collect(DISTINCT x) AS d",
         [{"c": ["a", "b", "a"], "d": ["a", "b"]}]),
        ("UNWIND [5, '5', 5.0] AS x RETURN DISTINCT x", [{"x": 5}, {"x": "5"}]),
        ("UNWIND [5, '5', 5.0, 6] AS x RETURN x, count(*) AS c", [{"x": 5, "c": 2}, {"x": "5", "c": 1}, {"x": 6, "c": 1}]),
        ("MATCH (p:Person) RETURN p.city AS city, count(*) AS c", [{"city": "Oslo", "c": 2}, {"city": "Rome", "c": 2}, {"city": None, "c": 1}]),
        ("MATCH (n:City) RETURN *", [{"*": 1}] * 3),
        ("MATCH (n:Person) WITH n, count(*) AS c WHERE n.age = 40 RETURN n.name AS name, c", [{"name": "Ann", "c": 1}]),
        ("MATCH (n:Person) WITH n.name AS name, count(*) AS c RETURN n.name AS x, name, c LIMIT 1", [{"x": None, "name": "Ann", "c": 2}]),
        ("MATCH (n:Person {name: 'Bob'}) RETURN n.name AS a, a AS b", [{"a": "Bob", "b": None}]),
        ("MATCH (n:Person {name: 'Bob'}) WITH n AS m MATCH (m)-[:LIVES_IN]->(c) RETURN c.name AS c", [{"c": "Rome"}]),
    ],
)
def test_projection(g, query, expected):
    assert g.cypher(query) == expected


@pytest.mark.parametrize(
    "query, expected",
    [
        ("RETURN 1 AS a, 2 AS a", [2, 2]),
        ("WITH 'q' AS s RETURN s, s AS s", ["q", "q"]),
        ("MATCH (p:Person {name: 'Bob'}) RETURN p.age AS a, p.name AS a, 3 AS b", ["Bob", "Bob", 3]),
        # With an aggregate, on the grouping path and on the path that counts while matching.
        ("MATCH (p:Person {name: 'Bob'}) WITH p RETURN count(*) AS a, p.name AS a", ["Bob", "Bob"]),
        ("MATCH (p:Person {name: 'Bob'}) WITH p RETURN p.name AS a, count(*) AS a", [1, 1]),
        ("MATCH (p:Person {name: 'Bob'}) RETURN count(*) AS a, p.name AS a", ["Bob", "Bob"]),
        ("MATCH (p:Person {name: 'Bob'}) WITH p RETURN p AS a, count(p) AS a", [1, 1]),
    ],
)
def test_repeated_column_name_takes_the_later_value(g, query, expected):
    df = g.cypher(query, to_df=True)
    assert df.values.tolist() == [expected]
    assert g.cypher(query) == [dict(zip(df.columns, expected))]


def test_column_names(g):
    rows = g.cypher(
        "MATCH (n:Person {name: 'Bob'}) RETURN n.age + 1, count(DISTINCT n), 'x', $p, -n.age, [1, n.age], "
        "[x IN [1] WHERE x > 0 | x], labels(n)[0], CASE WHEN true THEN 1 END",
        params={"p": 1},
    )
    assert list(rows[0]) == [
        "n.age + 1", "count(DISTINCT n)", "x", "$p", "-n.age", "[1, n.age]",
        "[x IN [1] WHERE ... | x]", "labels(n)[0]", "CASE",
    ]


def test_results_without_return(g):
    rows = g.cypher("MATCH (a:Person {name: 'Bob'})-[r:KNOWS]->(b)")
    assert rows == [{"a": "Bob", "b": "Cid", "r": None}]
    assert list(rows[0]) == ["a", "b", "r"]


# --- WHERE and the index pre-filter ------------------------------------------------------

WHERE_QUERIES = [
    "MATCH (p:Person) WITH p WHERE p.city = 'Oslo' RETURN p.name AS n ORDER BY n",
    "MATCH (p:Person) WITH p WHERE p.city = 'Oslo' AND p.age > 35 RETURN p.name AS n",
    "MATCH (c:City) OPTIONAL MATCH (p:Person)-[:LIVES_IN]->(c) WITH c, p WHERE p.city = 'Rome' RETURN c.name AS c",
    "MATCH (x) WITH x WHERE x.city = 'Oslo' RETURN x.name AS n ORDER BY n",
    "MATCH (p:Person) WITH p WHERE p.age = 25 RETURN p.name AS n ORDER BY n",
    "MATCH (p:Person) WITH p WHERE p.name = 'Ann' RETURN count(*) AS c",
    "UNWIND ['Oslo', 'Rome'] AS city MATCH (p:Person) WITH p, city WHERE p.city = city RETURN count(*) AS c",
]


@pytest.mark.parametrize("query", WHERE_QUERIES)
def test_index_prefilter_never_changes_results(query):
    plain = build()
    indexed = build()
    indexed.create_index("Person", "city")
    indexed.create_index("Person", "age")
    indexed.create_index("Person", "name")
    assert indexed.cypher(query) == plain.cypher(query)


def test_where_reads_and_errors(g):
    assert col(g.cypher("MATCH (p:Person) WHERE p.age < 30 RETURN p.name AS n ORDER BY n"), "n") == ["Ann", "Bob", "Dee"]
    assert col(g.cypher("MATCH (p:Person) WHERE p.age > 30 RETURN p.name AS n ORDER BY n"), "n") == ["Ann", "Cid"]
    assert col(g.cypher("MATCH (p:Person) WHERE p.age = null RETURN p.pid AS n"), "n") == [None]
    assert g.cypher("MATCH (p:Person) WHERE p.name =~ '^[AB]' AND id(p) <> 5 RETURN count(*) AS c") == [{"c": 2}]
    assert g.cypher("MATCH (p:Person) WHERE EXISTS { (p)-[:OWNS]->(:Car) } RETURN count(*) AS c") == [{"c": 2}]
    assert g.cypher("MATCH (p:Person) WHERE NOT EXISTS((p)-[:KNOWS]->()) RETURN count(*) AS c") == [{"c": 1}]
    with pytest.raises(RuntimeError, match=r"^Cypher execution error: Missing parameter: \$x$"):
        g.cypher("MATCH (n) RETURN $x")


# --- shortestPath ------------------------------------------------------------------------

def test_shortest_path(g):
    q = "MATCH p = shortestPath((a:Person {name: 'Bob'})-[:KNOWS*..3]->(b:Person)) RETURN b.name AS b, length(p) AS n, nodes(p) AS ns"
    rows = g.cypher(q)
    assert [(r["b"], r["n"]) for r in rows] == [("Ann", 3), ("Cid", 1), ("Dee", 2)]
    assert [n["title"] for n in rows[0]["ns"]] == ["Bob", "Cid", "Dee", "Ann"]
    # the hop bound, the type and the direction are honoured
    assert len(g.cypher(q.replace("*..3", "*..2"))) == 2
    assert g.cypher(q.replace(":KNOWS", ":LIVES_IN")) == []
    back = "MATCH p = shortestPath((a:Person {name: 'Bob'})<-[:KNOWS*..2]-(b:Person)) RETURN b.name AS b"
    assert col(g.cypher(back), "b") == ["Ann", "Dee"]
    # ends bound by an earlier clause are kept
    bound = (
        "MATCH (a:Person {name: 'Bob'}), (b:Person {name: 'Dee'}) "
        "MATCH p = shortestPath((a)-[:KNOWS*..5]->(b)) RETURN a.name AS a, b.name AS b, "
        "relationships(p) AS r"
    )
    assert g.cypher(bound) == [{"a": "Bob", "b": "Dee", "r": ["KNOWS", "KNOWS"]}]
    with pytest.raises(RuntimeError, match=r"shortestPath requires a pattern like \(a\)-\[:REL\*\.\.N\]->\(b\)$"):
        g.cypher("MATCH p = shortestPath((a:Person)) RETURN p")


def test_path_assignment_binds_the_pattern(g):
    rows = g.cypher("MATCH p = (a:Person {name: 'Bob'})-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN length(p) AS n, nodes(p) AS ns")
    assert rows[0]["n"] == 2 and [n["title"] for n in rows[0]["ns"]] == ["Bob", "Cid", "Dee"]


# --- parameters and results in Python ----------------------------------------------------

def test_parameters(g):
    assert g.cypher("UNWIND $xs AS x RETURN x", params={"xs": [1, "a", None, 2.5, True]}) == [
        {"x": 1}, {"x": "a"}, {"x": None}, {"x": 2.5}, {"x": True}
    ]
    assert g.cypher("RETURN size($xs) AS s", params={"xs": (1, 2)}) == [{"s": 6}]
    assert g.cypher("MATCH (p:Person {name: $n}) RETURN p.age AS a", params={"n": "Bob"}) == [{"a": 25}]
    with pytest.raises(TypeError, match="Parameter 'd'"):
        g.cypher("RETURN $d", params={"d": datetime.date(2020, 1, 1)})
    with pytest.raises(TypeError, match="Parameter 'x'"):
        g.cypher("RETURN $x", params={"x": [1, {"a": 1}]})
    deep = []
    for _ in range(20):
        deep = [deep]
    with pytest.raises(ValueError, match="List nested too deeply"):
        g.cypher("RETURN $d", params={"d": deep})


@pytest.mark.parametrize(
    "query",
    [
        "MATCH (n:Person) WHERE n.y = $absent AND n.age = 2 RETURN n",
        "MATCH (n:Person) WHERE n.y = $absent AND n.age + 0 = 2 RETURN n",
        "MATCH (n:Missing) WHERE n.x = $absent RETURN n",
        "MATCH (n:Person {name: $absent}) RETURN n",
        "MATCH (n:Person)-[:KNOWS {since: $absent}]->(m) RETURN n",
        "MATCH (n:Person) WHERE EXISTS((n {name: $absent})) RETURN n",
        "MATCH (n:Person) WHERE 1 = 2 AND n.x = $absent RETURN n",
        "RETURN coalesce(1, $absent) AS v",
        "RETURN CASE WHEN true THEN 1 ELSE $absent END AS v",
        "RETURN 1 AS a UNION RETURN 2 AS a UNION ALL MATCH (n:Missing) RETURN $absent AS a",
        "MATCH (n:Missing) SET n.x = $absent",
        "CREATE (n:Fresh {x: $absent})",
        "MATCH (n:Person) RETURN n.name AS n ORDER BY n SKIP $absent",
    ],
)
def test_missing_parameter_is_reported_before_running(query):
    # Whether the parameter would be read (rows, short-circuits, plan rewrites) plays no part.
    fresh = build()
    with pytest.raises(RuntimeError, match=r"^Cypher execution error: Missing parameter: \$absent$"):
        fresh.cypher(query, params={"given": 1})
    assert fresh.cypher("MATCH (n) RETURN count(*) AS c") == [{"c": 11}]
    assert fresh.last_mutation_stats is None
    assert fresh.cypher("EXPLAIN " + query).startswith("Query Plan:")


def test_list_texts_in_python(g):
    rows = g.cypher("MATCH (p:Person) WHERE p.tags IS NOT NULL RETURN p.tags AS t ORDER BY p.age DESC")
    assert rows == [{"t": [1, 2]}, {"t": "[a, b]"}]
    assert g.cypher("RETURN ['a\tb'] AS v") == [{"v": ["a\tb"]}]
    assert g.cypher("RETURN [toFloat('inf')] AS v") == [{"v": "[inf]"}]


def test_dataframe(g):
    df = g.cypher("MATCH (p:Person) RETURN p.name AS name, collect(p.age) AS ages ORDER BY name", to_df=True)
    assert list(df.columns) == ["name", "ages"]
    assert df["ages"].tolist() == [[40], [25], [33], [25]]
    empty = g.cypher("MATCH (p:Missing) RETURN p.name AS a, p.age AS b", to_df=True)
    assert list(empty.columns) == ["a", "b"] and len(empty) == 0


def test_read_query_changes_nothing(g):
    before = g.last_mutation_stats
    g.cypher("MATCH (n) RETURN count(*) AS c")
    assert g.last_mutation_stats == before


@pytest.mark.parametrize("seed", range(4))
def test_grouped_counts_without_where_equal_the_row_path(seed):
    # Runs of matches that share their key nodes are counted without being written
    # into rows; names repeat across nodes, so groups must still merge by value.
    import random
    rng = random.Random(seed)
    g = mavel_graph.KnowledgeGraph()
    ids = list(range(40))
    g.add_nodes(pd.DataFrame({"id": ids, "name": [f"n{rng.randrange(8)}" for _ in ids]}),
                "P", "id", "name")
    pairs = [(rng.randrange(40), rng.randrange(40)) for _ in range(300)]
    g.add_connections(pd.DataFrame({"s": [a for a, _ in pairs], "t": [b for _, b in pairs]}),
                      "R", "P", "s", "P", "t")
    for returned in ("p.name AS k, count(f) AS n, count(*) AS m",
                     "p AS k, count(*) AS m",
                     "p.name AS k, f.name AS j, count(f) AS n"):
        streamed = g.cypher(f"MATCH (p:P)<-[:R]-(f:P) RETURN {returned} ORDER BY k, n, m")
        rowwise = g.cypher(f"MATCH (p:P)<-[:R]-(f:P) WITH p, f RETURN {returned} ORDER BY k, n, m")
        assert streamed == rowwise, returned


# A WITH that passes a relationship, a path or an untitled node on projects its value (Null)
# beside the binding; count() of the variable must still count the binding, as without WITH.
@pytest.mark.parametrize("query", [
    "MATCH (a:A)-[r:R]->(b) WITH a, r, b RETURN a.name AS a, count(r) AS n",
    "MATCH (a:A)-[r:R]->(b) WITH r RETURN count(r) AS n",
    "MATCH p = (a:A)-[:R]->(b) WITH p RETURN count(p) AS n",
    "MATCH (u:U) WITH u RETURN count(u) AS n",
])
def test_count_of_a_variable_passed_through_with(query):
    k = mavel_graph.KnowledgeGraph()
    k.cypher("CREATE (a:A {name: 'a'})-[:R]->(b:B {name: 'b'}), (:U {name: null})")
    direct = query.replace(" WITH a, r, b", "").replace(" WITH r", "").replace(
        " WITH p", "").replace(" WITH u", "")
    assert k.cypher(query) == k.cypher(direct)
    assert k.cypher(query)[0]["n"] == 1


@pytest.fixture(scope="module")
def chains():
    # p1 lives in c1 over two parallel connections; p2 in c1 and c2; c2 lies in s1 and s2 and
    # s2 has a self-loop; weights whose float sum depends on the order they are added in.
    k = mavel_graph.KnowledgeGraph()
    k.cypher("CREATE (p1:P {name: 'p1', w: 10000000000000000.0}), (p2:P {name: 'p2', w: 1.0}), "
             "(p3:P {name: 'p3', w: 1.0}), (p4:P {name: 'p4', w: -10000000000000000.0}), "
             "(p5:P {name: 'p5'}), (p6:P {name: 'p6', w: 3}), (c1:C {name: 'c1'}), "
             "(c2:C {name: 'c2'}), (s1:S {name: 's1'}), (s2:S {name: 's2'}), "
             "(p1)-[:L]->(c1), (p1)-[:L]->(c1), (p2)-[:L]->(c1), (p2)-[:L]->(c2), "
             "(p3)-[:L]->(c2), (p4)-[:L]->(c1), (p5)-[:L]->(c2), (p6)-[:L]->(c2), "
             "(c1)-[:AT]->(s1), (c2)-[:AT]->(s1), (c2)-[:AT]->(s2), (s2)-[:AT]->(s2)")
    # 0.01 + 7 + 7 + 7 differs in its last bit from 0.01 + 21: p8 reaches c3 three times.
    k.cypher("MATCH (s1:S {name: 's1'}) CREATE (p7:P {name: 'p7', w: 0.01}), "
             "(p8:P {name: 'p8', w: 7}), (c3:C {name: 'c3'}), (p7)-[:L]->(c3), (p8)-[:L]->(c3), "
             "(p8)-[:L]->(c3), (p8)-[:L]->(c3), (c3)-[:AT]->(s1)")
    return k


@pytest.mark.parametrize("match, ret", [
    ("MATCH (p:P)-[:L]->(c:C)-[:AT]->(s)", "p.name AS k, count(*) AS n, sum(p.w) AS w"),
    ("MATCH (p:P)-[:L]->(c:C)-[:AT]->(s)", "c AS k, avg(p.w) AS a, count(p.w) AS n"),
    ("MATCH (p:P)-[:L]->(c)-[:AT]->(s:S)",
     "s.name AS k, sum(p.w) AS w, min(p.w) AS lo, max(p.w) AS hi"),
    ("MATCH (p:P)-[:L]->(c)-[:AT]-(s)-[:AT]-(t)", "t.name AS k, count(*) AS n, sum(p.w) AS w"),
    ("MATCH (p:P)-[r:L]->(c)-[:AT]->(s) WHERE p.w IS NOT NULL AND s.name <> 's1'",
     "c.name AS k, count(r) AS n, avg(p.w) AS a"),
    ("MATCH (p:P)-[:L]->(c)-[:AT]->(s) WHERE p.w > 0",
     "s.name AS k, count(p) AS n ORDER BY n DESC, k LIMIT 1"),
])
def test_chain_groups_equal_the_row_path(chains, match, ret):
    names = "r, p, c, s, t" if "(t)" in match else "r, p, c, s"
    rows = chains.cypher(f"{match} WITH {names} RETURN {ret}")
    got = chains.cypher(f"{match} RETURN {ret}")
    # Aggregated per node, a float sum adds in another order than the rows: the weights here
    # round differently by order, so sums agree within rounding; everything else is exact.
    assert rows_match(got, rows), (got, rows)


def test_chain_groups_count_parallel_connections_and_keep_value_kinds(chains):
    got = chains.cypher("MATCH (p:P)-[:L]->(c:C)-[:AT]->(s:S) "
                        "RETURN p.name AS k, count(*) AS n, sum(p.w) AS w, avg(p.w) AS a")
    by_key = {r.pop("k"): r for r in got}
    assert list(by_key) == ["p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"]
    assert by_key["p1"] == {"n": 2, "w": 2e16, "a": 1e16}  # two parallel connections
    assert by_key["p5"] == {"n": 2, "w": 0, "a": None}  # no weight: sum 0, average null
    assert by_key["p6"] == {"n": 2, "w": 6.0, "a": 3.0}
    assert isinstance(by_key["p5"]["w"], int) and isinstance(by_key["p6"]["w"], float)
    assert by_key["p2"]["n"] == 3
    got = chains.cypher("MATCH (p:P)-[:L]->(c:C)-[:AT]->(s:S) RETURN c.name AS k, sum(p.w) AS w")
    assert {r["k"]: r["w"] for r in got}["c3"] == 0.01 + 7 + 7 + 7


@pytest.fixture(scope="module")
def failing():
    # Matched in this order; [1][n.s] fails for a text n.s, naming the text.
    k = mavel_graph.KnowledgeGraph()
    k.cypher("CREATE (:E {k: 'a', s: 1, t: 1}), (:E {k: 'b', s: 'x', t: 1}), "
             "(:E {k: 'a', s: 'y', t: 'z'}), (:E {k: 'c', s: 1, t: 1, f: 'w'})")
    return k


# Aggregates grouped as the matches come fail where the rows would: the first group, then
# the first item, then the first row; a WHERE after the MATCH fails before any aggregate.
@pytest.mark.parametrize("ret, where, bad", [
    ("n.k AS k, count([1][n.s]) AS c", "", "y"),
    ("n.k AS k, sum([1][n.s]) AS c, count(*) AS n", "", "y"),
    ("n.k AS k, max([1][n.s]) AS b, min([1][n.t]) AS a", "", "y"),
    ("n.k AS k, min([1][n.t]) AS a, max([1][n.s]) AS b", "", "z"),
    ("count(*) AS n, avg([1][n.s]) AS a", "", "x"),
    ("n.k AS k, sum([1][n.s]) AS c", " WHERE n.f IS NULL OR [1][n.f] = 1", "w"),
])
def test_streamed_aggregate_errors_surface_as_on_the_rows(failing, ret, where, bad):
    for query in (f"MATCH (n:E){where} RETURN {ret}", f"MATCH (n:E){where} WITH n RETURN {ret}"):
        with pytest.raises(RuntimeError, match=f'got String\\("{bad}"\\)$'):
            failing.cypher(query)


def test_streamed_aggregates_without_key_give_one_row(failing):
    # No key item: one row also for no match; sum of nothing is 0, avg, min and max Null.
    ret = "count(*) AS n, sum(n.t) AS s, avg(n.t) AS a, min(n.k) AS lo, max(n.k) AS hi"
    assert failing.cypher(f"MATCH (n:E) WHERE n.t > 5 RETURN {ret}") == [
        {"n": 0, "s": 0, "a": None, "lo": None, "hi": None}]
    assert failing.cypher(f"MATCH (n:E) WHERE n.t = 1 RETURN DISTINCT {ret}") == [
        {"n": 3, "s": 3.0, "a": 1.0, "lo": "a", "hi": "c"}]
    assert failing.cypher("MATCH (n:E) RETURN sum(n.t) AS s UNION MATCH (n:E) RETURN "
                          "max(n.t) AS s") == [{"s": 3.0}, {"s": 1}]  # z: incomparable, kept out
