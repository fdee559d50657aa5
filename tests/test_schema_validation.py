"""Schema definition (define_schema, get_schema_definition, has_schema, clear_schema) and
validation against it (validate_schema)."""

import pandas as pd
import pytest

import mavel_graph


def build():
    """Person 1 Ann (age 30.0, city Oslo), Person 2 Bob (age 30.5, no city), Person 3 titled by the
    integer 5 (age '30'), City 10 Oslo; LIVES_IN Ann->Oslo (since 2001), Bob->Oslo (no since),
    Oslo->Ann; LIKES Ann->Bob."""
    g = mavel_graph.KnowledgeGraph()
    people = pd.DataFrame({"pid": [1, 2], "name": ["Ann", "Bob"], "age": [30.0, 30.5],
                           "city": ["Oslo", None]})
    g.add_nodes(people, "Person", "pid", "name")
    g.add_nodes(pd.DataFrame({"pid": [3], "name": [5], "age": ["30"]}), "Person", "pid", "name")
    g.add_nodes(pd.DataFrame({"cid": [10], "name": ["Oslo"]}), "City", "cid", "name")
    lives = pd.DataFrame({"s": [1, 2], "t": [10, 10], "since": [2001, None]})
    lives = lives.astype({"since": "Int64"})
    g.add_connections(lives, "LIVES_IN", "Person", "s", "City", "t", columns=["since"])
    g.add_connections(pd.DataFrame({"s": [10], "t": [1]}), "LIVES_IN", "City", "s", "Person", "t")
    g.add_connections(pd.DataFrame({"s": [1], "t": [2]}), "LIKES", "Person", "s", "Person", "t")
    return g


@pytest.fixture
def g():
    return build()


FULL = {
    "nodes": {
        "Person": {"required": ["age", "city"], "optional": ["nick"],
                   "types": {"age": "Integer", "city": "str"}},
        "City": {},
    },
    "connections": {
        "LIVES_IN": {"source": "Person", "target": "City", "cardinality": "n:1",
                     "required_properties": ["since"], "property_types": {"since": "int"}},
        "LIKES": {"source": "Person", "target": "Person"},
    },
}


# ---- definition ------------------------------------------------------------------------------


@pytest.mark.parametrize("given, read_back", [
    ({}, {"nodes": {}, "connections": {}}),
    ({"nodes": ["Person"], "connections": None, "extra": 1}, {"nodes": {}, "connections": {}}),
    ({"nodes": {"City": {}}},
     {"nodes": {"City": {"required": [], "optional": [], "types": {}}}, "connections": {}}),
    ({"connections": {"K": {"source": "A", "target": "B", "ignored": 3}}},
     {"nodes": {}, "connections": {"K": {"source": "A", "target": "B"}}}),
    (FULL, {
        "nodes": {
            "Person": {"required": ["age", "city"], "optional": ["nick"],
                       "types": {"age": "Integer", "city": "str"}},
            "City": {"required": [], "optional": [], "types": {}},
        },
        "connections": {
            "LIVES_IN": {"source": "Person", "target": "City", "cardinality": "n:1",
                         "required_properties": ["since"], "property_types": {"since": "int"}},
            "LIKES": {"source": "Person", "target": "Person"},
        },
    }),
])
def test_definition_round_trip(g, given, read_back):
    assert not g.has_schema() and g.get_schema_definition() is None
    g2 = g.define_schema(given)
    assert isinstance(g2, mavel_graph.KnowledgeGraph) and g2 is not g
    got = g.get_schema_definition()
    assert got == read_back and g2.get_schema_definition() == read_back
    assert list(got) == ["nodes", "connections"]
    for entry in got["nodes"].values():
        assert list(entry) == ["required", "optional", "types"]
    # What comes back defines an equal schema.
    assert g.define_schema(got).get_schema_definition() == read_back
    got["nodes"]["Mutated"] = {}
    assert "Mutated" not in g.get_schema_definition()["nodes"]


def test_tuples_and_dict_subclasses_are_accepted(g):
    class D(dict):
        pass

    g.define_schema(D(nodes=D(P=D(required=("a", "b"), types=D(a="int")))))
    assert g.get_schema_definition()["nodes"]["P"] == {
        "required": ["a", "b"], "optional": [], "types": {"a": "int"}}


def test_second_definition_replaces_the_first(g):
    g.define_schema({"nodes": {"A": {}}, "connections": {"K": {"source": "A", "target": "A"}}})
    g.define_schema({"nodes": {"B": {}}})
    assert g.get_schema_definition() == {
        "nodes": {"B": {"required": [], "optional": [], "types": {}}}, "connections": {}}


@pytest.mark.parametrize("schema, exc, text", [
    ({"nodes": {"P": ["a"]}}, TypeError, "Schema for node type 'P' must be a dictionary"),
    ({"connections": {"K": "x"}}, TypeError,
     "Schema for connection type 'K' must be a dictionary"),
    ({"nodes": {"P": {"types": ["int"]}}}, TypeError, "types must be a dictionary"),
    ({"connections": {"K": {"source": "A", "target": "B", "property_types": None}}}, TypeError,
     "property_types must be a dictionary"),
    ({"connections": {"K": {"target": "B"}}}, KeyError,
     "Connection 'K' missing required 'source' field"),
    ({"connections": {"K": {"source": "A"}}}, KeyError,
     "Connection 'K' missing required 'target' field"),
])
def test_definition_errors_with_texts(g, schema, exc, text):
    with pytest.raises(exc) as info:
        g.define_schema(schema)
    assert info.value.args[0] == text
    assert not g.has_schema()


@pytest.mark.parametrize("schema", [
    {"nodes": {"P": {"required": "age"}}},  # a single text is not a list of names
    {"nodes": {"P": {"required": ["age", 3]}}},
    {"nodes": {"P": {"optional": None}}},
    {"nodes": {"P": {"types": {"age": 3}}}},
    {"nodes": {1: {}}},
    {"connections": {"K": {"source": None, "target": "B"}}},
    {"connections": {"K": {"source": "A", "target": "B", "cardinality": None}}},
    {"connections": {"K": {"source": "A", "target": "B", "required_properties": 5}}},
])
def test_wrong_value_types_raise_type_error(g, schema):
    with pytest.raises(TypeError):
        g.define_schema(schema)


def test_failed_definition_keeps_the_earlier_schema(g):
    g.define_schema({"nodes": {"A": {}}})
    bad = {"nodes": {"B": {}}, "connections": {"K1": {"source": "A", "target": "B"},
                                               "K2": {"source": "A"}}}
    with pytest.raises(KeyError, match="Connection 'K2' missing required 'target' field"):
        g.define_schema(bad)
    assert list(g.get_schema_definition()["nodes"]) == ["A"]


def test_schema_argument_must_be_a_dict(g):
    with pytest.raises(TypeError, match="schema_dict"):
        g.define_schema([("nodes", {})])
    with pytest.raises(TypeError):
        g.define_schema()


def test_clear_schema(g):
    cleared = g.clear_schema()  # also without a schema
    assert isinstance(cleared, mavel_graph.KnowledgeGraph) and not cleared.has_schema()
    g.define_schema({})
    assert g.has_schema()
    cleared = g.clear_schema()
    assert not g.has_schema() and not cleared.has_schema()


def test_copy_on_write_between_objects(g):
    a = g.type_filter("Person")  # shares g's store
    b = g.define_schema({"nodes": {"Person": {}}})
    assert g.has_schema() and b.has_schema() and not a.has_schema()
    c = b.type_filter("City")
    b.clear_schema()  # b's store is shared with g and c: b gets its own copy
    assert not b.has_schema()
    assert g.has_schema() and c.has_schema()


def test_schema_travels_with_the_graph_file(g, tmp_path):
    g.define_schema(FULL)
    path = str(tmp_path / "g.mg")
    g.save(path)
    assert mavel_graph.load(path).get_schema_definition() == g.get_schema_definition()


# ---- validation ------------------------------------------------------------------------------


def test_validation_needs_a_schema(g):
    with pytest.raises(RuntimeError) as info:
        g.validate_schema()
    assert info.value.args[0] == "No schema defined. Call define_schema() first."
    with pytest.raises(TypeError, match="strict"):
        g.validate_schema(strict=1)  # refused before the schema test


def test_empty_graph_conforms_to_any_schema():
    g = mavel_graph.KnowledgeGraph()
    g.define_schema(FULL)
    assert g.validate_schema() == [] and g.validate_schema(strict=True) == []


def by_title(errors):
    out = {}
    for e in errors:
        out.setdefault(e.get("node_title"), []).append(e)
    return out


def test_node_errors(g):
    g.define_schema({"nodes": {"Person": {"required": ["id", "title", "type", "city", "age"],
                                          "types": {"age": "integer", "missing": "str"}}}})
    errors = g.validate_schema()
    per_node = by_title(errors)
    assert set(per_node) == {"Ann", "Bob", "Int64(5)"}
    assert [(e["error_type"], e["field"]) for e in per_node["Ann"]] == [("type_mismatch", "age")]
    bob = per_node["Bob"]
    assert [e["error_type"] for e in bob] == ["missing_required_field", "type_mismatch"]
    assert bob[0] == {"error_type": "missing_required_field", "node_type": "Person",
                      "node_title": "Bob", "field": "city",
                      "message": "Missing required field 'city' on Person node 'Bob'"}
    assert list(bob[1]) == ["error_type", "node_type", "node_title", "field", "expected_type",
                            "actual_type", "message"]
    assert bob[1]["expected_type"] == "integer" and bob[1]["actual_type"] == "float"
    assert bob[1]["message"] == \
        "Type mismatch on Person node 'Bob': field 'age' expected integer, got float"
    five = per_node["Int64(5)"]
    assert [(e["error_type"], e["field"]) for e in five] == [
        ("missing_required_field", "city"), ("type_mismatch", "age")]
    assert five[1]["actual_type"] == "string"


@pytest.mark.parametrize("declared, failing", [
    ("FLOAT", {"Int64(5)"}),  # 30 and 30.5 are numbers, '30' is a string
    ("string", {"Ann", "Bob"}),
    ("decimal", set()),
    ("Null", {"Ann", "Bob", "Int64(5)"}),
])
def test_declared_type_spellings(g, declared, failing):
    g.define_schema({"nodes": {"Person": {"types": {"age": declared}}}})
    errors = g.validate_schema()
    assert {e["node_title"] for e in errors} == failing
    assert all(e["expected_type"] == declared for e in errors)


def test_connection_errors(g):
    g.define_schema({"connections": {"LIVES_IN": {"source": "Person", "target": "City",
                                                  "required_properties": ["since"]}}})
    errors = g.validate_schema()
    messages = [e["message"] for e in errors]
    assert sorted(messages) == sorted([
        "Missing required property 'since' on LIVES_IN connection from 'Bob' to 'Oslo'",
        "Invalid connection 'LIVES_IN': expected Person->City  but found City->Person",
        "Missing required property 'since' on LIVES_IN connection from 'Oslo' to 'Ann'",
    ])
    # One connection's endpoint error comes right before its property error.
    i = messages.index(
        "Invalid connection 'LIVES_IN': expected Person->City  but found City->Person")
    assert errors[i + 1]["source_title"] == "Oslo" and errors[i + 1]["property"] == "since"
    assert list(errors[i]) == ["error_type", "connection_type", "expected_source",
                               "expected_target", "actual_source", "actual_target", "message"]
    assert (errors[i]["actual_source"], errors[i]["actual_target"]) == ("City", "Person")


def test_strict_reports_undefined_types(g):
    g.define_schema({"nodes": {"City": {}}})
    assert g.validate_schema() == []
    assert g.validate_schema(strict=False) == []
    errors = g.validate_schema(strict=True)
    assert [e["error_type"] for e in errors] == ["undefined_node_type"] + \
        ["undefined_connection_type"] * 2
    assert errors[0] == {
        "error_type": "undefined_node_type", "node_type": "Person", "count": 3,
        "message": "Node type 'Person' (3 nodes) exists in graph but not defined in schema"}
    counts = {e["connection_type"]: e["count"] for e in errors[1:]}
    assert counts == {"LIVES_IN": 3, "LIKES": 1}
    assert "Connection type 'LIVES_IN' (3 connections) exists in graph but not defined in " \
        "schema" in [e["message"] for e in errors]
