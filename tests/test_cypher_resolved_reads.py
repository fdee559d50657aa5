"""Property reads and function calls evaluated row by row, where the evaluator resolves a name
once and keeps it beside the expression: the kept column must follow node type changes,
reused slots and columns that appear while the query writes; names of the node's fields keep
their meaning over real properties of the same name; function names match in any case."""

import pandas as pd
import pytest

import mavel_graph


@pytest.fixture
def mixed():
    """Types A, B and C holding `x` in different columns (C not at all); a deleted A slot
    reused by a new B node, so that the node order switches types back and forth."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3], "name": ["a1", "a2", "a3"], "a": [10, 20, 30],
                              "x": [1.5, 2.5, 3.5]}), "A", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [4, 5], "name": ["b4", "b5"], "x": [40, 50],
                              "b": ["p", "q"]}), "B", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [6], "name": ["c6"], "a": [60]}), "C", "id", "name")
    g.cypher("MATCH (n:A) WHERE n.id = 2 DELETE n")
    g.cypher("CREATE (:B {name: 'b7', x: 70, b: 'r'})")
    return g


def test_column_follows_type_changes_and_reused_slots(mixed):
    rows = mixed.cypher("MATCH (n) WITH n RETURN n.title AS t, n.x AS x, n.a * 2 AS a2, "
                        "n.b AS b")
    assert [tuple(r.values()) for r in rows] == [
        ("a1", 1.5, 20, None), ("b7", 70, None, "r"), ("a3", 3.5, 60, None),
        ("b4", 40, None, "p"), ("b5", 50, None, "q"), ("c6", None, 120, None)]


@pytest.mark.parametrize("query, expected", [
    # a name no text held before the query: interned by the first write of the clause
    ("MATCH (a:B), (b:B) SET b.fresh_r = coalesce(a.fresh_r, 0) + 1 "
     "WITH b RETURN b.title AS k, b.fresh_r AS v", [("b4", 5), ("b5", 5), ("b7", 5)] * 3),
    # a known name gaining a column in a type that lacked it
    ("MATCH (a:C), (b:C) SET b.x = coalesce(a.x, 0) + 1 WITH a, b SET b.x = a.x + 1 "
     "RETURN b.title AS k, b.x AS v", [("c6", 2)]),
    # a type with no table before the query, then rows matched and written between creations
    ("UNWIND [1, 2, 1, 2, 1] AS k MERGE (n:D {name: toString(k)}) "
     "SET n.seen = coalesce(n.seen, 0) + 1 RETURN n.title AS k, n.seen AS v",
     [("1", 3), ("2", 2), ("1", 3), ("2", 2), ("1", 3)]),
])
def test_reads_see_columns_written_in_the_same_query(mixed, query, expected):
    assert [tuple(r.values()) for r in mixed.cypher(query)["rows"]] == expected


def test_field_names_over_real_properties_of_the_same_name():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "name": ["a1", "a2"], "type": ["pt1", "pt2"],
                              "label": ["L", "M"], "hops": [3, 4], "x": [1, 2]}),
                "A", "id", "name")
    g.add_connections(pd.DataFrame({"s": [1], "t": [2], "id": [99], "title": ["et"],
                                    "type": ["ety"], "hops": [7]}),
                      "R", "A", "s", "A", "t", columns=["id", "title", "type", "hops"])
    assert g.cypher("MATCH (n:A) WITH n RETURN n.id AS i, n.name AS nm, n.type AS ty, "
                    "n.label AS l, n.hops AS h, n.x AS x") == [
        {"i": 1, "nm": "a1", "ty": "A", "l": "A", "h": 3, "x": 1},
        {"i": 2, "nm": "a2", "ty": "A", "l": "A", "h": 4, "x": 2}]
    assert g.cypher("MATCH ()-[r:R]->() WITH r RETURN r.id AS i, r.title AS t, r.type AS ty, "
                    "r.connection_type AS ct, r.hops AS h") == [
        {"i": 99, "t": "et", "ty": "R", "ct": "R", "h": 7}]
    assert g.cypher("MATCH p = (:A)-[:R*1..1]->() WITH p "
                    "RETURN p.hops AS h, p.length AS l, p.id AS i") == [{"h": 1, "l": 1, "i": None}]


def test_alias_and_parameter_named_like_a_property(mixed):
    assert mixed.cypher("MATCH (n:A) WITH n, n.x * 10 AS x WHERE x > $x RETURN x, n.x AS nx",
                        params={"x": 20}) == [{"x": 35.0, "nx": 3.5}]
    assert mixed.cypher("MATCH (n:A) WITH n.x AS x RETURN x.x AS xx, x") == [
        {"xx": 1.5, "x": 1.5}, {"xx": 3.5, "x": 3.5}]


@pytest.mark.parametrize("call, expected", [
    ("toUpper(n.title)", "A1"), ("TOUPPER(n.title)", "A1"), ("toupper(n.title)", "A1"),
    ("ToUpperCase(n.title)", "A1"), ("COALESCE(n.missing, n.title)", "a1"),
    ("Size(n.title)", 2), ("ID(n)", 1), ("tOsTrInG(n.a)", "10"),
])
def test_function_names_in_any_case(mixed, call, expected):
    assert mixed.cypher(f"MATCH (n:A) WITH n RETURN {call} AS v LIMIT 1") == [{"v": expected}]


@pytest.mark.parametrize("query, message", [
    ("MATCH (n:A) WITH n RETURN Nope(n.x) AS v", "Unknown function: Nope"),
    ("MATCH (n:A) WITH n WHERE SUM(n.x) > 1 RETURN n",
     "Aggregate function 'SUM' cannot be used outside of RETURN/WITH"),
    ("MATCH (n:A) WITH n RETURN toUpper(n.x) + Missing(1) AS v", "Unknown function: Missing"),
])
def test_function_name_errors_keep_the_written_name(mixed, query, message):
    with pytest.raises(RuntimeError) as err:
        mixed.cypher(query)
    assert str(err.value).endswith(message)
