"""Bulk loading: many node or connection types from lists of specification
dicts, with a count per type name and no stored report."""

import pandas as pd
import pytest

from mavel_graph import KnowledgeGraph


def people(ids, prefix="p"):
    return pd.DataFrame({"id": list(ids), "name": [f"{prefix}{i}" for i in ids]})


def node_spec(node_type="Person", data=None, **overrides):
    spec = {"node_type": node_type, "unique_id_field": "id", "node_title_field": "name",
            "data": people(range(3)) if data is None else data}
    spec.update(overrides)
    return spec


def edge_spec(name="KNOWS", data=None, source="Person", target="Person", **overrides):
    spec = {"source_type": source, "target_type": target, "connection_name": name,
            "data": pd.DataFrame({"source_id": [0, 1], "target_id": [1, 2]})
            if data is None else data}
    spec.update(overrides)
    return spec


def without(spec, key):
    return {k: v for k, v in spec.items() if k != key}


@pytest.fixture
def graph():
    """Persons 0..9 and one company 100."""
    g = KnowledgeGraph()
    g.add_nodes_bulk([node_spec(data=people(range(10))),
                      node_spec("Company", data=people([100], "c"))])
    return g


# The ways to load connection specifications, with and without the
# loaded-types filter.
def _bulk(g, specs):
    return g.add_connections_bulk(specs)


def _from_source(g, specs):
    return g.add_connections_from_source(specs)


def _internal_off(g, specs):
    return g.add_connections_internal(specs, False)


def _internal_on(g, specs):
    return g.add_connections_internal(specs, filter_to_loaded=True)


UNFILTERED = {"bulk": _bulk, "internal_off": _internal_off}
FILTERED = {"from_source": _from_source, "internal_on": _internal_on}
ALL_CONNECTION_CALLS = {**UNFILTERED, **FILTERED}


# ---------------------------------------------------------------------------
# Node specifications


def test_node_counts_per_type_replace_earlier_counts():
    g = KnowledgeGraph()
    result = g.add_nodes_bulk([
        node_spec(data=people(range(50))),
        node_spec("Company", data=people([1], "c")),
        node_spec(data=people(range(40, 70), "q")),
    ])
    assert result == {"Person": 30, "Company": 1}
    assert list(result) == ["Person", "Company"]
    assert g.graph_info()["node_count"] == 71
    titles = {n["id"]: n["title"] for n in g.type_filter("Person").get_nodes()}
    assert titles[45] == "q45" and titles[10] == "p10"


def test_empty_lists_return_empty_dicts_and_reset_the_selection(graph):
    narrowed = graph.type_filter("Company")
    assert len(narrowed.get_nodes()) == 1
    assert narrowed.add_nodes_bulk([]) == {}
    assert len(narrowed.get_nodes()) == 11
    narrowed = graph.type_filter("Company")
    assert narrowed.add_connections_internal([], True) == {}
    assert len(narrowed.get_nodes()) == 11
    assert len(graph.type_filter("Company").get_nodes()) == 1


def test_bulk_calls_store_no_report(graph):
    before = graph.get_report_history()
    graph.add_nodes_bulk([node_spec()])
    graph.add_connections_bulk([edge_spec()])
    assert graph.get_report_history() == before == []


def test_objects_sharing_the_store_keep_the_old_graph(graph):
    other = graph.type_filter("Person")
    graph.add_nodes_bulk([node_spec(data=people([500]))])
    graph.add_connections_bulk([edge_spec()])
    assert len(other.get_nodes()) == 10
    assert other.graph_info()["edge_count"] == 0
    assert graph.graph_info()["node_count"] == 12


@pytest.mark.parametrize("missing", ["node_type", "unique_id_field", "node_title_field", "data"])
def test_missing_node_spec_keys_raise_key_error_after_earlier_specs_loaded(graph, missing):
    narrowed = graph.type_filter("Person")
    with pytest.raises(KeyError) as err:
        narrowed.add_nodes_bulk([node_spec("Early"), without(node_spec(), missing)])
    assert err.value.args == (f"Missing '{missing}' in node spec",)
    assert narrowed.node_types == ["Company", "Early", "Person"]
    # the selection is not reset by a failed call
    assert "Person" in narrowed.get_selection()


@pytest.mark.parametrize("specs,error,message", [
    ([node_spec(node_title_field=None)], TypeError, None),
    ([node_spec(node_type=7)], TypeError, None),
    ([("node_type", "Person")], TypeError, None),
    ([node_spec(data="not a frame")], AttributeError, None),
    ([node_spec(data=pd.DataFrame({"id": [1], 5: [2]}))], TypeError, None),
    ([node_spec(unique_id_field="key")], ValueError,
     "Column 'key' not found in DataFrame. Available columns: [id, name]"),
    ([node_spec(node_type="")], ValueError, "Node type cannot be empty"),
    ([node_spec(data=people([1]).assign(u=pd.Series([1], dtype="uint16")))], ValueError,
     "Unsupported column type 'uint16' for column 'u'. Supported types: int, float, bool, "
     "datetime, string/object."),
])
def test_bad_node_specs_raise(specs, error, message):
    g = KnowledgeGraph()
    with pytest.raises(error) as err:
        g.add_nodes_bulk(specs)
    if message is not None:
        assert str(err.value) == message


@pytest.mark.parametrize("call,argument", [
    (lambda g: g.add_nodes_bulk(({"node_type": "P"},)), "nodes"),
    (lambda g: g.add_connections_bulk(None), "connections"),
    (lambda g: g.add_connections_from_source({}), "connections"),
    (lambda g: g.add_connections_internal("x", True), "connections"),
    (lambda g: g.add_connections_internal([], 1), "filter_to_loaded"),
])
def test_wrong_argument_kinds_raise_type_error(call, argument):
    with pytest.raises(TypeError, match=argument):
        call(KnowledgeGraph())


def test_list_subclasses_are_accepted():
    class Specs(list):
        pass

    g = KnowledgeGraph()
    assert g.add_nodes_bulk(Specs([node_spec()])) == {"Person": 3}
    assert g.add_connections_bulk(Specs([edge_spec()])) == {"KNOWS": 2}


# ---------------------------------------------------------------------------
# Connection specifications


@pytest.mark.parametrize("call", ALL_CONNECTION_CALLS.values(), ids=ALL_CONNECTION_CALLS.keys())
def test_connection_counts_and_properties(graph, call):
    data = pd.DataFrame({"source_id": [0, 1, 2, 3], "target_id": [1, 2, 3, 999],
                         "weight": [0.5, 1.5, None, 2.0], "since": [2020, 2021, 2022, 2023]})
    result = call(graph, [
        edge_spec("KNOWS", data),
        edge_spec("WORKS_AT", pd.DataFrame({"source_id": [0, 1], "target_id": [100, 100]}),
                  target="Company"),
        edge_spec("KNOWS", data.iloc[:1]),
    ])
    # the unknown target 999 is only reported by the dropped per-spec report
    assert result == {"KNOWS": 1, "WORKS_AT": 2}
    assert list(result) == ["KNOWS", "WORKS_AT"]
    assert graph.graph_info()["edge_count"] == 5
    schema = graph.get_schema()
    knows = schema.split("Connection Type: KNOWS")[1]
    assert "since: Unknown" in knows and "weight: Unknown" in knows


@pytest.mark.parametrize("call", ALL_CONNECTION_CALLS.values(), ids=ALL_CONNECTION_CALLS.keys())
@pytest.mark.parametrize("columns,field", [
    (["from", "to"], "source_id"),
    (["source_id", "to"], "target_id"),
])
def test_missing_id_columns_raise(graph, call, columns, field):
    data = pd.DataFrame({c: [1] for c in columns})
    with pytest.raises(ValueError) as err:
        call(graph, [edge_spec("KNOWS", data)])
    assert str(err.value) == (f"Connection spec for 'KNOWS' missing required '{field}' column. "
                              f"Available: [{', '.join(columns)}]")


@pytest.mark.parametrize("call", ALL_CONNECTION_CALLS.values(), ids=ALL_CONNECTION_CALLS.keys())
@pytest.mark.parametrize("missing", ["source_type", "target_type", "connection_name", "data"])
def test_missing_connection_spec_keys_raise_even_for_unloaded_types(graph, call, missing):
    spec = without(edge_spec(source="Nowhere"), missing)
    with pytest.raises(KeyError) as err:
        call(graph, [spec])
    assert err.value.args == (f"Missing '{missing}' in connection spec",)


@pytest.mark.parametrize("call", FILTERED.values(), ids=FILTERED.keys())
def test_filtered_calls_skip_specs_between_unloaded_types(graph, call):
    no_ids = pd.DataFrame({"a": [1]})
    result = call(graph, [
        edge_spec("A", no_ids, source="Nowhere"),
        edge_spec("B", no_ids, target="Nowhere"),
        edge_spec("KNOWS"),
    ])
    assert result == {"KNOWS": 2}
    assert call(KnowledgeGraph(), [edge_spec("KNOWS", no_ids)]) == {}


@pytest.mark.parametrize("call", UNFILTERED.values(), ids=UNFILTERED.keys())
def test_unfiltered_calls_raise_for_unknown_node_types(graph, call):
    with pytest.raises(ValueError) as err:
        call(graph, [edge_spec("KNOWS"), edge_spec("X", target="Nowhere")])
    assert str(err.value) == "Target type 'Nowhere' does not exist in graph"
    # the first specification stays loaded
    assert graph.graph_info()["edge_count"] == 2


@pytest.mark.parametrize("spec,error", [
    (5, TypeError),
    (edge_spec(connection_name=None), TypeError),
    (edge_spec(source=["Person"]), TypeError),
    (edge_spec(data=object()), AttributeError),
    (edge_spec(data=pd.DataFrame({"source_id": [1], "target_id": pd.Series([2], dtype="uint8")})),
     ValueError),
])
def test_bad_connection_specs_raise(graph, spec, error):
    with pytest.raises(error):
        graph.add_connections_bulk([spec])
    assert graph.graph_info()["edge_count"] == 0


def test_specs_added_to_the_list_while_loading_are_read():
    """A DataFrame accessor may change the list being loaded; the loop reads
    the list as it is at each step and never reads past its end."""
    specs = []

    class Growing(pd.DataFrame):
        @property
        def _constructor(self):
            return type(self)

        def reset_index(self, *args, **kwargs):
            if len(specs) < 3:
                specs.append(node_spec(f"T{len(specs)}", Growing(people([1]))))
            else:
                specs.clear()
            return super().reset_index(*args, **kwargs)

    specs.append(node_spec("T0", Growing(people([1]))))
    g = KnowledgeGraph()
    result = g.add_nodes_bulk(specs)
    assert set(result) <= {"T0", "T1", "T2"} and "T0" in result
