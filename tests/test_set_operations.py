"""union, intersection, difference and symmetric_difference of two selections."""

import pandas as pd
import pytest

import mavel_graph

AGES = {"Ann": 20, "Ben": 30, "Cid": 40, "Dot": 50, "Eli": 60}


@pytest.fixture
def g():
    g = mavel_graph.KnowledgeGraph()
    rows = pd.DataFrame({"pid": range(1, 6), "name": list(AGES), "age": list(AGES.values())})
    g.add_nodes(rows, "Person", "pid", "name")
    edges = pd.DataFrame({"s": [1, 1, 2], "t": [2, 3, 3]})
    g.add_connections(edges, "KNOWS", "Person", "s", "Person", "t")
    return g


def titles(kg):
    return sorted(n["title"] for n in kg.get_nodes())


def ages(g, op, value):
    return g.type_filter("Person").filter({"age": {op: value}})


@pytest.mark.parametrize(
    "method, expected",
    [
        ("union", ["Ann", "Ben", "Cid", "Dot", "Eli"]),
        ("intersection", ["Cid"]),
        ("difference", ["Ann", "Ben"]),
        ("symmetric_difference", ["Ann", "Ben", "Dot", "Eli"]),
    ],
)
def test_set_algebra(g, method, expected):
    young = ages(g, "<=", 40)  # Ann Ben Cid
    old = ages(g, ">=", 40)  # Cid Dot Eli
    result = getattr(young, method)(old)
    assert titles(result) == expected
    # One group without parent; the object called on and the other keep theirs.
    assert list(result.get_nodes(flatten_single_parent=False)) == ["Root"]
    assert titles(young) == ["Ann", "Ben", "Cid"]
    assert titles(old) == ["Cid", "Dot", "Eli"]


def test_difference_is_not_symmetric_and_symmetric_is_union_minus_intersection(g):
    a, b = ages(g, "<", 45), ages(g, ">", 25)
    assert titles(a.difference(b)) == ["Ann"]
    assert titles(b.difference(a)) == ["Dot", "Eli"]
    assert titles(a.symmetric_difference(b)) == titles(a.union(b).difference(a.intersection(b)))


def test_fresh_object_has_an_empty_node_set(g):
    filtered = ages(g, ">", 45)
    assert titles(g.union(filtered)) == ["Dot", "Eli"]
    assert g.intersection(filtered).node_count() == 0
    assert filtered.intersection(g).node_count() == 0


def test_empty_result_stays_empty(g):
    empty = ages(g, "<", 25).intersection(ages(g, ">", 55))
    assert empty.node_count() == 0
    assert empty.get_nodes() == []
    assert empty.get_nodes(flatten_single_parent=False) == {"Root": []}
    # Later narrowing calls do not read the empty level as the whole graph.
    assert empty.filter({}).node_count() == 0
    assert empty.max_nodes(5).node_count() == 0
    assert empty.expand().node_count() == 0
    assert "Root Selection" in empty.get_selection()


def test_self_union_after_traversal_collapses_groups(g):
    t = g.type_filter("Person").traverse("KNOWS")  # Ben and Cid each under two parents
    assert t.node_count() > len(set(t.indices()))
    u = t.union(t)
    assert sorted(u.indices()) == sorted(set(t.indices()))
    assert list(u.get_nodes(flatten_single_parent=False)) == ["Root"]
    # Levels, operations and plan of the first object are kept.
    assert u.explain() == t.explain()
    assert u.get_selection().count("Level ") == 2
    assert "Traverse: type=KNOWS" in u.get_selection()


def test_node_under_two_parents_counts_once(g):
    t = g.type_filter("Person").traverse("KNOWS", direction="outgoing")  # Cid under Ann and Ben
    inter = t.intersection(ages(g, "==", 40))
    assert inter.indices() == [2]


def test_other_objects_plan_and_store_are_ignored(g):
    other = mavel_graph.KnowledgeGraph()
    other.add_nodes(pd.DataFrame({"id": [7, 8]}), "X", "id")  # indices 0 and 1 there
    result = ages(g, ">", 25).union(other.type_filter("X"))
    assert result.explain() == "TYPE_FILTER Person (5 nodes) -> FILTER (4 nodes)"
    # Indices combine as numbers: 0 and 1 name Ann and Ben in this store.
    assert titles(result) == ["Ann", "Ben", "Cid", "Dot", "Eli"]


def test_repeating_gives_the_same_set(g):
    a, b = ages(g, "<", 45), ages(g, ">", 25)
    assert sorted(a.union(b).indices()) == sorted(a.union(b).indices())


@pytest.mark.parametrize("method", ["union", "intersection", "difference", "symmetric_difference"])
@pytest.mark.parametrize("other", [5, None, "graph"])
def test_other_must_be_a_graph(g, method, other):
    with pytest.raises(TypeError) as err:
        getattr(g, method)(other)
    text = str(err.value)
    assert "'other'" in text and "KnowledgeGraph" in text and type(other).__name__ in text


def test_docstrings():
    kg = mavel_graph.KnowledgeGraph
    assert kg.union.__doc__ == (
        "Perform union of two selections - combines all nodes from both selections\n"
        "Returns a new KnowledgeGraph with the union of both selections"
    )
    assert kg.intersection.__doc__ == (
        "Perform intersection of two selections - keeps only nodes present in both\n"
        "Returns a new KnowledgeGraph with only nodes that exist in both selections"
    )
    assert kg.difference.__doc__ == (
        "Perform difference of two selections - keeps nodes in self but not in other\n"
        "Returns a new KnowledgeGraph with nodes from self that are not in other"
    )
    assert kg.symmetric_difference.__doc__ == (
        "Perform symmetric difference of two selections - keeps nodes in either but not both\n"
        "Returns a new KnowledgeGraph with nodes that are in exactly one of the selections"
    )
    assert kg.union.__text_signature__ == "($self, other)"
