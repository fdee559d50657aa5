"""traverse: directions, plain and filtered paths, connection conditions, sort and limit per
parent, the in-place form, errors, plan steps and the selection texts it leaves."""

import pandas as pd
import pytest

import mavel_graph

# Person indices 0-4, Company 5-6 (slots are handed out in load order).
PEOPLE = [(1, "Alice", 30), (2, "Bob", 25), (3, "Carol", 35), (4, "Dave", 40), (5, "Eve", 22)]
COMPANIES = [(10, "Acme"), (20, "Globex")]
# KNOWS: Alice->Bob (2010), Alice->Carol (2015), Dave->Alice, Bob->Bob (2020), Carol->Alice (2001)
KNOWS = [(1, 2, 2010), (1, 3, 2015), (4, 1, None), (2, 2, 2020), (3, 1, 2001)]
WORKS_AT = [(1, 10), (2, 10), (3, 20)]


def build():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame(PEOPLE, columns=["pid", "name", "age"]), "Person", "pid", "name")
    g.add_nodes(pd.DataFrame(COMPANIES, columns=["cid", "name"]), "Company", "cid", "name")
    knows = pd.DataFrame(KNOWS, columns=["src", "dst", "since"]).astype({"since": "Int64"})
    g.add_connections(knows, "KNOWS", "Person", "src", "Person", "dst", columns=["since"])
    works = pd.DataFrame(WORKS_AT, columns=["src", "dst"])
    g.add_connections(works, "WORKS_AT", "Person", "src", "Company", "dst")
    return g


@pytest.fixture
def g():
    return build()


def people(g, *names):
    return g.type_filter("Person").filter({"title": {"in": list(names)}})


def groups(kg):
    """{parent title: sorted child titles} of the last level."""
    out = kg.get_nodes(flatten_single_parent=False)
    return {key: sorted(n["title"] for n in nodes) for key, nodes in out.items()}


@pytest.mark.parametrize(
    "start, direction, expected",
    [
        ("Alice", "outgoing", ["Bob", "Carol"]),
        ("Alice", "incoming", ["Carol", "Dave"]),
        ("Alice", None, ["Bob", "Carol", "Dave"]),  # Carol both ways, listed once
        ("Bob", None, ["Alice", "Bob"]),  # the self-loop puts Bob into his own group
        ("Eve", None, None),  # no connection of the type: no group
    ],
)
def test_direction(g, start, direction, expected):
    t = people(g, start).traverse("KNOWS", direction=direction)
    assert groups(t) == ({} if expected is None else {start: expected})


def test_plain_traversal_drops_empty_groups_options_keep_them(g):
    src = people(g, "Alice", "Bob", "Eve")
    assert set(groups(src.traverse("KNOWS"))) == {"Alice", "Bob"}
    for kwargs in ({"max_nodes": 10}, {"filter_target": {}}):
        assert groups(src.traverse("KNOWS", **kwargs))["Eve"] == []
        assert len(groups(src.traverse("KNOWS", **kwargs))) == 3
    assert groups(src.traverse("KNOWS", max_nodes=0)) == {"Alice": [], "Bob": [], "Eve": []}


@pytest.mark.parametrize(
    "condition, expected",
    [
        ({"since": {">": 2005}}, ["Bob", "Carol"]),
        ({"since": 2010}, ["Bob"]),
        ({"since": {"is_null": True}}, ["Dave"]),  # a missing property passes only is_null
        ({"since": {"is_not_null": True}}, ["Bob", "Carol"]),
        ({"since": {"!=": 2010}}, ["Carol"]),
        ({"KNOWS": "x"}, []),  # the connection type is not a property
    ],
)
def test_connection_conditions(g, condition, expected):
    t = people(g, "Alice").traverse("KNOWS", filter_connection=condition)
    assert groups(t) == {"Alice": expected}


def test_target_filter_sort_and_limit_per_parent(g):
    src = people(g, "Alice", "Bob")
    t = src.traverse(
        "KNOWS", filter_target={"age": {">": 24}}, sort_target=("age", False), max_nodes=1
    )
    # Alice reaches Bob 25, Carol 35, Dave 40; Bob reaches Alice 30 and himself.
    assert groups(t) == {"Alice": ["Dave"], "Bob": ["Alice"]}
    ordered = src.traverse("KNOWS", sort_target="age").get_nodes(flatten_single_parent=False)
    assert [n["age"] for n in ordered["Alice"]] == [25, 35, 40]
    assert [n["title"] for n in ordered["Bob"]] == ["Bob", "Alice"]


def test_new_level_false_rewrites_parent_groups(g):
    first = people(g, "Alice", "Bob").traverse("KNOWS", direction="outgoing")
    second = first.traverse("WORKS_AT", direction="outgoing", new_level=False)
    assert groups(second) == {"Alice": ["Acme", "Globex"], "Bob": ["Acme"]}
    sel = second.get_selection()
    assert sel.count("Level ") == 2
    assert "Traverse: type=WORKS_AT, dir=outgoing\n" in sel
    assert "Traverse: type=KNOWS" not in sel
    assert second.explain().endswith("-> TRAVERSE WORKS_AT (3 nodes)")


def test_new_level_false_on_parentless_group_keeps_nodes(g):
    src = people(g, "Alice", "Bob")
    t = src.traverse("KNOWS", new_level=False)
    assert sorted(t.indices()) == sorted(src.indices())
    assert "        Traverse: type=KNOWS\n" in t.get_selection()
    assert "Filter:" not in t.get_selection()
    assert t.explain().count("TRAVERSE KNOWS (2 nodes)") == 1


def test_node_under_two_parents_gives_one_group(g):
    # Bob is reached from Alice and from himself; the second hop keys one group by him.
    two = people(g, "Alice", "Bob").traverse("KNOWS", direction="outgoing")
    hop = two.traverse("WORKS_AT", direction="outgoing")
    assert groups(hop) == {"Bob": ["Acme"], "Carol": ["Globex"]}


def test_level_index_reads_an_earlier_level(g):
    t = people(g, "Alice").traverse("KNOWS", direction="outgoing")
    back = t.traverse("WORKS_AT", level_index=0)
    assert groups(back) == {"Alice": ["Acme"]}
    assert back.get_selection().count("Level ") == 3


@pytest.mark.parametrize(
    "setup, kwargs, message",
    [
        ("fresh", {"connection_type": "NOPE"}, "Connection type 'NOPE' does not exist in graph"),
        ("empty", {"connection_type": "NOPE", "level_index": 9, "direction": "x"},
         "Connection type 'NOPE' does not exist in graph"),
        ("fresh", {"connection_type": "KNOWS"}, "No source nodes available for traversal"),
        ("people", {"connection_type": "KNOWS", "level_index": 1, "direction": "x"},
         "No valid source level found for traversal"),
        ("fresh", {"connection_type": "KNOWS", "direction": "x"},
         "No source nodes available for traversal"),
        ("people", {"connection_type": "KNOWS", "direction": "OUTGOING"},
         "Invalid direction: OUTGOING. Must be 'incoming' or 'outgoing'"),
        ("people", {"connection_type": "KNOWS", "direction": ""},
         "Invalid direction: . Must be 'incoming' or 'outgoing'"),
    ],
)
def test_errors_in_order(g, setup, kwargs, message):
    src = {
        "fresh": g,
        "empty": mavel_graph.KnowledgeGraph(),
        "people": g.type_filter("Person"),
    }[setup]
    before = (src.explain(), src.get_selection())
    with pytest.raises(ValueError) as err:
        src.traverse(**kwargs)
    assert str(err.value) == message
    assert (src.explain(), src.get_selection()) == before


@pytest.mark.parametrize(
    "kwargs, exc, name",
    [
        ({"connection_type": 5}, TypeError, "connection_type"),
        ({"connection_type": "KNOWS", "filter_target": [1]}, TypeError, "filter_target"),
        ({"connection_type": "KNOWS", "filter_connection": "x"}, TypeError, "filter_connection"),
        ({"connection_type": "KNOWS", "new_level": 1}, TypeError, "new_level"),
        ({"connection_type": "KNOWS", "direction": 1}, TypeError, "direction"),
        ({"connection_type": "KNOWS", "max_nodes": -1}, OverflowError, None),
        ({"connection_type": "KNOWS", "level_index": -1}, OverflowError, None),
    ],
)
def test_argument_types(g, kwargs, exc, name):
    with pytest.raises(exc) as err:
        g.type_filter("Person").traverse(**kwargs)
    if name:
        assert f"'{name}'" in str(err.value)


def test_condition_and_sort_errors_raise_before_traversal(g):
    src = g.type_filter("Person")
    with pytest.raises(ValueError, match="Unsupported operator: ~"):
        src.traverse("NOPE", filter_target={"age": {"~": 1}})
    with pytest.raises(ValueError, match="Sort specification cannot be empty"):
        src.traverse("NOPE", sort_target=[])


class CondDict(dict):
    pass


def test_dict_subclass_conditions(g):
    t = people(g, "Alice").traverse("KNOWS", filter_connection=CondDict(since=2010))
    assert groups(t) == {"Alice": ["Bob"]}


def test_plan_and_original_unchanged(g):
    src = g.type_filter("Person")
    t = src.traverse("KNOWS")
    assert src.explain() == "TYPE_FILTER Person (5 nodes)"
    # Alice: Bob, Carol, Dave; Bob: Alice, Bob; Carol: Alice; Dave: Alice.
    assert t.explain() == "TYPE_FILTER Person (5 nodes) -> TRAVERSE KNOWS (7 nodes)"
    assert t.node_count() == 7
    assert src.node_count() == 5


def test_selection_text_of_a_traversal(g):
    t = people(g, "Alice", "Bob").traverse("WORKS_AT", direction="outgoing", max_nodes=5)
    assert t.get_selection() == (
        "Selection State:\n"
        "\n"
        "Level 0:\n"
        "    Operations:\n"
        "        Filter: type=Equals(String(\"Person\"))\n"
        "        Filter: title=In([String(\"Alice\"), String(\"Bob\")])\n"
        "    Selections:\n"
        "        Root Selection\n"
        "            Children: 2 (Person): [0, 1]\n"
        "\n"
        "Level 1:\n"
        "    Operations:\n"
        "        Traverse: type=WORKS_AT, dir=outgoing, max=5\n"
        "    Selections:\n"
        "        Parent [0]: Person - Alice\n"
        "            Children: 1 (Company): [5]\n"
        "        Parent [1]: Person - Bob\n"
        "            Children: 1 (Company): [5]\n"
    )


def test_traversal_reaching_nothing_stays_empty(g):
    t = people(g, "Eve").traverse("KNOWS")
    assert t.node_count() == 0
    assert t.get_nodes() == []
    assert t.filter({}).node_count() == 0
    assert t.sort("age").node_count() == 0
    assert t.max_nodes(3).node_count() == 0
    assert t.explain().endswith("TRAVERSE KNOWS (0 nodes)")


def test_grouped_get_nodes_of_a_traversal(g):
    t = people(g, "Alice").traverse("WORKS_AT")
    assert t.get_nodes(parent_info=True) == {
        "id": 1, "title": "Alice", "type": "Person",
        "nodes": [{"id": 10, "title": "Acme", "type": "Company"}],
    }
    by_id = people(g, "Alice", "Bob").traverse("WORKS_AT").get_nodes(parent_type="id")
    assert sorted(by_id) == ["1", "2"]


def test_connection_types_known_after_upkeep(g):
    g.vacuum()
    g.reindex()
    assert groups(people(g, "Alice").traverse("WORKS_AT")) == {"Alice": ["Acme"]}


@pytest.fixture
def titled():
    """Parents titled A, A, A_2 (P, indices 0-2), children x, y (3, 4) and two Q parents
    whose titles are numbers (5, 6), so their groups read as Unknown."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3, 4, 5], "name": ["A", "A", "A_2", "x", "y"]}),
                "P", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [6, 7], "t": [7, 8]}), "Q", "id", "t")
    g.add_connections(pd.DataFrame({"s": [1, 2, 3, 3], "t": [4, 4, 5, 4]}), "R", "P", "s",
                      "P", "t")
    g.add_connections(pd.DataFrame({"s": [6, 7], "t": [4, 5]}), "R", "Q", "s", "P", "t")
    return g


@pytest.mark.parametrize(
    "parent_type, kwargs, expected",
    [
        # A generated key never replaces a group whose base key is the same text.
        (None, {}, {"A": ["x"], "A_2": ["x"], "A_2_2": ["x", "y"]}),
        ("id", {}, {"1": ["x"], "2": ["x"], "3": ["x", "y"]}),
        ("idx", {}, {"0": ["x"], "1": ["x"], "2": ["x", "y"]}),
        ("idx", {"max_nodes": 0}, {"0": [], "1": [], "2": []}),
    ],
)
def test_grouped_get_nodes_keys(titled, parent_type, kwargs, expected):
    t = titled.type_filter("P").traverse("R", direction="outgoing")
    got = t.get_nodes(parent_type=parent_type, flatten_single_parent=False, **kwargs)
    assert {k: sorted(n["title"] for n in v) for k, v in got.items()} == expected


def test_grouped_get_nodes_limit_per_group(titled):
    t = titled.type_filter("P").traverse("R", direction="outgoing")
    got = t.get_nodes(parent_type="idx", max_nodes=1)
    assert {k: len(v) for k, v in got.items()} == {"0": 1, "1": 1, "2": 1}


def test_grouped_get_nodes_unknown_parents_and_parent_info(titled):
    t = titled.type_filter("Q").traverse("R", direction="outgoing")
    assert {k: [n["title"] for n in v] for k, v in t.get_nodes(flatten_single_parent=False).items()} == {
        "Unknown": ["x"], "Unknown_2": ["y"]}
    assert t.get_nodes(parent_info=True) == {
        "Unknown": {"id": 6, "title": "Unknown", "type": "Q",
                    "children": [{"id": 4, "title": "x", "type": "P"}]},
        "Unknown_2": {"id": 7, "title": "Unknown", "type": "Q",
                      "children": [{"id": 5, "title": "y", "type": "P"}]},
    }
    one = titled.type_filter("P").filter({"id": 1}).traverse("R")
    assert one.get_nodes(parent_info=True, flatten_single_parent=False) == {
        "A": {"id": 1, "title": "A", "type": "P",
              "children": [{"id": 4, "title": "x", "type": "P"}]},
    }


# Every call of this family on each kind of object, failing ones included: the object it is
# called on keeps its selection, plan and store.
CALLS = [
    lambda o: o.traverse("KNOWS"),
    lambda o: o.traverse("KNOWS", new_level=False, max_nodes=1),
    lambda o: o.traverse("KNOWS", level_index=0, direction="incoming", sort_target="age"),
    lambda o: o.traverse("NOPE"),
    lambda o: o.traverse("KNOWS", direction="Both"),
    lambda o: o.union(o),
    lambda o: o.intersection(o.type_filter("Company")),
    lambda o: o.difference(o),
    lambda o: o.symmetric_difference(o.type_filter("Person")),
    lambda o: o.expand(),
    lambda o: o.expand(hops=0),
    lambda o: o.to_subgraph(),
    lambda o: o.subgraph_stats(),
    lambda o: o.to_df(),
]


@pytest.mark.parametrize("call", range(len(CALLS)))
@pytest.mark.parametrize("start", ["fresh", "filtered", "traversed"])
def test_object_called_on_never_changes(g, start, call):
    obj = {
        "fresh": g,
        "filtered": g.type_filter("Person"),
        "traversed": g.type_filter("Person").traverse("KNOWS", direction="outgoing"),
    }[start]

    def state():
        return (obj.explain(), obj.get_selection(), obj.indices(), obj.get_schema(),
                obj.node_type_counts(), obj.graph_info())

    before = state()
    try:
        CALLS[call](obj)
    except ValueError:
        pass
    assert state() == before
