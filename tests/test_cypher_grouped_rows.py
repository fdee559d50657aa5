"""Connection bindings read their properties from the store; a writing query keeps a copy,
so a connection it removes still reads as it was. Groupings of any aggregate take the matches
as they come, and an ORDER BY ... LIMIT after a grouping makes only the rows it keeps."""

import pandas as pd
import pytest

import mavel_graph


def graph():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3, 4], "name": ["a", "b", "c", "d"],
                              "v": [1.0, 2.0, None, 2.0]}), "N", "id", "name")
    g.add_connections(pd.DataFrame({"s": [1, 1, 2, 3, 4], "t": [2, 3, 3, 1, 1],
                                    "w": [0.5, 2.0, None, 2.0, 1.0]}),
                      "R", "N", "s", "N", "t", columns=["w"])
    return g


def reference(g, query):
    mavel_graph._cypher_strategies(1)
    try:
        return g.cypher(query)
    finally:
        mavel_graph._cypher_strategies(0)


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
