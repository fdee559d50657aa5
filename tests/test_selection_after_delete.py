"""Selections whose parent node a Cypher DELETE removed, before and after a CREATE refills the slot.

A selection keeps a group keyed by the removed parent (its children are still selected). The
group must read as a group of a parent that is no longer live, also once a later CREATE has put
an unrelated node into the parent's slot, and nothing may be written onto that new node through
the group.
"""

import pytest

import mavel_graph


def owners():
    """Ann and Bob each own one car; the selection groups the cars by owner."""
    g = mavel_graph.KnowledgeGraph()
    g.cypher(
        "CREATE (a:P {name: 'Ann'}), (b:P {name: 'Bob'}), (c:C {name: 'c1', v: 10}), "
        "(d:C {name: 'c2', v: 20}), (a)-[:OWNS {x: 5}]->(c), (b)-[:OWNS {x: 7}]->(d)"
    )
    sel = g.type_filter("P").traverse("OWNS")
    ann = g.type_filter("P").filter({"name": "Ann"}).indices()
    # Each object copies the store on its first write, so delete and create go through the
    # selection itself.
    sel.cypher("MATCH (n:P {name: 'Ann'}) DETACH DELETE n")
    return sel, ann


def refill(sel, ann, query="CREATE (:Z {name: 'Zed'})"):
    sel.cypher(query)
    # The new node took Ann's slot.
    assert [n["title"] for n in sel.get_nodes(indices=ann)] == ["Zed"]


READERS = {
    "get_titles": lambda s: s.get_titles(),
    "get_properties": lambda s: s.get_properties(["name", "v"]),
    "unique_values": lambda s: s.unique_values("v", None, None, None, None, None, None),
    "get_nodes": lambda s: s.get_nodes(parent_info=True, flatten_single_parent=False),
    "get_nodes by idx": lambda s: s.get_nodes(parent_type="idx", parent_info=True),
    "get_connections": lambda s: s.get_connections(parent_info=True, flatten_single_parent=False),
    "count": lambda s: s.count(None, None, None, None),
    "statistics": lambda s: s.statistics("v", None),
    "calculate": lambda s: s.calculate("sum(v)"),
    "children_properties_to_list": lambda s: s.children_properties_to_list(),
    "get_selection": lambda s: s.get_selection(),
    # Narrowing calls rewrite the groups and must keep what they know of the parent.
    "filter": lambda s: s.filter({"v": {">": 0}}).get_titles(),
    "sort": lambda s: s.sort("name").get_titles(),
    "max_nodes": lambda s: s.max_nodes(5).get_titles(),
    "traverse in place": lambda s: s.traverse("OWNS", new_level=False).get_titles(),
}


@pytest.mark.parametrize("reader", READERS.values(), ids=READERS.keys())
def test_a_removed_parent_reads_the_same_after_its_slot_is_refilled(reader):
    sel, ann = owners()
    right_after_delete = reader(sel)
    refill(sel, ann)
    assert reader(sel) == right_after_delete


def test_a_removed_parent_reads_as_unknown_with_its_index():
    sel, ann = owners()
    refill(sel, ann)
    assert sel.get_titles() == {"Unknown": ["c1"], "Bob": ["c2"]}
    assert sel.count(None, None, None, None) == {f"node_{ann[0]}": 1, "Bob": 1}
    stats = sel.statistics("v", None)
    assert stats["parent_idx"] == [ann[0], stats["parent_idx"][1]]
    assert (stats["parent_type"][0], stats["parent_title"][0], stats["parent_id"][0]) == (
        "", None, None)
    unknown = sel.get_nodes(parent_info=True, flatten_single_parent=False)["Unknown"]
    assert list(unknown) == ["title", "children"]
    assert [n["title"] for n in unknown["children"]] == ["c1"]

WRITERS = {
    "calculate": lambda s: s.calculate("sum(v)", store_as="s"),
    "count": lambda s: s.count(None, True, "s", None),
    "children_properties_to_list": lambda s: s.children_properties_to_list(store_as="s"),
    "unique_values": lambda s: s.unique_values("name", None, None, None, "s", None, True),
}


@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_nothing_is_stored_on_the_node_that_refilled_a_removed_parent(writer):
    sel, ann = owners()
    refill(sel, ann)
    out = writer(sel)
    stored = out.cypher("MATCH (n) WHERE n.s IS NOT NULL RETURN n.name AS n")
    assert stored == [{"n": "Bob"}]


def test_no_connection_is_made_from_the_node_that_refilled_a_removed_parent():
    sel, ann = owners()
    refill(sel, ann)
    out = sel.selection_to_new_connections("MADE", None, None)
    made = out.cypher("MATCH (a)-[:MADE]->(b) RETURN a.name AS a, b.name AS b")
    assert made == [{"a": "Bob", "b": "c2"}]
    assert out.get_last_report()["connections_skipped"] == 1


def test_connection_aggregation_passes_over_the_node_that_refilled_a_removed_parent():
    sel, ann = owners()
    refill(sel, ann, "MATCH (c:C {name: 'c1'}) CREATE (z:Z {name: 'Zed'})-[:NEAR {x: 99}]->(c)")
    assert sel.calculate("sum(x)", aggregate_connections=True) == {"Bob": 7.0}
    out = sel.calculate("sum(x)", store_as="s", aggregate_connections=True)
    assert out.cypher("MATCH (n) WHERE n.s IS NOT NULL RETURN n.name AS n, n.s AS s") == [
        {"n": "Bob", "s": 7.0}]
