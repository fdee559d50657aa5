"""Loading nodes and connections with add_nodes / add_connections.

Covers the report dicts and warning texts, the four conflict modes for nodes and
connections, the error texts (and that a failing call leaves the graph as it was), the
column types that loads record, index upkeep during loads and copy-on-write of the store.
"""

import re

import numpy as np
import pandas as pd
import pytest

import mavel_graph

SKIP_WARNING = (
    "Skipped {n} rows: could not parse ID field '{f}'. If IDs are strings, pass "
    "column_types={{'{f}'\n: 'string'}}"
)
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


def people(n=3, start=1):
    ids = list(range(start, start + n))
    return pd.DataFrame({"id": ids, "name": [f"P{i}" for i in ids], "age": [20 + i for i in ids]})


@pytest.fixture
def graph():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(people(3), "Person", "id", "name")
    g.add_nodes(pd.DataFrame({"id": ["x", "y"], "name": ["X", "Y"]}), "Company", "id", "name")
    return g


def node(g, node_type, node_id):
    return g.get_node_by_id(node_type, node_id)


# ---------------------------------------------------------------------------
# Report dicts


def test_add_nodes_report_dict_and_history():
    g = mavel_graph.KnowledgeGraph()
    r = g.add_nodes(people(3), "Person", "id", "name")
    assert list(r) == [
        "operation", "timestamp", "nodes_created", "nodes_updated", "nodes_skipped",
        "processing_time_ms", "has_errors",
    ]
    assert (r["operation"], r["nodes_created"], r["nodes_updated"], r["nodes_skipped"]) == (
        "add_nodes", 3, 0, 0)
    assert TIMESTAMP.match(r["timestamp"])
    assert isinstance(r["processing_time_ms"], float) and r["processing_time_ms"] >= 0
    assert r["has_errors"] is False
    assert g.get_operation_index() == 1
    assert g.get_last_report() == r


def test_add_nodes_skip_warning_text_and_has_errors():
    g = mavel_graph.KnowledgeGraph()
    # object column: None is skipped; the ints and the text become text ids.
    df = pd.DataFrame({"key": pd.Series([1, None, 3, "x"], dtype=object)})
    r = g.add_nodes(df, "Thing", "key")
    assert (r["nodes_created"], r["nodes_skipped"]) == (3, 1)
    assert r["errors"] == [SKIP_WARNING.format(n=1, f="key")]
    assert list(r)[-2:] == ["errors", "has_errors"] and r["has_errors"] is True
    assert sorted(x["id"] for x in g.get_nodes()) == ["1", "3", "x"]
    # The stored copy of the report carries the same warning.
    assert g.get_last_report()["errors"] == r["errors"]


def test_int_id_column_skips_ids_that_are_not_unique_ids():
    g = mavel_graph.KnowledgeGraph()
    r = g.add_nodes(pd.DataFrame({"id": [-5, 7, 2**32]}), "N", "id")
    assert (r["nodes_created"], r["nodes_skipped"]) == (1, 2)
    assert r["errors"] == [SKIP_WARNING.format(n=2, f="id")]
    # With a string hint the same column loads completely, as text ids.
    r = g.add_nodes(pd.DataFrame({"id": [-5, 7, 2**32]}), "S", "id", column_types={"id": "string"})
    assert (r["nodes_created"], r["nodes_skipped"]) == (3, 0)
    assert node(g, "S", "-5")["id"] == "-5"


def test_empty_dataframe_load():
    g = mavel_graph.KnowledgeGraph()
    r = g.add_nodes(pd.DataFrame({"id": pd.Series([], dtype="int64")}), "Empty", "id")
    assert (r["nodes_created"], r["nodes_updated"], r["nodes_skipped"]) == (0, 0, 0)
    assert "errors" not in r and r["has_errors"] is False
    assert g.node_types == ["Empty"]  # the metadata still records the type
    assert g.get_operation_index() == 1


def test_add_connections_report_dict_and_warnings(graph):
    df = pd.DataFrame({
        "s": [1, None, 2, 9, 9, 3],
        "t": ["x", "x", None, "x", "nope", "y"],
    })
    r = graph.add_connections(df, "WORKS_AT", "Person", "s", "Company", "t")
    assert list(r) == [
        "operation", "timestamp", "connections_created", "connections_skipped",
        "property_fields_tracked", "processing_time_ms", "errors", "has_errors",
    ]
    assert (r["operation"], r["connections_created"], r["connections_skipped"]) == (
        "add_connections", 2, 4)
    assert r["property_fields_tracked"] == 0
    assert r["errors"] == [
        "Skipped 1 rows: null values in source ID field 's'",
        "Skipped 1 rows: null values in target ID field 't'",
        "Skipped 2 rows: source node not found in type 'Person'",
        "Skipped 1 rows: target node not found in type 'Company'",
    ]
    assert r["has_errors"] is True
    assert graph.get_last_report()["errors"] == r["errors"]


# ---------------------------------------------------------------------------
# Conflict handling


@pytest.mark.parametrize(
    "mode, created, updated, age, extra, name",
    [
        (None, 0, 1, 99, "e", "New"),
        ("update", 0, 1, 99, "e", "New"),
        ("replace", 0, 1, 99, None, "New"),  # properties not given are removed
        ("preserve", 0, 1, 21, "e", "P1"),   # existing values and title stay
        ("skip", 0, 0, 21, "e", "P1"),
    ],
)
def test_node_conflict_modes(mode, created, updated, age, extra, name):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1], "name": ["P1"], "age": [21], "extra": ["e"]}),
                "Person", "id", "name")
    r = g.add_nodes(pd.DataFrame({"id": [1], "name": ["New"], "age": [99]}),
                    "Person", "id", "name", conflict_handling=mode)
    assert (r["nodes_created"], r["nodes_updated"]) == (created, updated)
    n = node(g, "Person", 1)
    assert (n["title"], n["age"], n.get("extra")) == (name, age, extra)


def test_preserve_sets_a_null_title_only():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "name": [None, "B"]}), "P", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [1, 2], "name": ["A2", "B2"]}), "P", "id", "name",
                conflict_handling="preserve")
    assert [node(g, "P", i)["title"] for i in (1, 2)] == ["A2", "B"]


def test_without_title_field_existing_titles_stay_and_new_nodes_take_their_id():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1], "name": ["One"]}), "P", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [1, 2]}), "P", "id")
    assert node(g, "P", 1)["title"] == "One"
    assert node(g, "P", 2)["title"] == 2


def test_duplicate_new_ids_create_separate_nodes_and_reload_updates():
    g = mavel_graph.KnowledgeGraph()
    df = pd.DataFrame({"id": [1, 2, 2], "v": [1.0, 2.0, 3.0]})
    assert g.add_nodes(df, "P", "id")["nodes_created"] == 3
    r = g.add_nodes(df, "P", "id")
    assert (r["nodes_created"], r["nodes_updated"]) == (0, 3)
    assert g.node_count() == 0 and len(g.get_nodes()) == 3
    # The id lookup answers with the later of the two nodes.
    assert node(g, "P", 2)["v"] == 3.0


def outgoing(g, person_id):
    """{connection type: properties} of the outgoing connections of one person, or None
    while get_connections is not available."""
    if not hasattr(g, "get_connections"):
        return None
    result = g.type_filter("Person").filter({"id": person_id}).get_connections()
    (node_dict,) = result.values()
    return {ctype: entry["connection_properties"]
            for ctype, others in node_dict["outgoing"].items() for entry in others.values()}


@pytest.mark.parametrize("mode", ["update", "replace", "skip", "preserve"])
def test_connection_of_other_type_is_no_conflict(graph, mode):
    p = pd.DataFrame({"s": [1], "t": [2], "w": [1.0]})
    graph.add_connections(p, "WORKS_WITH", "Person", "s", "Person", "t", columns=["w"])
    p["w"] = 5.0
    r = graph.add_connections(p, "KNOWS", "Person", "s", "Person", "t", columns=["w"],
                              conflict_handling=mode)
    assert (r["connections_created"], r["connections_skipped"]) == (1, 0)
    assert graph.graph_info()["edge_count"] == 2
    out = outgoing(graph, 1)
    if out is not None:
        assert out == {"WORKS_WITH": {"w": 1.0}, "KNOWS": {"w": 5.0}}


@pytest.mark.parametrize(
    "mode, created, props",
    [
        ("update", 1, {"w": 5.0, "note": "n"}),
        ("replace", 1, {"w": 5.0}),
        ("preserve", 1, {"w": 1.0, "note": "n"}),
        ("skip", 0, {"w": 1.0, "note": "n"}),
    ],
)
def test_connection_conflict_modes_same_type(graph, mode, created, props):
    graph.add_connections(pd.DataFrame({"s": [1], "t": [2], "w": [1.0], "note": ["n"]}),
                          "KNOWS", "Person", "s", "Person", "t", columns=["w", "note"])
    r = graph.add_connections(pd.DataFrame({"s": [1], "t": [2], "w": [5.0]}),
                              "KNOWS", "Person", "s", "Person", "t", columns=["w"],
                              conflict_handling=mode)
    assert (r["connections_created"], r["connections_skipped"]) == (created, 0)
    assert graph.graph_info()["edge_count"] == 1
    out = outgoing(graph, 1)
    if out is not None:
        assert out == {"KNOWS": props}


def test_repeated_pair_in_one_load_and_reload(graph):
    df = pd.DataFrame({"s": [1, 1, 2], "t": [2, 2, 3], "w": [1.0, 2.0, 3.0]})
    r = graph.add_connections(df, "KNOWS", "Person", "s", "Person", "t", columns=["w"])
    assert r["connections_created"] == 3
    again = graph.add_connections(df, "KNOWS", "Person", "s", "Person", "t", columns=["w"])
    assert again["connections_created"] == 3
    skip = graph.add_connections(df, "KNOWS", "Person", "s", "Person", "t", columns=["w"],
                                 conflict_handling="skip")
    assert (skip["connections_created"], skip["connections_skipped"]) == (0, 0)
    assert graph.graph_info()["edge_count"] == 2


def test_large_loads_cross_chunks():
    g = mavel_graph.KnowledgeGraph()
    n = 2500
    nodes = pd.DataFrame({"id": np.arange(n), "v": np.arange(n, dtype="float64")})
    assert g.add_nodes(nodes, "N", "id")["nodes_created"] == n
    assert g.add_nodes(nodes, "N", "id")["nodes_updated"] == n
    # A hub linked to every node, then the same rows again: every row merges.
    edges = pd.DataFrame({"s": np.zeros(n, dtype="int64"), "t": np.arange(n), "w": nodes["v"]})
    for _ in range(2):
        r = g.add_connections(edges, "R", "N", "s", "N", "t", columns=["w"])
        assert (r["connections_created"], r["connections_skipped"]) == (n, 0)
    assert g.graph_info()["edge_count"] == n


def test_new_nodes_take_their_present_cells_in_column_order():
    """Rows missing different cells, across chunks, into a new type and into one whose
    table already holds some of the names in another order."""
    rng = np.random.default_rng(7)
    n = 2500
    frame = pd.DataFrame({
        "id": np.arange(n),
        "name": [f"n{i}" for i in range(n)],
        "a": rng.random(n),
        "b": pd.array(rng.integers(0, 9, n), dtype="Int64"),
        "c": [f"s{i % 7}" for i in range(n)],
        "d": rng.random(n).round(3),
    })
    for col in "abcd":
        frame.loc[rng.random(n) < 0.3, col] = None
    g = mavel_graph.KnowledgeGraph()
    seeded = g.add_nodes(pd.DataFrame({"id": [n], "name": ["seed"], "d": [0.5], "b": [1]}),
                         "Seen", "id", "name")
    assert seeded["nodes_created"] == 1
    # The last load meets a table that already holds these names in this order.
    later = frame.assign(id=frame["id"] + 2 * n)
    for node_type, rows in (("Seen", frame), ("Fresh", frame), ("Fresh", later)):
        assert g.add_nodes(rows, node_type, "id", "name")["nodes_created"] == n
        got = {d["id"]: list(d.items())[3:] for d in g.type_filter(node_type).get_nodes()}
        for row in rows.itertuples(index=False):
            want = [(col, getattr(row, col)) for col in "abcd" if not pd.isna(getattr(row, col))]
            assert got[row.id] == want, (node_type, row.id)


# ---------------------------------------------------------------------------
# Errors


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"conflict_handling": "Skip"},
         "Unknown conflict handling mode: 'Skip'. Valid options: 'update' (default), 'replace', "
         "'skip', 'preserve'"),
        ({"unique_id_field": "key"},
         "Column 'key' not found in DataFrame. Available columns: [id, name, age]"),
        ({"skip_columns": ["id"]},
         "Column 'id' not found in DataFrame. Available columns: [name, age]"),
        ({"node_type": ""}, "Node type cannot be empty"),
        ({"node_title_field": "label"}, "Column 'label' not found"),
    ],
)
def test_add_nodes_errors_leave_graph_unchanged(graph, kwargs, message):
    before = (graph.node_types, graph.get_operation_index(), graph.graph_info())
    args = {"data": people(2, start=10), "node_type": "Robot", "unique_id_field": "id", **kwargs}
    with pytest.raises(ValueError) as e:
        graph.add_nodes(**args)
    assert str(e.value) == message
    # No metadata merge either: the new type is not listed.
    assert (graph.node_types, graph.get_operation_index(), graph.graph_info()) == before


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"conflict_handling": "UPDATE"},
         "Unknown conflict handling mode: 'UPDATE'. Valid options: 'update' (default), "
         "'replace', 'skip', 'preserve'"),
        ({"source_id_field": "from"},
         "Source ID column 'from' not found in DataFrame. Available columns: [t]"),
        ({"target_id_field": "to"},
         "Target ID column 'to' not found in DataFrame. Available columns: [s]"),
        ({"source_type": ""}, "Node types cannot be empty"),
        ({"source_type": "Ghost"}, "Source type 'Ghost' does not exist in graph"),
        ({"target_type": "Ghost"}, "Target type 'Ghost' does not exist in graph"),
    ],
)
def test_add_connections_errors(graph, kwargs, message):
    args = {"data": pd.DataFrame({"s": [1], "t": ["x"]}), "connection_type": "WORKS_AT",
            "source_type": "Person", "source_id_field": "s", "target_type": "Company",
            "target_id_field": "t", **kwargs}
    before = graph.get_operation_index()
    with pytest.raises(ValueError) as e:
        graph.add_connections(**args)
    assert str(e.value) == message
    assert graph.get_operation_index() == before
    assert graph.graph_info()["edge_count"] == 0


@pytest.mark.parametrize(
    "kwargs, text",
    [
        ({"node_type": 1}, "argument 'node_type': 'int' object cannot be cast as 'str'"),
        ({"columns": ("id",)}, "argument 'columns': 'tuple' object cannot be cast as 'list'"),
        ({"skip_columns": "id"}, "argument 'skip_columns': 'str' object cannot be cast as 'list'"),
        ({"column_types": [("id", "int")]},
         "argument 'column_types': 'list' object cannot be cast as 'dict'"),
        ({"conflict_handling": 1},
         "argument 'conflict_handling': 'int' object cannot be cast as 'str'"),
    ],
)
def test_add_nodes_argument_types(kwargs, text):
    g = mavel_graph.KnowledgeGraph()
    args = {"data": people(1), "node_type": "P", "unique_id_field": "id", **kwargs}
    with pytest.raises(TypeError) as e:
        g.add_nodes(**args)
    assert str(e.value) == text


# ---------------------------------------------------------------------------
# Column types recorded by loads (seen through the type-mismatch warning)


def mismatch(prop, old, new):
    return f"Type mismatch for property '{prop}': existing schema has '{old}', but data has '{new}'"


@pytest.mark.parametrize(
    "series, hint, type_name",
    [
        (pd.Series([1, 2], dtype="int64"), None, "Int64"),
        (pd.Series([1, None], dtype="Int32"), None, "Int64"),
        (pd.Series([1.5, None]), None, "Float64"),
        (pd.Series([True, False]), None, "Boolean"),
        (pd.Series([True, None], dtype="boolean"), None, "Boolean"),
        (pd.Series(["a", None], dtype=object), None, "String"),
        (pd.Series(["a", None], dtype="string"), None, "String"),
        (pd.Series(pd.to_datetime(["2020-01-02", None])), None, "DateTime"),
        (pd.Series([1, 2]), "FLOAT", "Float64"),
        (pd.Series([1, 2]), "text", "String"),
        (pd.Series(["1", "0"]), "bool", "Boolean"),
        (pd.Series(["2021-03-04", "x"]), "date", "DateTime"),
        (pd.Series([1, 2]), "unique_id", "UniqueId"),
    ],
)
def test_column_types_recorded_in_metadata(series, hint, type_name):
    g = mavel_graph.KnowledgeGraph()
    # A first load records 'v' with a type that differs from every case's type.
    marker = "UniqueId" if type_name != "UniqueId" else "Int64"
    first_hint = {"v": "id"} if marker == "UniqueId" else {"v": "int"}
    g.add_nodes(pd.DataFrame({"id": [1, 2], "v": [1, 2]}), "T", "id", column_types=first_hint)
    hints = {"v": hint} if hint else None
    r = g.add_nodes(pd.DataFrame({"id": [1, 2], "v": series}), "T", "id", column_types=hints)
    assert r["errors"] == [mismatch("v", marker, type_name)]
    # The metadata now holds the new type: loading the same column again warns no more.
    assert "errors" not in g.add_nodes(pd.DataFrame({"id": [1, 2], "v": series}), "T", "id",
                                       column_types=hints)


def test_type_mismatch_warnings_come_before_the_skip_warning():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1], "age": [30]}), "P", "id")
    r = g.add_nodes(pd.DataFrame({"id": [None, 2.0], "age": [1.5, 2.5]}), "P", "id")
    assert r["errors"] == [mismatch("age", "Int64", "Float64"), SKIP_WARNING.format(n=1, f="id")]


@pytest.mark.parametrize(
    "first, second, updated",
    [
        # Integer ids of either kind find each other; text ids do not.
        ({"column_types": {"id": "int"}}, {}, 1),
        ({}, {"column_types": {"id": "int"}}, 1),
        ({}, {"column_types": {"id": "string"}}, 0),
    ],
)
def test_reload_matches_ids_across_integer_kinds(first, second, updated):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [7]}), "P", "id", **first)
    r = g.add_nodes(pd.DataFrame({"id": [7]}), "P", "id", **second)
    assert (r["nodes_updated"], r["nodes_created"]) == (updated, 1 - updated)


# ---------------------------------------------------------------------------
# Connections: columns, titles, metadata


def test_connection_properties_only_from_whitelist_and_titles(graph):
    df = pd.DataFrame({"s": [1, 2], "t": ["x", "y"], "since": [2001, 2002],
                       "st": ["Ann", None], "tt": ["Xco", "Yco"]})
    r = graph.add_connections(df, "WORKS_AT", "Person", "s", "Company", "t",
                              source_title_field="st", target_title_field="tt")
    assert r["property_fields_tracked"] == 0
    assert node(graph, "Person", 1)["title"] == "Ann"
    assert node(graph, "Person", 2)["title"] == "P2"  # empty title cell: unchanged
    assert node(graph, "Company", "y")["title"] == "Yco"
    r = graph.add_connections(df, "WORKS_AT", "Person", "s", "Company", "t",
                              source_title_field="missing", columns=["since"])
    assert r["property_fields_tracked"] == 1


def test_connection_ids_loaded_as_int_find_unique_id_nodes(graph):
    df = pd.DataFrame({"s": [1, 3], "t": [2, 1]})
    r = graph.add_connections(df, "KNOWS", "Person", "s", "Person", "t",
                              column_types={"s": "int", "t": "int"})
    assert (r["connections_created"], r["connections_skipped"]) == (2, 0)


# ---------------------------------------------------------------------------
# Store and selection effects


def test_load_resets_own_selection_and_copies_a_shared_store():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(people(3), "Person", "id", "name")
    narrowed = g.type_filter("Person")
    assert narrowed.node_count() == 3
    narrowed.add_nodes(people(2, start=10), "Person", "id", "name")
    assert narrowed.node_count() == 0          # its selection was reset
    assert len(narrowed.get_nodes()) == 5      # and it sees its own new nodes
    assert len(g.get_nodes()) == 3             # the object it was copied from does not
    assert g.get_operation_index() == 1 and narrowed.get_operation_index() == 2


def test_loads_keep_property_and_composite_indexes_current():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "city": ["Oslo", "Rome"], "zip": [1, 2]}),
                "P", "id")
    g.create_index("P", "city")
    g.create_composite_index("P", ["city", "zip"])
    g.add_nodes(pd.DataFrame({"id": [2, 3], "city": ["Oslo", "Oslo"], "zip": [1, 1]}), "P", "id")
    g.add_nodes(pd.DataFrame({"id": [1], "zip": [5]}), "P", "id", conflict_handling="replace")
    assert g.index_stats("P", "city")["total_entries"] == 2
    # Node 1 lost its city: it is filed under (None, 5) now.
    assert g.composite_index_stats("P", ["city", "zip"])["total_entries"] == 3
    got = sorted(n["id"] for n in g.type_filter("P").filter({"city": "Oslo"}).get_nodes())
    assert got == [2, 3]
