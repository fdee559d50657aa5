"""Filtering: condition dicts, the comparison rules seen through one-node filters, type
filters, orphans, index/scan agreement, plan texts, empty results and copy-on-write."""

import datetime
import math

import pandas as pd
import pytest

import mavel_graph as mg
from people_data import five_people


def people() -> mg.KnowledgeGraph:
    """Five people and two products; Cid has no city and no score; Ann knows Bob."""
    g = mg.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame({**five_people(), "score": [1.5, 2.0, math.nan, 3.25, 2.0]}),
        "Person", "pid", "name")
    g.add_nodes(pd.DataFrame({"pid": [10, 11], "name": ["Pen", "Ink"], "price": [2.5, 9.0]}),
                "Product", "pid", "name")
    g.add_connections(pd.DataFrame({"s": [1], "t": [2]}), "KNOWS", "Person", "s", "Person", "t")
    return g


def titles(g: mg.KnowledgeGraph) -> list:
    return [n["title"] for n in g.get_nodes()]


@pytest.fixture
def g() -> mg.KnowledgeGraph:
    return people()


# ---------------------------------------------------------------------------------------------
# Operators


@pytest.mark.parametrize("conditions, expected", [
    ({"age": 25}, ["Bob", "Dee"]),
    ({"age": {"==": 25}}, ["Bob", "Dee"]),
    ({"age": {"!=": 25}}, ["Ann", "Cid", "Eve"]),
    ({"age": {">": 33}}, ["Ann", "Eve"]),
    ({"age": {">=": 33}}, ["Ann", "Cid", "Eve"]),
    ({"age": {"<": 33}}, ["Bob", "Dee"]),
    ({"age": {"<=": 25.0}}, ["Bob", "Dee"]),
    ({"age": {"in": [25, 51, 99]}}, ["Bob", "Dee", "Eve"]),
    ({"age": {"==": [40]}}, ["Ann"]),
    ({"age": {"between": [30, 45]}}, ["Ann", "Cid"]),
    ({"city": {"is_null": "ignored"}}, ["Cid", "Pen", "Ink"]),
    ({"city": {"is_not_null": None}}, ["Ann", "Bob", "Dee", "Eve"]),
    ({"city": {"!=": "Oslo"}}, ["Bob", "Eve"]),
    ({"title": {"contains": "e"}}, ["Dee", "Eve", "Pen"]),
    ({"title": {"starts_with": "B"}}, ["Bob"]),
    ({"title": {"ends_with": "d"}}, ["Cid"]),
    ({"id": 3}, ["Cid"]),
    ({"id": {"in": [3.0, 10]}}, ["Cid", "Pen"]),
    ({"dept": "a", "age": {">": 30}}, ["Cid"]),
    ({"score": {">": 1.9}, "city": "Rome"}, ["Bob", "Eve"]),
    ({}, ["Ann", "Bob", "Cid", "Dee", "Eve", "Pen", "Ink"]),
    # "type" reads the node type only as a lone equality with a text.
    ({"type": "Product"}, ["Pen", "Ink"]),
    ({"type": {"==": "Person"}}, ["Ann", "Bob", "Cid", "Dee", "Eve"]),
    ({"type": {"!=": "Person"}}, []),
    ({"type": {"in": ["Person"]}}, []),
])
def test_operators(g, conditions, expected):
    assert titles(g.filter(conditions)) == expected


@pytest.mark.parametrize("conditions, error, text", [
    ({"a": {}}, ValueError, "Empty operator dictionary"),
    ({"a": {">": 30, "<": 50}}, ValueError,
     "Operator dictionary for 'a' must hold exactly one operator, got 2"),
    ({"a": {"=": 1}}, ValueError, "Unsupported operator: ="),
    ({"a": {"IN": [1]}}, ValueError, "Unsupported operator: IN"),
    ({"a": {"in": (1, 2)}}, ValueError, "'in' operator requires a list value"),
    ({"a": {"between": [1]}}, ValueError,
     "'between' operator requires a list of exactly 2 values [min, max]"),
    ({"a": {"between": [1, 2, 3]}}, ValueError,
     "'between' operator requires a list of exactly 2 values [min, max]"),
    ({"a": {"between": 5}}, ValueError, "'between' operator requires a list of [min, max] values"),
    ({"a": [1, 2]}, TypeError, "Unsupported value in condition for 'a': 'list' object"),
    ({"a": (1, 2)}, TypeError, "Unsupported value in condition for 'a': 'tuple' object"),
    ({"d": {">": datetime.date(2020, 1, 1)}}, TypeError,
     "Unsupported value in condition for 'd': 'date' object"),
    ({"a": {"in": [1, {2}]}}, TypeError, "Unsupported value in condition for 'a': 'set' object"),
    ({"a": {"==": [1, b"x"]}}, TypeError, "Unsupported value in condition for 'a': 'bytes' object"),
    ({"a": {"between": [1, {}]}}, TypeError,
     "Unsupported value in condition for 'a': 'dict' object"),
    ({"a": {"contains": object()}}, TypeError,
     "Unsupported value in condition for 'a': 'object' object"),
    ({"a": 10 ** 400}, TypeError, "Unsupported value in condition for 'a': 'int' object"),
    ({1: 2}, TypeError, "argument 'conditions': 'int' object cannot be cast as 'str'"),
    ({"a": {1: 2}}, TypeError, "argument 'conditions': 'int' object cannot be cast as 'str'"),
])
def test_condition_errors(g, conditions, error, text):
    before = g.get_selection()
    with pytest.raises(error) as info:
        g.filter(conditions)
    assert str(info.value) == text
    assert g.get_selection() == before


def test_argument_reading_order(g):
    # conditions must be a dict, then max_nodes is read, then the dict's contents, then sort.
    with pytest.raises(TypeError, match="argument 'conditions'"):
        g.filter([("a", 1)])
    with pytest.raises(OverflowError):
        g.filter({"a": {}}, max_nodes=-1)
    with pytest.raises(ValueError, match="Empty operator dictionary"):
        g.filter({"a": {}}, sort=5)
    with pytest.raises(TypeError, match="argument 'node_type'"):
        g.type_filter(5, max_nodes=-1)
    with pytest.raises(OverflowError):
        g.type_filter("Person", sort=[], max_nodes=-1)
    with pytest.raises(TypeError, match="argument 'include_orphans'"):
        g.filter_orphans(1)


def test_ignored_and_null_operands(g):
    assert titles(g.filter({"city": {"is_null": object()}})) == ["Cid", "Pen", "Ink"]
    # Equality with None is met only by a present Null, which no node holds here.
    assert titles(g.filter({"city": None})) == []
    assert titles(g.filter({"age": {">": None}})) == ["Ann", "Bob", "Cid", "Dee", "Eve"]


# ---------------------------------------------------------------------------------------------
# The comparison rules, one stored value at a time


def one_node(hint: str, value) -> mg.KnowledgeGraph:
    g = mg.KnowledgeGraph()
    if hint == "absent":
        g.add_nodes(pd.DataFrame({"id": [1], "other": [0]}), "N", "id")
    elif hint == "datetime":
        g.add_nodes(pd.DataFrame({"id": [1], "v": pd.to_datetime([value])}), "N", "id")
    else:
        g.add_nodes(pd.DataFrame({"id": [1], "v": pd.Series([value], dtype=object)}), "N", "id",
                    column_types={"v": hint})
    return g


NAN = math.nan


@pytest.mark.parametrize("hint, stored, condition, met", [
    # integers exactly, across UniqueId and Int64
    ("uniqueid", 5, 5, True),
    ("uniqueid", 5, {"==": -5}, False),
    ("uniqueid", 4000000000, {">": -1}, True),
    ("uniqueid", 5, 5.0, True),
    ("uniqueid", 5, 5.5, False),
    ("uniqueid", 5, {"<": 5.5}, True),
    # an integer equals a float only when the float is exactly that integer
    ("int", 9007199254740993, 9007199254740992.0, False),
    ("int", 9007199254740992, 9007199254740992.0, True),
    ("int", 9007199254740993, {">": 9007199254740992}, True),
    ("float", -0.0, 0, True),
    # NaN is incomparable: order tests fail, != holds
    ("int", 3, {">": NAN}, False),
    ("int", 3, {"<": NAN}, False),
    ("int", 3, {"between": [NAN, 10]}, False),
    ("int", 3, {"!=": NAN}, True),
    ("float", 2.5, {"between": [1, 2.5]}, True),
    ("int", 2, {"between": [1, 2.5]}, True),
    ("int", 3, {"between": [5, 1]}, False),
    # texts by bytes; texts and numbers never meet
    ("string", "B", {"<": "a"}, True),
    ("string", "ab", {"<": "abc"}, True),
    ("string", "\u00e9", {">": "z"}, True),
    ("string", "5", 5, False),
    ("string", "5", {">": 4}, False),
    ("string", "5", {"<": 6}, False),
    ("string", "abc", {"contains": ""}, True),
    ("string", "abc", {"contains": "bc"}, True),
    ("string", "abc", {"starts_with": "ab"}, True),
    ("string", "abc", {"ends_with": "ab"}, False),
    ("int", 1, {"contains": "1"}, False),
    ("string", "1", {"contains": 1}, False),
    # truth values
    ("bool", True, {">": False}, True),
    ("bool", True, 1, False),
    ("bool", True, True, True),
    # dates against date texts: ordered, never equal
    ("datetime", "2020-01-02", "2020-01-02", False),
    ("datetime", "2020-01-02", {">=": "2020-01-02"}, True),
    ("datetime", "2020-01-02", {"<=": "2020-01-02"}, True),
    ("datetime", "2020-01-02", {">=": "01/02/2020"}, True),
    ("datetime", "2020-01-02", {"<=": "01/02/2020"}, True),
    ("datetime", "2020-01-02", {">": "02-01-2019"}, True),
    ("datetime", "2020-01-02", {">": "2020-13-01"}, False),
    ("datetime", "2020-01-02", {"<": "2020-13-01"}, False),
    ("datetime", "2020-01-02", {">": 0}, False),
    # membership
    ("uniqueid", 1, {"in": [1, None]}, True),
    ("int", 1, {"in": []}, False),
    ("int", 2, {"==": [1, 2, 3]}, True),
    ("float", 1.0, {"in": ["x", 1]}, True),
    # Null operands and null tests
    ("int", -100, {">": None}, True),
    ("int", 0, None, False),
    ("int", 0, {"is_null": True}, False),
    ("int", 0, {"is_not_null": True}, True),
    # an absent property meets only is_null
    ("absent", None, {"is_null": True}, True),
    ("absent", None, {"is_not_null": True}, False),
    ("absent", None, {"!=": 1}, False),
    ("absent", None, None, False),
])
def test_comparison_rules(hint, stored, condition, met):
    g = one_node(hint, stored)
    assert g.filter({"v": condition}).node_count() == (1 if met else 0)


# ---------------------------------------------------------------------------------------------
# Type filters, orphans and the plan


def test_type_filter_and_plan(g):
    assert g.explain() == "No query operations recorded"
    t = g.type_filter("Person")
    assert titles(t) == ["Ann", "Bob", "Cid", "Dee", "Eve"]
    f = t.filter({"age": {">": 30}})
    assert titles(f) == ["Ann", "Cid", "Eve"]
    assert f.explain() == "TYPE_FILTER Person (5 nodes) -> FILTER (3 nodes)"
    # A type filter starts a new plan; the first filter on a fresh object counts its result.
    assert f.type_filter("Product").explain() == "TYPE_FILTER Product (0 nodes)"
    assert g.filter({"age": {"<": 30}}).explain() == "FILTER (2 nodes)"
    assert g.type_filter("Typo").explain() == "TYPE_FILTER Typo (0 nodes)"
    assert (g.type_filter("Person").valid_at("2020-01-01").explain()
            == "TYPE_FILTER Person (5 nodes) -> VALID_AT (0 nodes)")


def test_type_filter_with_sort_and_limit(g):
    t = g.type_filter("Person", sort="age", max_nodes=3)
    assert titles(t) == ["Bob", "Dee", "Cid"]
    assert t.explain() == "TYPE_FILTER Person (3 nodes)"
    # The type path records the filter only, although it sorted.
    assert "Sort:" not in t.get_selection()
    t2 = g.type_filter("Person", sort=[("age", False), ("title", True)], max_nodes=2)
    assert titles(t2) == ["Eve", "Ann"]


def test_filter_with_sort_and_limit_records_both(g):
    f = g.filter({"age": {">": 20}}, sort=[("age", False)], max_nodes=2)
    assert titles(f) == ["Eve", "Ann"]
    text = f.get_selection()
    assert "        Filter: age=GreaterThan(Int64(20))\n" in text
    assert "        Sort: age \u2193\n" in text


def test_selection_text_of_filters(g):
    f = g.type_filter("Person").filter({"age": {"between": [30, 45]}})
    assert f.get_selection() == (
        "Selection State:\n\nLevel 0:\n    Operations:\n"
        "        Filter: type=Equals(String(\"Person\"))\n"
        "        Filter: age=Between(Int64(30), Int64(45))\n"
        "    Selections:\n        Root Selection\n"
        "            Children: 2 (Person): [0, 2]\n")


def test_orphans(g):
    assert titles(g.filter_orphans()) == ["Cid", "Dee", "Eve", "Pen", "Ink"]
    assert titles(g.filter_orphans(False)) == ["Ann", "Bob"]
    assert titles(g.filter_orphans(None, sort="age", max_nodes=2)) == ["Dee", "Cid"]
    assert "        Custom: filter_orphans(include=false)\n" in g.filter_orphans(False).get_selection()
    # A connection from a node to itself makes it no orphan.
    g.add_connections(pd.DataFrame({"s": [5], "t": [5]}), "SELF", "Person", "s", "Person", "t")
    assert titles(g.type_filter("Person").filter_orphans()) == ["Cid", "Dee"]


# ---------------------------------------------------------------------------------------------
# Empty results stay empty


@pytest.mark.parametrize("chain", [
    lambda g: g.type_filter("Typo"),
    lambda g: g.type_filter("Typo").filter({"age": {">": 0}}),
    lambda g: g.filter({"age": 99}).max_nodes(5),
    lambda g: g.filter({"age": 99}).sort("age"),
    lambda g: g.filter({"age": 99}).filter({}),
    lambda g: g.filter({"age": 99}).filter_orphans(),
    lambda g: g.filter({"age": 99}).type_filter("Person"),
    lambda g: g.filter({"age": 99}).valid_at("2020-01-01"),
    lambda g: g.max_nodes(0),
    lambda g: g.max_nodes(0).sort("age"),
    lambda g: g.filter({}, max_nodes=0),
    lambda g: g.type_filter("Person").filter_orphans().filter_orphans(False),
])
def test_empty_results_stay_empty(g, chain):
    r = chain(g)
    assert r.get_nodes() == []
    assert r.node_count() == 0
    assert r.indices() == []


def test_filter_orphans_without_orphans_is_empty():
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2]}), "N", "id")
    g.add_connections(pd.DataFrame({"s": [1], "t": [2]}), "E", "N", "s", "N", "t")
    r = g.filter_orphans()
    assert r.get_nodes() == []
    assert r.max_nodes(3).get_nodes() == []
    # The description text of an emptied level is the ordinary one.
    assert r.get_selection() == (
        "Selection State:\n\nLevel 0:\n    Operations:\n"
        "        Custom: filter_orphans(include=true)\n    Selections:\n")


def test_clear_reads_all_nodes_again(g):
    r = g.filter({"age": 99})
    r.clear()
    assert r.explain() == "No query operations recorded"
    assert titles(r) == ["Ann", "Bob", "Cid", "Dee", "Eve", "Pen", "Ink"]
    assert titles(r.max_nodes(1)) == ["Ann"]


# ---------------------------------------------------------------------------------------------
# Indexes never change the answer


def mixed_numbers() -> mg.KnowledgeGraph:
    """Type M with x as Int64, Float64 and UniqueId thirties, texts and huge integers."""
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3], "x": [30, 31, 9007199254740993],
                              "y": ["a", "a", "b"]}), "M", "id")
    g.add_nodes(pd.DataFrame({"id": [4, 5, 6], "x": [30.0, 9007199254740992.0, 0.5],
                              "y": ["a", "b", "a"]}), "M", "id")
    g.add_nodes(pd.DataFrame({"id": [7, 8], "x": [30, 31], "y": ["b", "a"]}), "M", "id",
                column_types={"x": "uniqueid"})
    g.add_nodes(pd.DataFrame({"id": [9], "x": ["30"], "y": ["a"]}), "M", "id")
    g.add_nodes(pd.DataFrame({"id": [20], "x": [30]}), "Other", "id")
    return g


AGREEMENT_CONDITIONS = [
    {"x": 30}, {"x": 30.0}, {"x": "30"}, {"x": 31}, {"x": 0.5}, {"x": 32}, {"x": math.nan},
    {"x": 9007199254740993}, {"x": 9007199254740992.0}, {"x": None},
    {"x": 30, "y": "a"}, {"x": 30.0, "y": "b"}, {"x": 31, "y": {"!=": "b"}},
    {"x": 9007199254740992.0, "y": "b"}, {"x": None, "y": "a"}, {"y": "a", "x": {">": 1}},
]


@pytest.mark.parametrize("conditions", AGREEMENT_CONDITIONS)
def test_index_answers_like_the_scan(conditions):
    plain = mixed_numbers()
    indexed = mixed_numbers()
    indexed.create_index("M", "x")
    indexed.create_index("M", "y")
    indexed.create_composite_index("M", ["y", "x"])
    for chain in (lambda g: g.type_filter("M"), lambda g: g.type_filter("M").max_nodes(20),
                  lambda g: g):
        want = [n["id"] for n in chain(plain).filter(conditions).get_nodes()]
        got = [n["id"] for n in chain(indexed).filter(conditions).get_nodes()]
        assert got == want


def test_cross_kind_equality_finds_every_variant():
    g = mixed_numbers()
    g.create_index("M", "x")
    assert sorted(n["id"] for n in g.type_filter("M").filter({"x": 30}).get_nodes()) == [1, 4, 7]
    assert sorted(n["id"] for n in g.type_filter("M").filter({"x": 30.0}).get_nodes()) == [1, 4, 7]


# ---------------------------------------------------------------------------------------------
# Copy-on-write: the object called on never changes


NARROWING_CALLS = {
    "type_filter": lambda g: g.type_filter("Product"),
    "filter": lambda g: g.filter({"age": {">": 30}}, sort="age", max_nodes=2),
    "filter_orphans": lambda g: g.filter_orphans(),
    "sort": lambda g: g.sort("age", ascending=False),
    "max_nodes": lambda g: g.max_nodes(1),
    "valid_at": lambda g: g.valid_at("2020-01-01", "age", "age"),
    "valid_during": lambda g: g.valid_during("2020-01-01", "2021-01-01"),
    "bad filter": lambda g: g.filter({"age": {}}),
    "bad sort": lambda g: g.sort([]),
}


def state(g: mg.KnowledgeGraph):
    return g.get_selection(), g.explain(), g.node_count(), g.indices()


@pytest.mark.parametrize("call", NARROWING_CALLS.values(), ids=NARROWING_CALLS.keys())
@pytest.mark.parametrize("start", [lambda g: g, lambda g: g.type_filter("Person")],
                         ids=["fresh", "filtered"])
def test_calls_leave_their_object_unchanged(g, start, call):
    base = start(g)
    before = state(base)
    try:
        result = call(base)
    except (ValueError, TypeError):
        result = None
    assert state(base) == before
    if result is not None:
        assert result is not base


def test_clear_resets_only_its_own_object(g):
    a = g.type_filter("Person")
    b = a.sort("age")
    before = state(a)
    assert b.clear() is None
    assert state(a) == before
    assert b.explain() == "No query operations recorded"
    assert b.node_count() == 0
    assert b.get_selection() == "Selection State:\n\nLevel 0:\n    Selections:\n"
