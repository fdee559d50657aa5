"""ORDER BY ... LIMIT reads the sort keys of every row but makes only the rows it keeps: the
work counts stay at SKIP + LIMIT rows made whatever the graph's size."""

import pandas as pd
import pytest

import mavel_graph
from row_compare import reference, rows_match


def graph(n):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(n), "name": [f"p{i}" for i in range(n)],
                              "score": [(i * 7919) % 1000 / 10 for i in range(n)],
                              "k": [i % 5 for i in range(n)]}), "P", "id", "name")
    g.add_connections(pd.DataFrame({"s": range(n), "t": [(i * 13 + 1) % n for i in range(n)]}),
                      "R", "P", "s", "P", "t")
    return g


@pytest.mark.parametrize("query, rule", [
    ("MATCH (p:P) RETURN p.name AS name, p.k AS k ORDER BY p.score DESC, name SKIP 2 LIMIT 5",
     "stream-top-k"),
    # The keys read from the columns, the condition tested a block at a time.
    ("MATCH (p:P) WHERE p.k < 5 RETURN p.id AS id ORDER BY p.k DESC, p.score, id SKIP 2 LIMIT 5",
     "column-top-k"),
    # After an OPTIONAL MATCH the rows exist; only the kept ones are projected whole.
    ("MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) "
     "RETURN q.name AS q, p.name AS name ORDER BY p.score, name SKIP 2 LIMIT 5",
     "late-projection"),
])
@pytest.mark.parametrize("n", [300, 3000])
def test_top_k_makes_only_the_rows_it_keeps(query, rule, n):
    g = graph(n)
    expected = reference(g, query)
    mavel_graph._cypher_plan()
    mavel_graph._cypher_work()
    assert g.cypher(query) == expected
    assert rule in mavel_graph._cypher_plan().split(",")
    assert mavel_graph._cypher_work() == {"keys_read": n, "rows_made": 7}


def test_keys_of_mixed_kinds_fall_back_to_the_rows():
    g = graph(50)
    g.cypher("MATCH (p:P) WHERE p.k = 3 SET p.score = 'high'")
    query = "MATCH (p:P) RETURN p.name AS name ORDER BY p.score DESC LIMIT 4"
    expected = reference(g, query)
    mavel_graph._cypher_plan()
    assert g.cypher(query) == expected
    assert "fallback" in mavel_graph._cypher_plan().split(",")


def column_graph():
    """2,500 nodes of one type (more than one block of the column pass), with deleted nodes
    whose slots were reused: typed columns with gaps and many ties (f holds -0.0 and 0.0, i
    integers past 2**53), a column of mixed kinds (m) and a float column with one NaN (fn)."""
    n = 2500
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({
        "id": range(n), "name": [f"p{(i * 37) % 101}" for i in range(n)],
        "f": [None if i % 11 == 0 else (-0.0 if i % 13 == 0 else (i % 7) / 2) for i in range(n)],
        "i": pd.array([None if i % 9 == 0 else (2**60 + i % 3 if i % 17 == 0 else i % 5)
                       for i in range(n)], dtype="Int64"),
        "g": [i % 3 for i in range(n)],
        "fn": [float(i % 4) for i in range(n)],
    }), "P", "id", "name")
    g.cypher("MATCH (p:P) WHERE p.id IN [5, 1201, 2401] SET p.fn = toFloat('NaN')")
    for value, ids in [("3", range(0, n, 4)), ("2.5", range(1, n, 8)), ("'x'", range(2, n, 8)),
                       ("-1", range(5, n, 8))]:
        g.cypher(f"MATCH (p:P) WHERE p.id IN {list(ids)} SET p.m = {value}")
    g.cypher(f"MATCH (p:P) WHERE p.id IN {list(range(0, n, 50))} DETACH DELETE p")
    extra = list(range(5000, 5040))
    g.add_nodes(pd.DataFrame({"id": extra, "name": [f"p{i % 101}" for i in extra],
                              "f": [(i % 7) / 2 for i in extra],
                              "i": pd.array([i % 5 for i in extra], dtype="Int64"),
                              "g": [i % 3 for i in extra],
                              "fn": [0.5] * len(extra)}), "P", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [7000, 7001], "f": [9.0, 1.0]}), "Q", "id")
    return g


@pytest.fixture(scope="module")
def columns():
    return column_graph()


@pytest.mark.parametrize("query, plan", [
    ("MATCH (p:P) RETURN p.id AS id, p.f AS f ORDER BY p.f DESC, p.id SKIP 10 LIMIT 20",
     "column-top-k"),
    # Ties on the one key across blocks: match order decides.
    ("MATCH (p:P) RETURN p.id AS id, p.f AS f ORDER BY p.f LIMIT 1500", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.f DESC LIMIT 700", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id, p.i AS i ORDER BY p.i DESC SKIP 5 LIMIT 60",
     "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.i, p.f DESC, p.name LIMIT 900", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.f SKIP 100000 LIMIT 5", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.f LIMIT 0", "column-top-k"),
    ("MATCH (p:P) WHERE p.g = 1 AND p.f > 0.5 RETURN p.id AS id, p.f AS f "
     "ORDER BY p.f DESC, p.i LIMIT 9", "column-top-k"),
    ("MATCH (p:P) WHERE p.g = 2 RETURN p.id AS id ORDER BY p.i DESC, p.id LIMIT 30",
     "column-top-k"),
    ("MATCH (p:P) WHERE p.m = 3.0 AND p.fn = 0 RETURN p.id AS id ORDER BY p.f DESC, p.id "
     "LIMIT 7", "column-top-k"),
    ("MATCH (p:P) WHERE p.m = 'x' RETURN p.id AS id ORDER BY p.i LIMIT 7", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.name DESC, p.id LIMIT 12", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.id DESC LIMIT 4", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.nothing, p.f, p.id LIMIT 6", "column-top-k"),
    ("MATCH (p:P) WITH p ORDER BY p.f LIMIT 3 RETURN p.id AS id", "column-top-k"),
    # The rows SKIP drops, whatever the items needed for the ordering.
    ("MATCH (p:P) WITH p ORDER BY p.f DESC SKIP 1500 LIMIT 3 RETURN p.id AS id",
     "column-top-k"),
    ("MATCH (p:P) WITH p, p.f * 2 AS d ORDER BY d, p.id SKIP 40 LIMIT 3 "
     "RETURN p.id AS id, d", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id, p.name AS name, p.i - 1 AS j ORDER BY p.name, j "
     "SKIP 2487 LIMIT 9", "column-top-k"),
    # Computed keys, a block at a time: ties, Nulls, -0.0, integers past 2**53.
    ("MATCH (p:P) RETURN p.id AS id, p.f * 2 AS k ORDER BY p.f * 2 DESC, p.id SKIP 10 LIMIT 20",
     "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.f + 1 LIMIT 1500", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.i * 2 DESC, p.f LIMIT 60", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY -p.i SKIP 2480 LIMIT 20", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.i + p.f DESC SKIP 100000 LIMIT 5",
     "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.f * p.g LIMIT 0", "column-top-k"),
    ("MATCH (p:P) WHERE p.g = 1 AND p.f IS NOT NULL RETURN p.id AS id "
     "ORDER BY p.f * p.g DESC, p.id LIMIT 9", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.g, p.f * -1, p.i - 1 DESC LIMIT 50",
     "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY CASE WHEN p.g = 1 THEN p.f * 2 ELSE p.f END DESC "
     "LIMIT 40", "column-top-k"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY coalesce(p.f, 1) * 3, p.id DESC LIMIT 33",
     "column-top-k"),
    # (a text times a number is Null)
    ("MATCH (p:P) RETURN p.id AS id ORDER BY coalesce(p.m, 0) * 1 DESC, p.id LIMIT 8",
     "column-top-k"),
    # Computed keys that mix integers past 2**53 with floats, hold NaN, or join texts.
    ("MATCH (p:P) RETURN p.id AS id ORDER BY coalesce(p.f, p.i) + 0 LIMIT 50", "fallback"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.fn * 1.0 DESC LIMIT 8", "fallback"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.f, p.fn - 1 LIMIT 300", "fallback"),
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.m + p.name DESC LIMIT 8", "fallback"),
    # Later keys of mixed kinds among the nodes read: the rows decide.
    ("MATCH (p:P) RETURN p.id AS id ORDER BY p.f, p.m LIMIT 300", "fallback"),
    ("MATCH (p:P) RETURN p.id AS id, p.m AS m ORDER BY p.m DESC LIMIT 8", "fallback"),
    ("MATCH (p:P) RETURN p.id AS id, p.fn AS fn ORDER BY p.fn LIMIT 8", "fallback"),
    ("MATCH (p:P) WHERE p.id > 900 RETURN p.id AS id ORDER BY p.fn DESC LIMIT 8", "fallback"),
])
def test_column_top_k_answers_as_the_rows(columns, query, plan):
    expected = reference(columns, query)
    mavel_graph._cypher_plan()
    got = columns.cypher(query)
    assert plan in mavel_graph._cypher_plan().split(",")
    assert rows_match(got, expected)
