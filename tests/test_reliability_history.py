"""Calls whose cost once grew with the history of the object: long chains of traversals,
which share their earlier selection levels, and loads into a store with many node types.
These tests check that the sharing never leaks a change from one object to another."""

import pandas as pd
import pytest

from mavel_graph import KnowledgeGraph


def ring():
    g = KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3]}), "A", "id")
    g.add_connections(pd.DataFrame({"s": [1, 2, 3], "t": [2, 3, 1]}), "R", "A", "s", "A", "t")
    return g


def test_ten_thousand_chained_traversals():
    start = ring().type_filter("A").filter({"id": 1})
    chain = [start]
    for _ in range(10_000):
        chain.append(chain[-1].traverse("R", direction="outgoing"))
    # After k steps along the ring the selection holds node (1 + k) mod 3.
    for k in (0, 1, 2, 3, 9_999, 10_000):
        assert chain[k].id_values() == [(k % 3) + 1]
    assert chain[-1].explain().count("TRAVERSE") == 10_000
    assert start.explain().count("TRAVERSE") == 0


def test_branches_of_a_chain_do_not_see_each_other():
    base = ring().type_filter("A").traverse("R", direction="outgoing")
    before = (base.get_selection(), base.explain(), base.id_values())
    left = base.filter({"id": 2})
    right = base.traverse("R", direction="outgoing").sort("id", False)
    cleared = base.traverse("R", direction="outgoing")
    cleared.clear()
    assert (base.get_selection(), base.explain(), base.id_values()) == before
    assert left.id_values() == [2]
    assert sorted(right.id_values()) == [1, 2, 3]
    assert cleared.explain() == KnowledgeGraph().explain()


def test_add_nodes_after_many_node_types():
    g = KnowledgeGraph()
    one = pd.DataFrame({"id": [1], "v": [2]})
    for i in range(3_000):
        g.add_nodes(one, f"T{i}", "id")
    report = g.add_nodes(pd.DataFrame({"id": [1, 2], "v": [5, 6]}), "T7", "id")
    assert (report["nodes_created"], report["nodes_updated"]) == (1, 1)
    assert len(g.node_types) == 3_000
    assert sorted(g.type_filter("T7").id_values()) == [1, 2]


@pytest.mark.parametrize("type_size", [3, 5_000])
def test_small_batches_into_a_large_type_answer_as_into_a_small_one(type_size):
    # A small batch into a large type resolves its ids through the store's
    # id index; the answers must not depend on the type's size.
    g = KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(type_size), "v": 0}), "P", "id")
    # Two rows of one new id create two nodes; existing ids are updated.
    batch = pd.DataFrame({"id": [10**9, 10**9, 1, 2], "v": [1, 2, 3, 4]})
    report = g.add_nodes(batch, "P", "id")
    assert (report["nodes_created"], report["nodes_updated"]) == (2, 2)
    assert g.graph_info()["node_count"] == type_size + 2
    assert g.get_node_by_id("P", 1)["v"] == 3
    links = pd.DataFrame({"s": [1, 10**9, 10**10], "t": [2, 2, 2]})
    report = g.add_connections(links, "R", "P", "s", "P", "t")
    assert report["connections_created"] == 2
    assert g.type_filter("P").filter({"id": 2}).traverse("R", direction="incoming").node_count() == 2
