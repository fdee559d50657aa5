"""Reads over the nodes of a type while its list still holds the marks of removed nodes.

A removal leaves a mark in its type's list until half the list is marks, and a later addition
takes the removed node's slot for a node of another type. Every read below must answer as on a
store that never held the removed nodes.
"""

import os

import pandas as pd
import pytest

import mavel_graph

P_IDS = list(range(10))
REMOVED = [0, 2, 5, 7]  # fewer than half: the list keeps its marks
SCHEMA_TITLES = ["P", "Q", "X", "Y"]


def build(with_removals):
    """P nodes -R-> Q nodes, SchemaNodes, then Z nodes in the slots the removals vacated."""
    live = [i for i in P_IDS if with_removals or i not in REMOVED]
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame({"pid": live, "name": [f"p{i}" for i in live], "v": live}), "P", "pid", "name"
    )
    g.add_nodes(pd.DataFrame({"qid": [100, 101, 102], "name": ["q0", "q1", "q2"]}), "Q", "qid", "name")
    titles = [t for t in SCHEMA_TITLES if with_removals or t != "X"]
    g.add_nodes(
        pd.DataFrame({"sid": titles, "title": titles, "v": "int", "name": "str"}),
        "SchemaNode", "sid", "title",
    )
    g.add_connections(
        pd.DataFrame({"s": live, "t": [100 + i % 3 for i in live]}), "R", "P", "s", "Q", "t"
    )
    if with_removals:
        g.cypher(f"MATCH (p:P) WHERE p.id IN {REMOVED} DETACH DELETE p")
        g.cypher("MATCH (s:SchemaNode {title: 'X'}) DETACH DELETE s")
    z = pd.DataFrame({"zid": [200, 201, 202], "name": ["z0", "z1", "z2"]})
    g.add_nodes(z, "Z", "zid", "name")
    g.add_connections(pd.DataFrame({"s": [200, 201], "t": [100, 101]}), "R", "Z", "s", "Q", "t")
    return g


def chain(query):
    def run(g, _):
        mavel_graph._cypher_strategies(3)  # the sweeps over every node of a type
        try:
            rows = g.cypher(query)
        finally:
            strategies = mavel_graph._cypher_strategies(0)
        assert "chain" in strategies
        return rows

    return run


def saved_and_loaded(g, tmp_path):
    path = os.path.join(tmp_path, "g.mvg")
    g.save(path)
    h = mavel_graph.load(path)
    return h.type_filter("P").traverse("R").get_titles(), h.node_type_counts()


def error_of(call):
    try:
        return ("ok", call())
    except Exception as e:  # noqa: BLE001 - the message is the answer
        return (type(e).__name__, str(e))


SCHEMA = {"nodes": {"P": {"required": ["name", "w"], "types": {"v": "string"}}, "Q": {}}}

READS = {
    "update by id": lambda g, _: (
        g.add_nodes(pd.DataFrame({"pid": P_IDS, "name": [f"n{i}" for i in P_IDS]}), "P", "pid",
                    "name", conflict_handling="update")["nodes_updated"],
        g.type_filter("P").get_titles(),
    ),
    "connect by id": lambda g, _: (
        g.add_connections(pd.DataFrame({"s": P_IDS, "t": [102] * 10}), "S", "P", "s", "Q", "t")
        ["connections_created"],
        g.cypher("MATCH (p:P)-[:S]->(q:Q) RETURN p.title AS p, q.title AS q ORDER BY p"),
    ),
    "validate": lambda g, _: sorted(
        map(str, g.define_schema(SCHEMA).validate_schema(strict=True))
    ),
    "calculate": lambda g, _: (
        g.type_filter("P").calculate("v * 2"),
        error_of(lambda: g.type_filter("P").calculate("w * 2")),
    ),
    "filter by type": lambda g, _: g.filter({"type": "P"}).get_titles(),
    "filter a whole type": lambda g, _: (
        g.type_filter("P").filter({"title": "p3"}).get_titles(),
        g.type_filter("P").filter({"v": 6}).get_titles(),
    ),
    "chain from the type": chain(
        "MATCH (p:P)-[:R]->(q:Q) RETURN q.title AS q, count(*) AS n, sum(p.v) AS s ORDER BY q"
    ),
    "chain to the type": chain(
        "MATCH (q:Q)<-[:R]-(p:P) RETURN q.title AS q, count(*) AS n, min(p.v) AS m ORDER BY q"
    ),
    "count the type": lambda g, _: [
        chain(q)(g, _) for q in ("MATCH (p:P) RETURN count(*) AS n, count(p) AS m",
                                 "MATCH (n) RETURN count(*) AS n",
                                 "MATCH (z:Z) RETURN count(z) AS n")
    ],
    "merge": lambda g, _: (
        g.cypher("MERGE (n:P) RETURN n.title AS t"),
        g.cypher("MERGE (n:P {name: 'p4'}) RETURN n.title AS t"),
        g.node_type_counts(),
    ),
    "all paths": lambda g, _: sorted(
        str(p) for p in g.all_paths("P", 4, "Q", 101, 4) + g.all_paths("Z", 200, "Q", 100, 4)
    ),
    "pagerank": lambda g, _: sorted(
        (r["title"], round(r["score"], 9)) for r in g.pagerank(as_dict=False)
    ),
    "traverse": lambda g, _: g.type_filter("Q").traverse("R", direction="incoming").get_titles(),
    "save and load": saved_and_loaded,
}


@pytest.mark.parametrize("read", READS.values(), ids=READS.keys())
def test_reads_skip_removal_marks(read, tmp_path):
    assert read(build(True), tmp_path) == read(build(False), tmp_path)
