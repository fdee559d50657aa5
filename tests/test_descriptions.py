"""get_schema and get_selection: the description texts, byte for byte."""

import pandas as pd
import pytest

import mavel_graph
import graph_records as gr
from graph_records import i64, node, text

FRESH_SELECTION = "Selection State:\n\nLevel 0:\n    Selections:\n"


@pytest.mark.parametrize("node_meta, conn_meta, expected", [
    ({}, {}, "Graph Schema:\n  No schema metadata found.\n"),
    ({"Person": {"name": "String", "age": "Int64"}},
     {"KNOWS": ("Person", "Person", {"since": "Int64"})},
     "Graph Schema:\n"
     "  Node Type: Person\n"
     "    Properties:\n"
     "      - age: Int64\n"
     "      - name: String\n"
     "\n"
     "  Connection Type: KNOWS (Person -> Person)\n"
     "    Properties:\n"
     "      - since: Int64\n"
     "\n"),
    ({"Tag": {}}, {}, "Graph Schema:\n  Node Type: Tag\n\n"),
    ({}, {"R": ("X", "Y", {})}, "Graph Schema:\n  Connection Type: R (X -> Y)\n\n"),
    # Byte order: capitals before lower case, for types and properties alike.
    ({"b": {"z": "Float64", "Z": "Boolean"}, "B": {}, "é": {"x": "String"}}, {},
     "Graph Schema:\n"
     "  Node Type: B\n\n"
     "  Node Type: b\n    Properties:\n      - Z: Boolean\n      - z: Float64\n\n"
     "  Node Type: é\n    Properties:\n      - x: String\n\n"),
], ids=["empty", "person and knows", "no properties", "connections only", "byte order"])
def test_get_schema(tmp_path, node_meta, conn_meta, expected):
    g = gr.load_stream(mavel_graph, tmp_path / "g.mg",
                       gr.stream(node_meta=node_meta, conn_meta=conn_meta))
    assert g.get_schema() == expected


def test_get_schema_follows_loads(empty_graph):
    empty_graph.add_nodes(pd.DataFrame({"id": [1], "age": [3]}), "Person", "id")
    empty_graph.add_connections(pd.DataFrame({"s": [1], "t": [1]}), "KNOWS", "Person", "s",
                                "Person", "t")
    text_out = empty_graph.get_schema()
    assert text_out.startswith("Graph Schema:\n  Node Type: Person\n    Properties:\n")
    assert "      - age: Int64\n" in text_out
    assert text_out.endswith("  Connection Type: KNOWS (Person -> Person)\n\n")


def nodes_of(count):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(count), "age": range(20, 20 + count)}), "P", "id")
    return g


FILTER_P = "    Operations:\n        Filter: type=Equals(String(\"P\"))\n"


@pytest.mark.parametrize("make, expected", [
    (lambda: mavel_graph.KnowledgeGraph(), FRESH_SELECTION),
    (lambda: nodes_of(5).type_filter("P"),
     "Selection State:\n\nLevel 0:\n" + FILTER_P + "    Selections:\n        Root Selection\n"
     "            Children: 5 (P): [0, 1, 2, 3, 4]\n"),
    (lambda: nodes_of(6).type_filter("P"),
     "Selection State:\n\nLevel 0:\n" + FILTER_P + "    Selections:\n        Root Selection\n"
     "            Children: 6 (P), e.g. [0, 1, 2, 3, 4, ...]\n"),
    (lambda: nodes_of(6).type_filter("P").filter({"age": {">": 22}}).sort("age", ascending=False),
     "Selection State:\n\nLevel 0:\n" + FILTER_P
     + "        Filter: age=GreaterThan(Int64(22))\n        Sort: age \u2193\n"
     "    Selections:\n        Root Selection\n"
     "            Children: 3 (P): [5, 4, 3]\n"),
], ids=["fresh", "five nodes", "six nodes", "filter and sort"])
def test_get_selection(make, expected):
    assert make().get_selection() == expected


def test_get_selection_after_holes_and_vacuum(tmp_path):
    # Slot 0 vacant, slot 1 a P node, slot 2 a Q node; vacuum renumbers and resets.
    g = gr.load_stream(mavel_graph, tmp_path / "g.mg",
                       gr.stream(nodes=[node(i64(0), text("a")), node(i64(1), node_type="Q")],
                                 holes=[0]))
    chosen = g.type_filter("Q")
    assert chosen.get_selection().endswith("            Children: 1 (Q): [2]\n")
    chosen.vacuum()
    assert chosen.get_selection() == FRESH_SELECTION
    assert chosen.type_filter("Q").get_selection().endswith("            Children: 1 (Q): [1]\n")


def test_get_selection_does_not_change_the_object():
    chosen = nodes_of(3).type_filter("P")
    first = chosen.get_selection()
    assert chosen.get_selection() == first
    assert chosen.explain() == chosen.explain()
    with pytest.raises(TypeError):
        chosen.get_selection(1)
    with pytest.raises(TypeError):
        chosen.get_schema(None)
