"""Reading nodes back: get_nodes (flat and grouped forms), node_count, indices, get_ids,
id_values and get_node_by_id."""

import numpy as np
import pandas as pd
import pytest

import mavel_graph


@pytest.fixture
def graph():
    """Five persons in slots 0-4 (ids 1-5), titles A, B, C, D, E; age on some."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3, 4, 5], "name": list("ABCDE"),
                              "age": [30, None, 50, 60, None]}), "Person", "id", "name")
    return g


def ids(nodes):
    return [n["id"] for n in nodes]


# ---------------------------------------------------------------------------
# get_nodes: flat forms


def test_fresh_selection_returns_every_node_in_slot_order(graph):
    nodes = graph.get_nodes()
    assert ids(nodes) == [1, 2, 3, 4, 5]
    assert nodes[0] == {"id": 1, "title": "A", "type": "Person", "age": 30.0}
    assert list(nodes[1]) == ["id", "title", "type"]  # empty cells give no property
    assert ids(graph.get_nodes(max_nodes=2)) == [1, 2]
    assert mavel_graph.KnowledgeGraph().get_nodes() == {}


@pytest.mark.parametrize(
    "chain",
    [
        lambda g: g.type_filter("Typo"),
        lambda g: g.type_filter("Person").filter({"age": {">": 100}}),
        lambda g: g.type_filter("Person").max_nodes(0),
    ],
)
def test_narrowed_empty_selection_stays_empty(graph, chain):
    empty = chain(graph)
    assert empty.get_nodes() == []
    assert (empty.node_count(), empty.indices(), empty.get_ids(), empty.id_values()) == (
        0, [], [], [])


def test_narrowed_selection_and_limit(graph):
    sel = graph.type_filter("Person").filter({"age": {">": 40}})
    assert ids(sel.get_nodes()) == [3, 4]
    assert ids(sel.get_nodes(max_nodes=1)) == [3]
    assert sel.get_nodes(max_nodes=0) == []


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({"indices": [4, 4, 99]}, [5, 5]),
        ({"indices": (1, 2, 3), "max_nodes": 2}, [2, 3]),
        ({"indices": [4, 4, 99], "flatten_single_parent": False}, {"Direct Lookup": [5, 5]}),
        ({"indices": []}, {}),
        ({"indices": [99]}, {}),
        ({"indices": np.array([0, 1])}, [1, 2]),
    ],
)
def test_get_nodes_by_index_list(graph, kwargs, expected):
    # The selection is not read: a narrowed selection gives the same answer.
    for g in (graph, graph.type_filter("Typo")):
        got = g.get_nodes(**kwargs)
        if isinstance(expected, dict):
            assert {k: ids(v) for k, v in got.items()} == expected
        else:
            assert ids(got) == expected


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"indices": [2**32]}, OverflowError, None),
        ({"indices": [2**32 + 1]}, OverflowError, None),  # never the slot of its low 32 bits
        ({"indices": [-1]}, OverflowError, None),
        ({"max_nodes": -1}, OverflowError, None),
        ({"indices": "12"}, TypeError, "argument 'indices': 'str' object cannot be cast as 'list'"),
        ({"indices": 3}, TypeError, "argument 'indices': 'int' object cannot be cast as 'list'"),
        ({"indices": [1.0]}, TypeError, "argument 'indices': 'float' object cannot be cast as 'int'"),
        ({"max_nodes": "2"}, TypeError, "argument 'max_nodes': 'str' object cannot be cast as 'int'"),
        ({"parent_type": 1}, TypeError, "argument 'parent_type': 'int' object cannot be cast as 'str'"),
        ({"parent_info": 1}, TypeError, "argument 'parent_info': 'int' object cannot be cast as 'bool'"),
        ({"flatten_single_parent": "no"}, TypeError,
         "argument 'flatten_single_parent': 'str' object cannot be cast as 'bool'"),
    ],
)
def test_get_nodes_argument_errors(graph, kwargs, error, text):
    with pytest.raises(error) as e:
        graph.get_nodes(**kwargs)
    if text is not None:
        assert str(e.value) == text


# ---------------------------------------------------------------------------
# get_nodes: grouped forms of a parentless group


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({"flatten_single_parent": False}, {"Root": [3, 4]}),
        ({"flatten_single_parent": False, "parent_type": "id"}, {"no_id": [3, 4]}),
        ({"flatten_single_parent": False, "parent_type": "idx"}, {"no_idx": [3, 4]}),
        ({"flatten_single_parent": False, "parent_type": "other"}, {"Root": [3, 4]}),
        ({"parent_info": True}, [3, 4]),  # no parent: the plain list
        ({"parent_type": "id"}, [3, 4]),
        ({"flatten_single_parent": None, "parent_info": None}, [3, 4]),
        ({"flatten_single_parent": False, "max_nodes": 0}, {"Root": []}),
    ],
)
def test_grouped_forms_without_parent(graph, kwargs, expected):
    got = graph.type_filter("Person").filter({"age": {">": 40}}).get_nodes(**kwargs)
    if isinstance(expected, dict):
        assert {k: ids(v) for k, v in got.items()} == expected
    else:
        assert ids(got) == expected


# ---------------------------------------------------------------------------
# get_nodes: groups by parent (needs traversal)


@pytest.fixture
def parents():
    """Parents with float ids 1.0, 2.0, 3.0, 4.5 titled A, A, A_2, 7, each linked to one
    child (ids 10-13)."""
    if not hasattr(mavel_graph.KnowledgeGraph, "traverse"):
        pytest.skip("traverse is not available yet")
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1.0, 2.0, 3.0, 4.5], "name": ["A", "A", "A_2", "7"]}),
                "Parent", "id", "name", column_types={"id": "float"})
    g.add_nodes(pd.DataFrame({"id": [10, 11, 12, 13]}), "Child", "id")
    g.add_connections(pd.DataFrame({"s": [1.0, 2.0, 3.0, 4.5], "t": [10, 11, 12, 13]}),
                      "HAS", "Parent", "s", "Child", "t", column_types={"s": "float"})
    return g


def children(g):
    return g.type_filter("Parent").traverse("HAS", direction="outgoing")


def test_grouped_keys_never_replace_each_other(parents):
    sel = children(parents)
    # Without a grouping argument the result is the flat list of every group's nodes.
    assert sorted(ids(sel.get_nodes())) == [10, 11, 12, 13]
    got = sel.get_nodes(flatten_single_parent=False)
    # Which group gets which key follows the (unspecified) group order, but every group
    # keeps an entry of its own.
    assert len(got) == 4
    assert {"A", "A_2", "7"} <= set(got) and len(set(got) - {"A", "A_2", "7"}) == 1
    assert sorted(ids(sum(got.values(), []))) == [10, 11, 12, 13]


def test_grouped_keys_by_id_index_and_parent_info(parents):
    sel = children(parents)
    by_id = sel.get_nodes(parent_type="id")
    assert sorted(by_id) == ["1", "2", "3", "4.5"]
    assert ids(by_id["4.5"]) == [13]
    assert sorted(sel.get_nodes(parent_type="idx")) == ["0", "1", "2", "3"]
    info = sel.get_nodes(parent_info=True)
    assert {"id": 3.0, "title": "A_2", "type": "Parent",
            "children": [{"id": 12, "title": 12, "type": "Child"}]} in info.values()
    limited = sel.get_nodes(max_nodes=0, flatten_single_parent=False)
    assert {k: ids(v) for k, v in limited.items()} == dict.fromkeys(info, [])


def test_single_parent_group(parents):
    single = parents.type_filter("Parent").filter({"id": 3.0}).traverse("HAS")
    assert single.get_nodes(parent_info=True) == {
        "id": 3.0, "title": "A_2", "type": "Parent",
        "nodes": [{"id": 12, "title": 12, "type": "Child"}]}
    assert ids(single.get_nodes()) == [12]
    assert {k: ids(v) for k, v in single.get_nodes(flatten_single_parent=False).items()} == {
        "A_2": [12]}


# ---------------------------------------------------------------------------
# node_count, indices, get_ids, id_values


def test_light_reads_on_a_fresh_and_a_narrowed_selection(graph):
    # A fresh selection holds no entry: the light reads report it as stored.
    assert (graph.node_count(), graph.indices(), graph.get_ids(), graph.id_values()) == (
        0, [], [], [])
    sel = graph.type_filter("Person").filter({"age": {">=": 50}})
    assert sel.node_count() == 2
    assert sel.indices() == [2, 3]
    assert sel.get_ids() == [{"id": 3, "title": "C", "type": "Person"},
                             {"id": 4, "title": "D", "type": "Person"}]
    assert [list(d) for d in sel.get_ids()] == [["id", "title", "type"]] * 2
    assert sel.id_values() == [3, 4]


def test_id_values_keep_the_id_kind():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": ["a", "b"]}), "S", "id")
    g.add_nodes(pd.DataFrame({"id": [1.5, 2.0]}), "F", "id", column_types={"id": "float"})
    assert g.type_filter("S").id_values() == ["a", "b"]
    assert g.type_filter("F").id_values() == [1.5, 2.0]


# ---------------------------------------------------------------------------
# get_node_by_id


@pytest.mark.parametrize(
    "stored, hint, query, found",
    [
        # ids loaded from an int64 column are unique ids
        ([5], None, 5, True),
        ([5], None, 5.0, True),
        ([5], None, np.int64(5), True),
        ([5], None, 5.5, False),
        ([5], None, "5", False),
        ([5], None, True, False),
        ([5], None, None, False),
        ([5], None, 2**32 + 5, False),
        # ids loaded as Int64
        ([5], "int", 5, True),
        ([5], "int", 5.0, True),
        ([-5], "int", -5, True),
        ([-5], "int", -5.0, True),
        # text ids
        (["5"], None, "5", True),
        (["5"], None, 5, False),
        # float ids match only floats
        ([5.0], "float", 5.0, True),
        ([5.0], "float", 5, False),
    ],
)
def test_get_node_by_id_variants(stored, hint, query, found):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": stored, "x": [1]}), "T", "id",
                column_types={"id": hint} if hint else None)
    for _ in range(2):  # the first call may build the id index; the second uses it
        got = g.get_node_by_id("T", query)
        assert (got is not None) == found
        if found:
            assert got["id"] == stored[0] and got["x"] == 1 and got["type"] == "T"


def test_get_node_by_id_unknown_type_and_shared_store(graph):
    assert graph.get_node_by_id("Nobody", 1) is None
    copy = graph.type_filter("Person")
    assert copy.get_node_by_id("Person", 3)["title"] == "C"
    assert graph.get_node_by_id("Person", 3)["title"] == "C"
    with pytest.raises(TypeError) as e:
        graph.get_node_by_id(1, 1)
    assert str(e.value) == "argument 'node_type': 'int' object cannot be cast as 'str'"


# ---------------------------------------------------------------------------
# Node dicts: keys, their order and every kind of value

@pytest.fixture
def mixed():
    """Type A with every value kind, a missing float and text, non-ASCII titles and a
    property named "type"; type B with other properties; a late A node whose keys come in
    another order than A's columns."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({
        "id": [1, 2, 3], "title": ["Ærø", "a", "日本語"], "score": [1.5, np.nan, -0.0],
        "n": [7, -2, 2**40], "name": ["x", None, "é"], "flag": [True, False, True],
        "day": pd.to_datetime(["2020-01-02", "1999-12-31", "2001-02-03"]),
        "type": ["own", "t", "u"]}), "A", "id", "title")
    g.add_nodes(pd.DataFrame({"id": ["k1", "k2"], "title": ["🙂 smile", ""],
                              "w": [0.25, 3.0]}), "B", "id", "title")
    g.add_nodes(pd.DataFrame({"id": [4], "title": ["late"], "flag": [False], "n": [5]}),
                "A", "id", "title")
    return g


MIXED_NODES = {
    1: [("id", 1), ("title", "Ærø"), ("type", "own"), ("score", 1.5), ("n", 7), ("name", "x"),
        ("flag", True), ("day", "2020-01-02")],
    2: [("id", 2), ("title", "a"), ("type", "t"), ("n", -2), ("flag", False),
        ("day", "1999-12-31")],
    3: [("id", 3), ("title", "日本語"), ("type", "u"), ("score", -0.0), ("n", 2**40),
        ("name", "é"), ("flag", True), ("day", "2001-02-03")],
    "k1": [("id", "k1"), ("title", "🙂 smile"), ("type", "B"), ("w", 0.25)],
    "k2": [("id", "k2"), ("title", ""), ("type", "B"), ("w", 3.0)],
    4: [("id", 4), ("title", "late"), ("type", "A"), ("flag", False), ("n", 5)],
}


@pytest.mark.parametrize("read,expected", [
    (lambda g: g.get_nodes(), [1, 2, 3, "k1", "k2", 4]),
    (lambda g: g.get_nodes(flatten_single_parent=False)["Root"], [1, 2, 3, "k1", "k2", 4]),
    (lambda g: g.type_filter("A").get_nodes(max_nodes=3), [1, 2, 3]),
    (lambda g: g.get_nodes(indices=[5, 4, 0, 0]), [4, "k2", 1, 1]),
    (lambda g: [g.get_node_by_id("A", 3), g.get_node_by_id("B", "k1")], [3, "k1"]),
], ids=["flat", "grouped", "narrowed", "indices", "by_id"])
def test_node_dicts_keep_key_order_and_value_kinds(mixed, read, expected):
    # repr tells True from 1 and -0.0 from 0.0, which == does not.
    got = [repr(list(d.items())) for d in read(mixed)]
    assert got == [repr(MIXED_NODES[i]) for i in expected]


def test_node_count_before_a_pending_sort_completes(graph):
    # The count is read without sorting; the sort still takes effect for the next read.
    s = graph.type_filter("Person").sort("age", ascending=False)
    assert s.node_count() == 5
    assert ids(s.get_nodes()) == ids(graph.type_filter("Person").sort("age", ascending=False)
                                      .get_nodes())
    assert s.node_count() == 5
