"""Index commands: single-property and composite indexes, rebuilds and id indexes."""

import pandas as pd
import pytest

import mavel_graph


@pytest.fixture
def graph():
    """Three persons aged 30, 30 and 41 in two cities, and one city node."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3], "name": ["Ann", "Bob", "Cy"], "age": [30, 30, 41],
                              "city": ["Oslo", "Rome", "Oslo"]}), "Person", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [9], "name": ["Oslo"]}), "City", "id", "name")
    return g


def test_create_index_and_its_figures(graph):
    assert graph.create_index("Person", "age") == {
        "type": "Person", "property": "age", "unique_values": 2, "created": True}
    assert graph.index_stats("Person", "age") == {
        "type": "Person", "property": "age", "unique_values": 2, "total_entries": 3,
        "avg_entries_per_value": 1.5}
    assert graph.has_index("Person", "age") is True
    graph.create_index("Person", "city")
    assert sorted(graph.list_indexes(), key=lambda d: d["property"]) == [
        {"type": "Person", "property": "age"}, {"type": "Person", "property": "city"}]
    assert graph.drop_index("Person", "age") is True
    assert graph.drop_index("Person", "age") is False
    assert graph.list_indexes() == [{"type": "Person", "property": "city"}]


def test_index_on_a_type_without_nodes(graph):
    assert graph.create_index("Nobody", "x") == {
        "type": "Nobody", "property": "x", "unique_values": 0, "created": True}
    assert graph.index_stats("Nobody", "x") == {
        "type": "Nobody", "property": "x", "unique_values": 0, "total_entries": 0,
        "avg_entries_per_value": 0.0}


def test_composite_index_commands(graph):
    assert graph.create_composite_index("Person", ["city", "age"]) == {
        "type": "Person", "properties": ["city", "age"], "unique_combinations": 3}
    assert graph.composite_index_stats("Person", ("city", "age")) == {
        "type": "Person", "properties": ["city", "age"], "unique_combinations": 3,
        "total_entries": 3, "avg_entries_per_combination": 1.0}
    assert graph.list_composite_indexes() == [{"type": "Person", "properties": ["city", "age"]}]
    assert graph.has_composite_index("Person", ["city", "age"]) is True
    # The property order is part of the key.
    assert graph.has_composite_index("Person", ["age", "city"]) is False
    assert graph.drop_composite_index("Person", ["age", "city"]) is False
    assert graph.drop_composite_index("Person", ["city", "age"]) is True
    assert graph.list_composite_indexes() == []


@pytest.mark.parametrize("call, expected", [
    (lambda g: g.index_stats("Person", "age"), None),
    (lambda g: g.has_index("Person", "age"), False),
    (lambda g: g.drop_index("Ghost", "x"), False),
    (lambda g: g.composite_index_stats("Person", ["age"]), None),
    (lambda g: g.has_composite_index("Person", []), False),
    (lambda g: g.drop_composite_index("Person", ["age"]), False),
    (lambda g: g.list_indexes(), []),
    (lambda g: g.list_composite_indexes(), []),
    (lambda g: g.rebuild_indexes(), 0),
    (lambda g: g.build_id_indices(["Ghost"]), None),
    (lambda g: g.build_id_indices(), None),
    (lambda g: g.build_id_indices(None), None),
], ids=["index_stats", "has_index", "drop_index", "composite_index_stats",
        "has_composite_index", "drop_composite_index", "list_indexes", "list_composite_indexes",
        "rebuild_indexes", "build_id_indices ghost", "build_id_indices all",
        "build_id_indices None"])
def test_missing_indexes_answer_without_raising(graph, call, expected):
    assert call(graph) == expected


@pytest.mark.parametrize("call, argument", [
    (lambda g: g.create_composite_index("P", "ab"), "properties"),
    (lambda g: g.drop_composite_index("P", "ab"), "properties"),
    (lambda g: g.has_composite_index("P", "ab"), "properties"),
    (lambda g: g.composite_index_stats("P", "ab"), "properties"),
    (lambda g: g.build_id_indices("Person"), "node_types"),
])
def test_a_str_is_not_a_sequence_of_names(graph, call, argument):
    with pytest.raises(TypeError) as info:
        call(graph)
    assert str(info.value) == f"argument '{argument}': 'str' object cannot be cast as 'list'"


@pytest.mark.parametrize("call, message", [
    (lambda g: g.create_index(1, "x"), "argument 'node_type': 'int' object cannot be cast as 'str'"),
    (lambda g: g.has_index("P", None), "argument 'property': 'NoneType' object cannot be cast as 'str'"),
    (lambda g: g.create_composite_index("P", ["a", 2]),
     "argument 'properties': 'int' object cannot be cast as 'str'"),
])
def test_wrong_argument_types(graph, call, message):
    with pytest.raises(TypeError) as info:
        call(graph)
    assert str(info.value) == message


def test_rebuild_indexes_counts_single_property_indexes(graph):
    graph.create_index("Person", "age")
    graph.create_index("City", "name")
    graph.create_composite_index("Person", ["age"])
    assert graph.rebuild_indexes() == 2
    assert graph.index_stats("Person", "age")["total_entries"] == 3


def test_indexes_follow_later_loads(graph):
    graph.create_index("Person", "age")
    graph.create_composite_index("Person", ["city", "age"])
    graph.add_nodes(pd.DataFrame({"id": [4, 5], "age": [41, 52], "city": ["Rome", "Rome"]}),
                    "Person", "id")
    assert graph.index_stats("Person", "age")["total_entries"] == 5
    assert graph.composite_index_stats("Person", ["city", "age"])["total_entries"] == 5
    assert graph.rebuild_indexes() == 1
    assert graph.index_stats("Person", "age") == {
        "type": "Person", "property": "age", "unique_values": 3, "total_entries": 5,
        "avg_entries_per_value": 5 / 3}


def test_index_figures_after_a_file_load(tmp_path, graph):
    graph.create_index("Person", "age")
    graph.create_index("Ghost", "x")
    graph.create_composite_index("Person", ["city", "age"])
    graph.save(str(tmp_path / "g.mg"))
    loaded = mavel_graph.load(str(tmp_path / "g.mg"))
    key = lambda d: (d["type"], d.get("property", ""))
    assert sorted(loaded.list_indexes(), key=key) == sorted(graph.list_indexes(), key=key)
    assert loaded.list_composite_indexes() == graph.list_composite_indexes()
    for t, p in (("Person", "age"), ("Ghost", "x")):
        assert loaded.index_stats(t, p) == graph.index_stats(t, p)
    assert (loaded.composite_index_stats("Person", ["city", "age"])
            == graph.composite_index_stats("Person", ["city", "age"]))
    assert loaded.graph_info()["property_index_count"] == 2
    assert loaded.filter({"age": 30}).get_nodes() == graph.filter({"age": 30}).get_nodes()


def test_index_made_after_a_copy_is_not_seen_by_the_copy(graph):
    older = graph.type_filter("Person")
    graph.create_index("Person", "age")
    assert graph.has_index("Person", "age")
    assert not older.has_index("Person", "age")
    newer = graph.type_filter("Person")
    newer.drop_index("Person", "age")
    assert graph.has_index("Person", "age")


def test_build_id_indices_then_lookups(graph):
    assert graph.build_id_indices(["Ghost", "Person"]) is None
    assert graph.get_node_by_id("Ghost", 1) is None
    assert graph.get_node_by_id("Person", 2)["title"] == "Bob"
    assert graph.build_id_indices(("City",)) is None
    assert graph.get_node_by_id("City", 9)["title"] == "Oslo"


def _people():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(40), "name": [f"p{i}" for i in range(40)],
                              "age": [20 + i % 4 for i in range(40)],
                              "score": [i % 7 for i in range(40)],
                              "city": [["Oslo", "Rome"][i % 2] for i in range(40)]}),
                "Person", "id", "name")
    return g


def _update(g):
    sel = g.type_filter("Person").filter({"score": {">": 2}})
    sel.update({"age": 99})
    sel.clear()  # the whole store again, as this object now holds it
    return sel


def _calculate(g):
    return g.type_filter("Person").calculate("score * 2", store_as="age")


def _cypher(g):
    g.cypher("MATCH (p:Person) WHERE p.score > 2 SET p.age = p.score * 3")
    return g


# Writes of a name go straight to its column unless an index covers that name: each writer,
# with an index on the written name, a composite holding it, or indexes on other names only,
# must leave every index answering as a scan does.
@pytest.mark.parametrize("write", [_update, _calculate, _cypher])
@pytest.mark.parametrize("indexes", [
    [("age",)], [("age", "city")], [("city",)], [("score", "city")], [("city",), ("age", "city")],
])
def test_writers_keep_every_index_in_step(write, indexes):
    g = _people()
    for names in indexes:
        if len(names) == 1:
            g.create_index("Person", names[0])
        else:
            g.create_composite_index("Person", list(names))
    out = write(g)

    def figures():
        return [out.index_stats("Person", names[0]) if len(names) == 1
                else out.composite_index_stats("Person", list(names)) for names in indexes]

    kept = figures()
    out.reindex()  # built afresh from the nodes: an index kept in step has the same figures
    assert kept == figures()
    people = out.type_filter("Person")
    nodes = people.get_nodes()
    assert any(n["age"] not in range(20, 24) for n in nodes)  # the write took effect
    for age in sorted({n["age"] for n in nodes}):
        for cond in ({"age": age}, {"age": age, "city": "Oslo"}):
            scan = sorted(n["id"] for n in nodes if all(n[k] == v for k, v in cond.items()))
            assert sorted(n["id"] for n in people.filter(cond).get_nodes()) == scan, cond
    for score in range(7):
        cond = {"score": score, "city": "Rome"}
        scan = sorted(n["id"] for n in nodes if n["score"] == score and n["city"] == "Rome")
        assert sorted(n["id"] for n in people.filter(cond).get_nodes()) == scan, cond
