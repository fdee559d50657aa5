"""update and selection_to_new_connections: values written onto selected nodes, connections
made from a selection's parent groups, their reports, copy-on-write and index upkeep."""

import datetime
import random

import pandas as pd
import pytest

import mavel_graph

PEOPLE = pd.DataFrame(
    {
        "pid": [1, 2, 3, 4],
        "name": ["Ann", "Bob", "Cid", "Dee"],
        "age": [40, 25, 33, 25],
        "active": [True, False, True, True],
    }
)
TEAMS = pd.DataFrame({"tid": [10, 20], "name": ["Red", "Blue"]})
MEMBERS = pd.DataFrame({"tid": [10, 10, 20], "pid": [1, 2, 3]})


def build():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(PEOPLE, "Person", "pid", "name")
    g.add_nodes(TEAMS, "Team", "tid", "name")
    g.add_connections(MEMBERS, "HAS", "Team", "tid", "Person", "pid")
    return g


@pytest.fixture
def g():
    return build()


def values_of(kg, prop, node_type="Person"):
    rows = kg.type_filter(node_type).get_properties(["title", prop])["Root"]
    return dict(rows)


def edge_count(kg):
    return kg.graph_info()["edge_count"]


# ---- update ------------------------------------------------------------------------------------


def test_update_sets_every_property_on_every_selected_node(g):
    sel = g.type_filter("Person").filter({"age": 25})
    out = sel.update({"x": 1, "y": "a"})
    assert list(out) == ["graph", "nodes_updated", "report_index"]
    assert out["nodes_updated"] == 4
    new = out["graph"]
    assert values_of(new, "x") == {"Ann": None, "Bob": 1, "Cid": None, "Dee": 1}
    assert values_of(new, "y") == {"Ann": None, "Bob": "a", "Cid": None, "Dee": "a"}
    schema = new.get_schema()
    assert "- x: Int64" in schema and "- y: String" in schema
    report = new.get_last_report()
    assert report["operation"] == "update"
    assert report["nodes_updated"] == 4 and report["nodes_skipped"] == 0
    assert report["processing_time_ms"] == 0.0 and not report["has_errors"]
    assert out["report_index"] == new.get_operation_index()


@pytest.mark.parametrize(
    "setup, properties, message",
    [
        (lambda g: g, {"a": 1}, "No nodes selected for update"),
        (lambda g: g.type_filter("Nobody"), {"a": 1}, "No nodes selected for update"),
        (lambda g: g.type_filter("Person"), {1: "a"}, "Property names must be strings"),
    ],
)
def test_update_errors(g, setup, properties, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        setup(g).update(properties)
    assert values_of(g, "a") == dict.fromkeys(["Ann", "Bob", "Cid", "Dee"])


@pytest.mark.parametrize(
    "value, type_name",
    [(datetime.date(2024, 1, 2), "date"), ([1, 2], "list"), (object(), "object")],
)
def test_update_refuses_values_it_cannot_store_before_writing(g, value, type_name):
    sel = g.type_filter("Person")
    with pytest.raises(TypeError) as err:
        sel.update({"ok": 1, "bad": value})
    assert str(err.value) == f"Unsupported value for property 'bad': '{type_name}' object"
    assert set(values_of(sel, "ok").values()) == {None}


def test_update_none_stores_null(g):
    out = g.type_filter("Person").update({"age": None})
    assert set(values_of(out["graph"], "age").values()) == {None}


def test_update_argument_types(g):
    sel = g.type_filter("Person")
    with pytest.raises(TypeError, match="properties"):
        sel.update([("a", 1)])
    with pytest.raises(TypeError, match="keep_selection"):
        sel.update({"a": 1}, keep_selection=1)


def test_empty_dict_counts_nothing_and_reports_no_error(g):
    out = g.type_filter("Person").update({})
    assert out["nodes_updated"] == 0
    assert out["graph"].get_last_report()["has_errors"] is False


def test_bool_records_unknown_and_reports_the_type_change(g):
    out = g.type_filter("Person").update({"active": False})
    report = out["graph"].get_last_report()
    assert report["errors"] == [
        "Type mismatch for property 'active': existing schema has 'Boolean', but data has 'Unknown'"
    ]
    assert "- active: Unknown" in out["graph"].get_schema()
    assert set(values_of(out["graph"], "active").values()) == {False}


@pytest.mark.parametrize("keep, kept", [(True, True), (False, False), (None, False)])
def test_keep_selection(g, keep, kept):
    sel = g.type_filter("Person").filter({"age": 25})
    new = sel.update({"z": 1}, keep_selection=keep)["graph"]
    assert (new.node_count() == 2) is kept
    if not kept:
        assert new.get_titles() == {}


def test_copy_on_write_shared_store(g):
    before = g.type_filter("Person")  # shares g's store
    sel = g.type_filter("Person")
    out = sel.update({"age": 1})
    assert set(values_of(out["graph"], "age").values()) == {1}
    assert set(values_of(sel, "age").values()) == {1}
    assert values_of(before, "age") == {"Ann": 40, "Bob": 25, "Cid": 33, "Dee": 25}
    assert values_of(g, "age")["Ann"] == 40


def test_unshared_store_changes_in_place_and_reports_stay_apart():
    sel = build().type_filter("Person")
    own_report = sel.get_last_report()
    out = sel.update({"age": 7})
    assert set(values_of(sel, "age").values()) == {7}
    assert out["graph"].get_last_report()["operation"] == "update"
    assert sel.get_last_report() == own_report


def test_nodes_in_two_groups_are_updated_twice(g):
    # Bob and Ann both reached from the Red team; a second traversal parent adds Cid.
    sel = g.type_filter("Team").traverse("HAS")
    assert sel.update({"seen": True})["nodes_updated"] == 3


def test_update_keeps_property_and_composite_indexes_current(g):
    g.create_index("Person", "age")
    g.create_composite_index("Person", ["age", "active"])
    out = g.type_filter("Person").filter({"title": "Ann"}).update({"age": 25})
    new = out["graph"]
    assert sorted(new.type_filter("Person").filter({"age": 25}).get_titles()["Root"]) == [
        "Ann",
        "Bob",
        "Dee",
    ]
    assert new.type_filter("Person").filter({"age": 40}).get_titles() == {}
    got = new.type_filter("Person").filter({"age": 25, "active": True}).get_titles()["Root"]
    assert sorted(got) == ["Ann", "Dee"]


def test_filter_with_index_equals_filter_without_after_random_updates():
    rng = random.Random(14)
    n = 60
    nodes = pd.DataFrame({"id": range(n), "k": [rng.randrange(5) for _ in range(n)]})
    plain = mavel_graph.KnowledgeGraph()
    plain.add_nodes(nodes, "N", "id")
    indexed = mavel_graph.KnowledgeGraph()
    indexed.add_nodes(nodes, "N", "id")
    indexed.create_index("N", "k")
    indexed.create_composite_index("N", ["k", "m"])
    for _ in range(300):
        ids = rng.sample(range(n), rng.randrange(1, 6))
        value = rng.choice([rng.randrange(6), float(rng.randrange(6)), str(rng.randrange(3))])
        prop = rng.choice(["k", "m"])
        for kg in (plain, indexed):
            kg.type_filter("N").filter({"id": {"in": ids}}).update({prop: value})
        probe = rng.choice([rng.randrange(6), float(rng.randrange(6)), str(rng.randrange(3))])
        for conditions in ({"k": probe}, {"k": probe, "m": probe}):
            a = plain.type_filter("N").filter(conditions).id_values()
            b = indexed.type_filter("N").filter(conditions).id_values()
            assert sorted(a) == sorted(b), conditions


def test_indices_beyond_32_bits_raise_overflow(g):
    with pytest.raises(OverflowError):
        g.type_filter("Person").get_titles(indices=[2**32])


# ---- selection_to_new_connections ----------------------------------------------------------------


def test_parent_groups_become_connections(g):
    sel = g.type_filter("Team").traverse("HAS")
    edges = edge_count(g)
    new = sel.selection_to_new_connections("LEADS", None, None)
    report = new.get_last_report()
    assert report["operation"] == "selection_to_new_connections"
    assert (report["connections_created"], report["connections_skipped"]) == (3, 0)
    assert "errors" not in report
    assert edge_count(new) == edges + 3
    out = new.type_filter("Team").traverse("LEADS").get_titles()
    assert {k: sorted(v) for k, v in out.items()} == {"Red": ["Ann", "Bob"], "Blue": ["Cid"]}
    schema = new.get_schema()
    assert "LEADS" in schema and "Team" in schema


@pytest.mark.parametrize(
    "mode, created, added",
    [(None, 3, 0), ("update", 3, 0), ("preserve", 3, 0), ("replace", 3, 0), ("skip", 0, 0)],
)
def test_a_connection_of_the_same_type_is_the_conflict(g, mode, created, added):
    sel = g.type_filter("Team").traverse("HAS")
    edges = edge_count(g)
    new = sel.selection_to_new_connections("HAS", None, mode)
    assert new.get_last_report()["connections_created"] == created
    assert edge_count(new) == edges + added


def test_a_connection_of_another_type_is_no_conflict(g):
    # The traversal's own HAS connections do not stop MEMBER connections.
    sel = g.type_filter("Team").traverse("HAS")
    new = sel.selection_to_new_connections("MEMBER", None, "skip")
    assert new.get_last_report()["connections_created"] == 3
    assert edge_count(new) == edge_count(g) + 3


def test_parentless_selection_makes_no_pairs_but_records_the_type(g):
    new = g.type_filter("Person").selection_to_new_connections("NEW", None, None)
    report = new.get_last_report()
    assert report["connections_created"] == 0 and report["connections_skipped"] == 0
    assert "NEW" not in new.get_schema()
    # The type is now known to traversal.
    assert new.type_filter("Person").traverse("NEW").get_titles() == {}
    with pytest.raises(ValueError, match="does not exist"):
        g.type_filter("Person").traverse("NEW")


def test_fresh_graph_gives_a_report_of_zeros():
    new = mavel_graph.KnowledgeGraph().selection_to_new_connections("X", None, None)
    report = new.get_last_report()
    assert (report["connections_created"], report["connections_skipped"]) == (0, 0)
    assert report["processing_time_ms"] == 0.0


def test_unknown_conflict_text(g):
    sel = g.type_filter("Team").traverse("HAS")
    with pytest.raises(ValueError) as err:
        sel.selection_to_new_connections("X", None, "Update")
    assert str(err.value) == (
        "Unknown conflict handling mode: 'Update'. Valid options: 'update' (default), "
        "'replace', 'skip', 'preserve'"
    )


@pytest.mark.parametrize("keep, kept", [(True, True), (False, False), (None, False)])
def test_connections_keep_selection_and_copy_on_write(g, keep, kept):
    before = g.type_filter("Team")
    sel = g.type_filter("Team").traverse("HAS")
    new = sel.selection_to_new_connections("LEADS", keep, None)
    assert (new.node_count() == 3) is kept
    assert edge_count(sel) == edge_count(new) == edge_count(before) + 3
    assert sel.get_last_report()["operation"] == "add_connections"


def test_connection_arguments_are_required_and_typed(g):
    with pytest.raises(TypeError):
        g.selection_to_new_connections("X", None)
    with pytest.raises(TypeError, match="connection_type"):
        g.selection_to_new_connections(1, None, None)
    with pytest.raises(TypeError, match="conflict_handling"):
        g.selection_to_new_connections("X", None, 1)
