"""ORDER BY ... LIMIT reads the sort keys of every row but makes only the rows it keeps: the
work counts stay at SKIP + LIMIT rows made whatever the graph's size."""

import pandas as pd
import pytest

import mavel_graph
from row_compare import reference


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
