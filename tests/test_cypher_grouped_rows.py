"""Connection bindings read their properties from the store; a writing query keeps a copy,
so a connection it removes still reads as it was. Groupings of any aggregate take the matches
as they come, and an ORDER BY ... LIMIT after a grouping makes only the rows it keeps."""

import pandas as pd
import pytest

import mavel_graph
from row_compare import reference


def graph():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3, 4], "name": ["a", "b", "c", "d"],
                              "v": [1.0, 2.0, None, 2.0]}), "N", "id", "name")
    g.add_connections(pd.DataFrame({"s": [1, 1, 2, 3, 4], "t": [2, 3, 3, 1, 1],
                                    "w": [0.5, 2.0, None, 2.0, 1.0]}),
                      "R", "N", "s", "N", "t", columns=["w"])
    return g


@pytest.mark.parametrize("query, expected", [
    ("MATCH (a)-[r]->(b) WHERE a.name = 'a' DELETE r RETURN r.w AS w, type(r) AS t",
     [{"w": 2.0, "t": "R"}, {"w": 0.5, "t": "R"}]),
    ("MATCH (a {name: 'd'})-[r]->(b) DETACH DELETE b RETURN r.w AS w", [{"w": 1.0}]),
    ("MATCH (a {name: 'c'})-[r]->(b) WITH r, b DETACH DELETE b RETURN r.w AS w", [{"w": 2.0}]),
])
def test_removed_connections_read_as_they_were(query, expected):
    assert graph().cypher(query)["rows"] == expected


@pytest.mark.parametrize("query", [
    "MATCH (a)-[r]->(b) WHERE r.w > 0.7 AND a.v < 2 RETURN a.name AS a, r.w AS w",
    "MATCH (a)-[r]->(b) WITH r, a.name AS n RETURN n, r.w + 1 AS w, type(r) AS t",
    "MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN a.name AS a, r.w AS w",
    "MATCH (a)-[r]->(b) RETURN a.name AS a, sum(r.w) AS s, max(r.w) AS m",
    "MATCH (a)-[r]->(b) RETURN r, r.w AS w ORDER BY w DESC LIMIT 2",
])
def test_connection_properties_read_as_copies_did(query):
    g = graph()
    assert g.cypher(query) == reference(g, query)


def people(n):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(n), "name": [f"p{i}" for i in range(n)],
                              "k": [i % 7 for i in range(n)],
                              "x": [float(i % 5) if i % 11 else None for i in range(n)]}),
                "P", "id", "name")
    g.add_connections(pd.DataFrame({"s": [i % n for i in range(3 * n)],
                                    "t": [(i * 13 + 1) % n for i in range(3 * n)],
                                    "w": [(i % 4) / 2 for i in range(3 * n)]}),
                      "R", "P", "s", "P", "t", columns=["w"])
    return g


@pytest.mark.parametrize("query", [
    "MATCH (a:P)-[r:R]->(b) RETURN a.k AS k, count(DISTINCT b.k) AS d, count(DISTINCT b) AS n",
    "MATCH (a:P)-[r:R]->(b) RETURN a.k AS k, collect(b.x) AS xs, collect(DISTINCT r.w) AS ws",
    "MATCH (a:P)-[r:R]->(b) WHERE r.w > 0.4 AND b.x < 4 "
    "RETURN sum(DISTINCT b.x) AS s, avg(DISTINCT r.w) AS a, std(b.x) AS sd, std(DISTINCT r.w) AS t",
    "MATCH (a:P)-[r:R]->(b) RETURN CASE WHEN r.w > 0.5 THEN 'hi' ELSE 'lo' END AS band, "
    "collect(DISTINCT b.k) AS ks, min(DISTINCT b.x) AS m",
    "MATCH (a:P)-[:R]->(b) WITH a, collect(b.k) AS ks WHERE a.k > 2 RETURN a.name AS n, ks",
    "MATCH (a:P)-[:R]->(b) RETURN DISTINCT a.k * 0 AS z, collect(DISTINCT b.k) AS ks",
    "MATCH (a:P)-[:R]->(b) WHERE a.k = 99 RETURN collect(b.k) AS ks, count(DISTINCT b) AS n",
])
def test_groupings_of_held_values_stream(query):
    g = people(40)
    expected = reference(g, query)
    mavel_graph._cypher_plan()
    assert g.cypher(query) == expected
    assert "stream-groups" in mavel_graph._cypher_plan().split(",")


@pytest.mark.parametrize("query, keep", [
    ("MATCH (a:P)-[:R]->(b) RETURN a.name AS n, count(*) AS c, collect(b.k) AS ks "
     "ORDER BY c DESC, n SKIP 1 LIMIT 3", 4),
    ("MATCH (a:P)-[r:R]->(b) RETURN a.name AS n, sum(r.w) AS s, count(DISTINCT b.k) AS d "
     "ORDER BY s, a.name LIMIT 2", 2),
    ("MATCH (a:P)-[:R]->(b) WITH a, collect(b.x) AS xs, max(b.x) AS m "
     "ORDER BY m DESC, a.id LIMIT 5 RETURN a.name, xs", 5),
])
def test_grouped_top_k_makes_only_the_rows_it_keeps(query, keep):
    g = people(60)
    expected = reference(g, query)
    mavel_graph._cypher_work()
    assert g.cypher(query) == expected
    assert mavel_graph._cypher_work() == {"keys_read": 60, "rows_made": keep}


def test_a_group_left_out_by_the_limit_still_fails():
    g = people(30)
    g.cypher("MATCH (p:P) WHERE p.id = 3 SET p.s = '" + "[" * 16 + "]" * 16 + "'")
    query = ("MATCH (a:P)-[:R]->(b) RETURN b.name AS n, count(*) AS c, collect(b.s) AS s "
             "ORDER BY c DESC LIMIT 1")
    with pytest.raises(Exception) as ref:
        reference(g, query)
    with pytest.raises(type(ref.value), match="List nested too deeply"):
        g.cypher(query)
