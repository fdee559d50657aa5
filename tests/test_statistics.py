"""statistics: per-group figures of one property over a selection level."""

import math

import pandas as pd
import pytest

import mavel_graph


KEYS = ["parent_idx", "parent_type", "parent_title", "parent_id", "property", "value_type",
        "children_count", "property_count", "valid_count", "sum", "avg", "min", "max"]


@pytest.fixture
def graph():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "name": ["North", "South"]}), "Region", "id", "name")
    # One load per value kind, so that v holds an int, a float and texts.
    for ids, v in (([10], [1]), ([11], [2.5]), ([12, 13, 14], ["3", "n/a", None])):
        frame = pd.DataFrame({"id": ids, "name": [f"c{i}" for i in ids], "v": v,
                              "flag": [i % 2 == 0 for i in ids]})
        g.add_nodes(frame, "City", "id", "name")
    links = pd.DataFrame({"src": [10, 11, 12, 13, 14], "dst": [1, 1, 1, 2, 2]})
    g.add_connections(links, "IN", "City", "src", "Region", "dst")
    return g


def test_one_parentless_group_after_type_filter(graph):
    out = graph.type_filter("City").statistics("flag", None)
    assert list(out) == KEYS
    assert out["parent_idx"] == [None] and out["parent_type"] == [""]
    assert out["parent_title"] == [None] and out["parent_id"] == [None]
    assert out["value_type"] == ["boolean"] and out["valid_count"] == [5]
    assert out["sum"] == [None] and out["avg"] == [None]


def test_groups_per_parent_after_traversal(graph):
    out = graph.type_filter("Region").traverse("IN", direction="incoming").statistics("v", None)
    assert out["parent_title"] == ["North", "South"]
    assert out["parent_id"] == [1, 2] and out["parent_type"] == ["Region", "Region"]
    # Ints, floats and number texts are numbers; "n/a" counts as valid but not as a number.
    assert out["value_type"] == ["mixed", "string"]
    assert out["children_count"] == [3, 2] and out["property_count"] == [3, 2]
    assert out["valid_count"] == [3, 1]
    assert out["sum"] == [6.5, None] and out["min"] == [1.0, None] and out["max"] == [3.0, None]
    assert math.isclose(out["avg"][0], 6.5 / 3)


def test_missing_property_and_level_past_the_end(graph):
    out = graph.type_filter("City").statistics("title", None)  # properties only, not the title
    assert out["value_type"] == ["null"] and out["valid_count"] == [0] and out["sum"] == [None]
    assert out["children_count"] == [5]
    past = graph.type_filter("City").statistics("v", 5)
    assert list(past) == KEYS and all(v == [] for v in past.values())


def test_argument_errors(graph):
    with pytest.raises(TypeError):
        graph.statistics("v")
    with pytest.raises(OverflowError):
        graph.type_filter("City").statistics("v", -1)
