"""expand by hops, to_subgraph and subgraph_stats."""

import pandas as pd
import pytest

import mavel_graph


def chain():
    """a-b-c-d (indices 0-3) with mixed directions and types, and a lone node e (4)."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3, 4, 5], "name": list("abcde")}), "N", "id", "name")
    g.add_connections(pd.DataFrame({"s": [1, 3], "t": [2, 4]}), "X", "N", "s", "N", "t")
    g.add_connections(pd.DataFrame({"s": [3], "t": [2]}), "Y", "N", "s", "N", "t")
    return g


def titles(kg):
    return sorted(n["title"] for n in kg.get_nodes())


@pytest.mark.parametrize(
    "start, hops, expected",
    [
        (["a"], None, "ab"),
        (["a"], 1, "ab"),
        (["a"], 2, "abc"),
        (["a"], 10, "abcd"),
        (["a"], 0, "a"),
        (["d", "e"], 2, "bcde"),
        (["e"], 3, "e"),
    ],
)
def test_expand_by_hops(start, hops, expected):
    src = chain().type_filter("N").filter({"title": {"in": start}})
    out = src.expand() if hops is None else src.expand(hops=hops)
    assert titles(out) == list(expected)
    assert list(out.get_nodes(flatten_single_parent=False)) == ["Root"]
    assert out.explain().endswith(f"-> EXPAND ({len(expected)} nodes)")
    assert titles(src) == sorted(start)


def test_expand_on_fresh_object_is_empty_not_the_graph():
    g = chain()
    out = g.expand()
    assert out.node_count() == 0
    assert out.get_nodes() == []
    assert out.filter({}).node_count() == 0
    assert out.explain() == "EXPAND (0 nodes)"


def test_expand_zero_hops_collapses_groups():
    t = chain().type_filter("N").traverse("X")
    out = t.expand(hops=0)
    assert sorted(out.indices()) == sorted(set(t.indices()))
    assert list(out.get_nodes(flatten_single_parent=False)) == ["Root"]


@pytest.mark.parametrize("hops, exc", [(-1, OverflowError), (1.5, TypeError), ("2", TypeError)])
def test_expand_argument_errors(hops, exc):
    with pytest.raises(exc):
        chain().expand(hops=hops)


def people():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame({"pid": [1, 2, 3], "name": ["Ann", "Ben", "Cid"], "age": [20, 30, 40]}),
        "Person", "pid", "name",
    )
    g.add_nodes(pd.DataFrame({"cid": [10], "name": ["Acme"]}), "Company", "cid", "name")
    knows = pd.DataFrame({"s": [1, 2, 1, 3], "t": [2, 1, 3, 3], "since": [2001, 2002, 2003, 2004]})
    g.add_connections(knows, "KNOWS", "Person", "s", "Person", "t", columns=["since"])
    works = pd.DataFrame({"s": [1, 2], "t": [10, 10]})
    g.add_connections(works, "WORKS_AT", "Person", "s", "Company", "t")
    return g


def by_id(kg):
    return {n["id"]: n for n in kg.get_nodes()}


def test_to_subgraph_copies_nodes_connections_and_types():
    g = people()
    sel = g.type_filter("Person").filter({"title": {"in": ["Ann", "Ben"]}})
    sub = sel.to_subgraph()
    assert sub.explain() == "No query operations recorded"
    assert by_id(sub) == by_id(sel)  # ids, titles, types and properties
    assert sub.node_types == ["Person"]
    # Only connections between copied nodes: Ann<->Ben, not Ann->Cid or WORKS_AT.
    stats = sub.type_filter("Person").subgraph_stats()
    assert stats == {
        "node_count": 2, "edge_count": 2, "node_types": {"Person": 2},
        "connection_types": {"KNOWS": 2},
    }
    assert stats == sel.subgraph_stats()
    reached = sub.type_filter("Person").traverse("KNOWS", direction="outgoing")
    assert reached.get_nodes(flatten_single_parent=False) == {
        "Ann": [by_id(sub)[2]], "Ben": [by_id(sub)[1]],
    }
    assert "Connection Type: KNOWS (Person -> Person)" in sub.get_schema()
    assert "WORKS_AT" not in sub.get_schema()
    with pytest.raises(ValueError, match="Connection type 'WORKS_AT' does not exist in graph"):
        sub.type_filter("Person").traverse("WORKS_AT")


def test_to_subgraph_keeps_connection_properties():
    sub = people().type_filter("Person").to_subgraph()
    t = sub.type_filter("Person").traverse("KNOWS", filter_connection={"since": {">=": 2003}})
    assert {k: sorted(n["title"] for n in v) for k, v in t.get_nodes(
        flatten_single_parent=False).items()} == {"Ann": ["Cid"], "Ben": [], "Cid": ["Ann", "Cid"]}


def test_to_subgraph_leaves_the_source_unchanged_and_is_independent():
    g = people()
    sel = g.type_filter("Person")
    before = (g.get_nodes(), sel.explain(), sel.get_selection(), g.get_schema())
    sub = sel.to_subgraph()
    sub.add_nodes(pd.DataFrame({"pid": [9], "name": ["Zed"]}), "Person", "pid", "name")
    assert len(sub.get_nodes()) == 4
    assert (g.get_nodes(), sel.explain(), sel.get_selection(), g.get_schema()) == before
    assert len(g.get_nodes()) == 4  # 3 people and Acme


def test_node_reached_from_two_parents_is_copied_once():
    g = people()
    t = g.type_filter("Person").traverse("KNOWS", direction="incoming")  # Cid under Ann and Cid
    assert t.node_count() > len(set(t.indices()))
    stats = t.subgraph_stats()
    sub = t.to_subgraph()
    assert stats["node_count"] == len(set(t.indices())) == len(sub.get_nodes())
    assert stats["edge_count"] == 4
    assert sub.type_filter("Person").subgraph_stats() == stats


def test_empty_selection():
    g = people()
    empty = g.type_filter("Person").filter({"age": {">": 99}})
    assert empty.subgraph_stats() == {
        "node_count": 0, "edge_count": 0, "node_types": {}, "connection_types": {},
    }
    sub = empty.to_subgraph()
    assert sub.get_nodes() == {}
    assert sub.node_types == []
    # A fresh object selects nothing for these calls.
    assert g.subgraph_stats()["node_count"] == 0


def test_subgraph_stats_key_order_and_mixed_types():
    g = people()
    stats = g.type_filter("Person").union(g.type_filter("Company")).subgraph_stats()
    assert list(stats) == ["node_count", "edge_count", "node_types", "connection_types"]
    assert stats["node_types"] == {"Person": 3, "Company": 1}
    assert stats["connection_types"] == {"KNOWS": 4, "WORKS_AT": 2}
    assert stats["edge_count"] == 6


def test_docstrings():
    kg = mavel_graph.KnowledgeGraph
    assert kg.expand.__doc__.startswith("Expand the current selection by N hops.")
    assert "hops=2" in kg.expand.__doc__
    assert kg.to_subgraph.__doc__.startswith(
        "Extract the currently selected nodes into a new independent subgraph.")
    doc = kg.subgraph_stats.__doc__
    assert doc.startswith("Get statistics about the subgraph that would be extracted.")
    assert all(k in doc for k in ("node_count", "edge_count", "node_types", "connection_types"))
    assert kg.expand.__text_signature__ == "($self, hops=None)"


def test_saved_subgraph_loads_back(tmp_path):
    sub = people().type_filter("Person").to_subgraph()
    path = str(tmp_path / "sub.mvg")
    sub.save(path)
    back = mavel_graph.load(path)
    assert by_id(back) == by_id(sub)
    assert back.type_filter("Person").subgraph_stats() == sub.type_filter("Person").subgraph_stats()
    assert back.type_filter("Person").traverse("KNOWS").node_count() > 0


def test_indices_that_name_no_node_of_this_store():
    """A union with an object on a larger store brings in indices past this store's slots:
    they have no neighbours, stay through expand and are skipped when copying or counting."""
    g = chain()
    big = mavel_graph.KnowledgeGraph()
    big.add_nodes(pd.DataFrame({"id": range(12)}), "X", "id")
    stale = g.type_filter("N").filter({"title": "a"}).union(big.type_filter("X").filter(
        {"id": {">=": 10}}))
    assert sorted(stale.indices()) == [0, 10, 11] and stale.node_count() == 3
    assert titles(stale) == ["a"] and len(stale.to_df()) == 1

    plain = stale.traverse("X")
    assert plain.get_nodes(parent_type="idx", flatten_single_parent=False) == {
        "0": [by_id(g)[2]]}
    limited = stale.traverse("X", max_nodes=5)
    grouped = limited.get_nodes(parent_type="idx", parent_info=True)
    assert sorted(grouped) == ["0", "10", "11"]
    assert grouped["10"] == {"title": "Unknown", "children": []}

    assert sorted(stale.expand(hops=3).indices()) == [0, 1, 2, 3, 10, 11]
    assert stale.subgraph_stats() == {
        "node_count": 1, "edge_count": 0, "node_types": {"N": 1}, "connection_types": {},
    }
    sub = stale.to_subgraph()
    assert sub.get_nodes() == [by_id(g)[1]]


def test_subgraph_starts_without_reports_or_mutation_stats():
    g = people()
    assert g.get_report_history() != []
    sub = g.type_filter("Person").to_subgraph()
    assert sub.get_report_history() == [] and sub.get_last_report() == {}
    assert sub.get_operation_index() == 0 and sub.last_mutation_stats is None
    assert sub.list_indexes() == []
