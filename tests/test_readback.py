"""Read-back of a selection per parent group: get_connections, get_titles, get_properties,
unique_values and children_properties_to_list, with their store_as forms."""

import pandas as pd
import pytest

import mavel_graph

# Person indices 0-3, Team 4-5 (slots are handed out in load order).
PEOPLE = pd.DataFrame(
    {
        "pid": [1, 2, 3, 4],
        "name": ["Ann", "Bob", "Cid", "Dee"],
        "age": [40, 25, 33, 25],
        "score": [2.0, 0.5, 1e20, float("nan")],
    }
)
TEAMS = pd.DataFrame({"tid": [10, 20], "name": ["Red", "Blue"]})
HAS = pd.DataFrame({"tid": [10, 10, 20], "pid": [1, 2, 3], "since": [2001, 2002, 2003]})


def build():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(PEOPLE, "Person", "pid", "name")
    g.add_nodes(TEAMS, "Team", "tid", "name")
    g.add_connections(HAS, "HAS", "Team", "tid", "Person", "pid", columns=["since"])
    return g


@pytest.fixture
def g():
    return build()


@pytest.fixture
def teams(g):
    return g.type_filter("Team").traverse("HAS")


def team_values(kg, prop):
    """{team title: value of prop}, read through a cleared copy of `kg`'s selection."""
    kg.clear()
    return dict(kg.type_filter("Team").get_properties(["title", prop])["Root"])


def sort_lists(d):
    return {k: sorted(v, key=repr) for k, v in d.items()}


# ---- a fresh level reads as nothing ---------------------------------------------------------


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda g: g.get_titles(), {}),
        (lambda g: g.get_properties(["age"]), {}),
        (lambda g: g.get_connections(), {}),
        (lambda g: g.unique_values("age", False, None, None, None, None, None), {"All": []}),
        (lambda g: g.unique_values("age", None, None, None, None, None, None), {}),
        (lambda g: g.children_properties_to_list(), {}),
    ],
)
def test_fresh_object_reads_as_empty(g, call, expected):
    assert call(g) == expected


# ---- get_titles and get_properties ------------------------------------------------------------


def test_titles_and_properties_of_a_parentless_group(g):
    people = g.type_filter("Person")
    assert people.get_titles() == {"Root": ["Ann", "Bob", "Cid", "Dee"]}
    assert people.get_titles(max_nodes=0) == {"Root": []}
    assert people.get_titles(max_nodes=2) == {"Root": ["Ann", "Bob"]}
    rows = people.get_properties(["age", "id", "missing"])["Root"]
    assert rows == [(40, 1, None), (25, 2, None), (33, 3, None), (25, 4, None)]
    assert people.get_properties([])["Root"] == [(), (), (), ()]


def test_properties_of_types_in_turn():
    # Nodes of two types alternate, and "w" is a different column of each type: every node's
    # values come from its own type's columns.
    g = mavel_graph.KnowledgeGraph()
    for k in range(3):
        g.add_nodes(pd.DataFrame({"id": [k], "name": [f"a{k}"], "v": [k + 0.5], "w": [k]}),
                    "A", "id", "name")
        g.add_nodes(pd.DataFrame({"id": [k], "name": [f"b{k}"], "w": [10 + k]}), "B", "id", "name")
    both = g.filter({"w": {">=": 0}})
    assert both.get_properties(["w", "v", "title"]) == {"Root": [
        (0, 0.5, "a0"), (10, None, "b0"), (1, 1.5, "a1"), (11, None, "b1"), (2, 2.5, "a2"),
        (12, None, "b2")]}
    assert both.unique_values("w", False, None, None, None, None, None) == {
        "All": [0, 10, 1, 11, 2, 12]}


def test_indices_keep_only_listed_members(g):
    people = g.type_filter("Person")
    # Index 5 is a team, outside the group: not added.
    assert people.get_titles(indices=[3, 1, 1, 5]) == {"Root": ["Bob", "Dee"]}
    assert people.get_properties(["age"], indices=(2,)) == {"Root": [(33,)]}


def test_grouped_titles_and_same_titled_parents(g, teams):
    assert sort_lists(teams.get_titles()) == {"Red": ["Ann", "Bob"], "Blue": ["Cid"]}
    assert teams.get_titles(max_nodes=1) in (
        {"Red": ["Ann"], "Blue": ["Cid"]},
        {"Red": ["Bob"], "Blue": ["Cid"]},
    )
    # Team 20 renamed Red: one key, holding the later group's list.
    g.add_nodes(pd.DataFrame({"tid": [20], "name": ["Red"]}), "Team", "tid", "name")
    out = g.type_filter("Team").traverse("HAS").get_titles()
    assert out == {"Red": ["Cid"]}


@pytest.mark.parametrize(
    "args, exc",
    [
        ((("age",),), None),
        (("age",), TypeError),
        (([1],), TypeError),
        ((["age"], -1), OverflowError),
        ((["age"], None, "12"), TypeError),
        ((["age"], None, [-1]), OverflowError),
    ],
)
def test_property_argument_types(g, args, exc):
    people = g.type_filter("Person")
    if exc is None:
        people.get_properties(*args)
    else:
        with pytest.raises(exc):
            people.get_properties(*args)


# ---- unique_values ------------------------------------------------------------------------------


def test_unique_values_grouped_and_ungrouped(g, teams):
    people = g.type_filter("Person")
    assert sorted(people.unique_values("age", False, None, None, None, None, None)["All"]) == [
        25,
        33,
        40,
    ]
    assert sort_lists(teams.unique_values("age", True, None, None, None, None, None)) == {
        "Red": [25, 40],
        "Blue": [33],
    }
    assert teams.unique_values("missing", None, None, None, None, None, None) == {
        "Red": [],
        "Blue": [],
    }
    # Level 0 is the team level itself: one parentless group.
    assert sorted(teams.unique_values("title", None, 0, None, None, None, None)["Root"]) == [
        "Blue",
        "Red",
    ]
    assert teams.unique_values("title", None, 5, None, None, None, None) == {}
    assert teams.unique_values("age", False, None, [0], None, None, None) == {"All": [40]}


def test_unique_values_keeps_every_nan_apart(g):
    people = g.type_filter("Person").update({"score": float("nan")}, keep_selection=True)["graph"]
    vals = people.unique_values("score", False, None, None, None, None, None)
    assert len(vals["All"]) == 4


def test_unique_values_store_as_joins_sorted_texts(teams, capsys):
    out = teams.unique_values("age", None, None, None, "ages", None, True)
    assert isinstance(out, mavel_graph.KnowledgeGraph)
    # The caller kept its selection and shares the changed store.
    assert teams.node_count() == 3 and out.node_count() == 3
    stored = team_values(out, "ages")
    assert stored == {"Red": "25, 40", "Blue": "33"}
    assert capsys.readouterr().out == ""
    assert team_values(teams, "ages") == stored


def set_values(kg, values):
    """A graph holding `kg`'s store with property v set per person (each update works on a
    copy of the store the chain shares with `kg`, so the returned graph carries it on)."""
    for title, value in values.items():
        kg = kg.type_filter("Person").filter({"title": title}).update({"v": value})["graph"]
    return kg


def test_unique_values_store_as_byte_order_and_truncation(g, capsys):
    kg = set_values(g, {"Ann": 10, "Bob": 9, "Cid": "x"})
    sel = kg.type_filter("Team").traverse("HAS")
    sel.unique_values("v", None, None, None, "joined", None, True)
    assert capsys.readouterr().out == ""
    sel.unique_values("v", None, None, None, "cut", 1, True)
    assert capsys.readouterr().out == (
        "Warning: Truncating value list from 2 to 1 items for parent: Red\n"
    )
    assert team_values(sel, "joined") == {"Red": "10, 9", "Blue": "x"}
    assert team_values(sel, "cut") == {"Red": "10", "Blue": "x"}


def test_unique_values_store_as_resets_the_callers_selection(teams):
    out = teams.unique_values("age", False, None, None, "ages", None, None)
    # The "All" group has no parent: nothing is stored, the selection is reset.
    assert teams.get_titles() == {}
    assert out.get_titles() == {}
    assert set(team_values(out, "ages").values()) == {None}
    with pytest.raises(ValueError, match="^No nodes to update$"):
        out.unique_values("age", None, None, None, "ages", None, None)


def test_unique_values_arguments_are_all_required(g):
    with pytest.raises(TypeError):
        g.unique_values("age", None, None, None, None, None)


# ---- get_connections ---------------------------------------------------------------------------


def test_connections_of_a_parentless_group(g):
    people = g.type_filter("Person").filter({"title": {"in": ["Ann", "Dee"]}})
    out = people.get_connections()
    # Dee has no connection and is left out.
    assert out == {
        "Ann": {
            "node_id": 1,
            "type": "Person",
            "incoming": {
                "HAS": {
                    "Red": {
                        "node_id": 10,
                        "connection_properties": {"since": 2001},
                        "node_properties": {},
                    }
                }
            },
            "outgoing": {},
        }
    }
    with_parent = people.get_connections(parent_info=True, include_node_properties=False)
    assert list(with_parent)[:1] == ["parent_title"] and with_parent["parent_title"] == "Root"
    assert "node_properties" not in with_parent["Ann"]["incoming"]["HAS"]["Red"]
    grouped = people.get_connections(flatten_single_parent=False)
    assert list(grouped) == ["Root"] and list(grouped["Root"]) == ["connections"]


def test_group_without_connected_nodes_stays_in_the_grouped_form(g):
    dee = g.type_filter("Person").filter({"title": "Dee"})
    assert dee.get_connections() == {}
    assert dee.get_connections(flatten_single_parent=False) == {"Root": {"connections": {}}}


def test_connections_grouped_by_parent(teams):
    out = teams.get_connections(parent_info=True, include_node_properties=False)
    assert set(out) == {"Red", "Blue"}
    red = out["Red"]
    assert list(red) == ["parent_id", "parent_type", "parent_idx", "connections"]
    assert (red["parent_id"], red["parent_type"], red["parent_idx"]) == (10, "Team", 4)
    assert sorted(red["connections"]) == ["Ann", "Bob"]
    assert red["connections"]["Bob"]["incoming"] == {
        "HAS": {"Red": {"node_id": 10, "connection_properties": {"since": 2002}}}
    }


def test_connections_of_an_index_list(g):
    assert g.get_connections(indices=[]) == {}
    out = g.get_connections(indices=[0, 0], flatten_single_parent=False)
    assert list(out) == ["Direct Lookup"] and list(out["Direct Lookup"]["connections"]) == ["Ann"]
    team = g.get_connections(indices=[4], include_node_properties=False)
    # Two connections to nodes titled alike would share a key; here the titles differ.
    assert sorted(team["Red"]["outgoing"]["HAS"]) == ["Ann", "Bob"]
    with pytest.raises(TypeError, match="indices"):
        g.get_connections(indices="0")


def test_connections_to_untitled_nodes_are_keyed_unknown():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3]}), "N", "id")  # titles are the integer ids
    g.add_connections(pd.DataFrame({"s": [1, 1], "t": [2, 3]}), "E", "N", "s", "N", "t")
    out = g.get_connections(indices=[0])
    assert list(out) == ["Unknown"]
    assert list(out["Unknown"]["outgoing"]["E"]) == ["Unknown"]


# ---- children_properties_to_list -------------------------------------------------------------------


def test_children_lists_per_parent(teams):
    out = teams.children_properties_to_list(sort="title")
    assert out == {"Red": "Ann, Bob", "Blue": "Cid"}
    assert teams.children_properties_to_list("age", sort="title") == {"Red": "40, 25", "Blue": "33"}
    assert teams.children_properties_to_list("missing") == {"Red": "", "Blue": ""}


def test_children_value_texts(teams):
    out = teams.children_properties_to_list("score", sort="title")
    assert out == {"Red": "2, 0.5", "Blue": "100000000000000000000"}


@pytest.mark.parametrize(
    "max_length, text",
    [(None, "Ann, Bob"), (8, "Ann, Bob"), (7, "Ann,..."), (6, "Ann..."), (3, "..."), (2, "..."), (0, "...")],
)
def test_children_max_length(teams, max_length, text):
    out = teams.children_properties_to_list(sort="title", max_length=max_length)
    assert out["Red"] == text


def test_children_cut_keeps_whole_characters():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "name": ["P", "ééé"]}), "N", "id", "name")
    g.add_connections(pd.DataFrame({"s": [1], "t": [2]}), "E", "N", "s", "N", "t")
    sel = g.type_filter("N").filter({"title": "P"}).traverse("E")
    # "ééé" is 6 bytes: a cut after 2 bytes ends a character, a cut after 1 does not.
    assert sel.children_properties_to_list(max_length=6) == {"P": "ééé"}
    assert sel.children_properties_to_list(max_length=5) == {"P": "é..."}
    assert sel.children_properties_to_list(max_length=4) == {"P": "..."}


def test_children_narrowing_does_not_touch_the_caller(teams):
    out = teams.children_properties_to_list(filter={"age": {">": 30}})
    assert out == {"Red": "Ann", "Blue": "Cid"}
    assert teams.children_properties_to_list(sort=("title", False), max_nodes=1) == {
        "Red": "Bob",
        "Blue": "Cid",
    }
    # Groups emptied by the narrowing are dropped, as by max_nodes itself.
    assert teams.children_properties_to_list(max_nodes=0) == {}
    assert teams.node_count() == 3


def test_children_parent_key_without_text_title():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [7, 8]}), "N", "id")
    g.add_connections(pd.DataFrame({"s": [7], "t": [8]}), "E", "N", "s", "N", "t")
    assert g.type_filter("N").filter({"id": 7}).traverse("E").children_properties_to_list() == {
        "node_0": "8"
    }


@pytest.mark.parametrize("keep", [True, False, None])
def test_children_store_as(g, teams, keep):
    before = g.type_filter("Team")
    new = teams.children_properties_to_list(sort="title", store_as="members", keep_selection=keep)
    assert isinstance(new, mavel_graph.KnowledgeGraph)
    assert (new.node_count() == 3) is bool(keep)
    assert new.get_last_report()["operation"] == "update_node_properties"
    assert teams.get_last_report()["operation"] != "update_node_properties"
    stored = team_values(new, "members")
    assert stored == {"Red": "Ann, Bob", "Blue": "Cid"}
    # The caller shares the changed store; a copy taken before keeps the old one.
    assert team_values(teams, "members") == stored
    assert set(dict(before.get_properties(["title", "members"])["Root"]).values()) == {None}


def test_children_store_as_without_parents_fails(g):
    with pytest.raises(ValueError, match="^No nodes to update$"):
        g.type_filter("Person").children_properties_to_list(store_as="x")


def test_children_argument_types(teams):
    with pytest.raises(TypeError, match="filter"):
        teams.children_properties_to_list(filter=[("age", 1)])
    with pytest.raises(OverflowError):
        teams.children_properties_to_list(max_length=-1)
