"""Sorting and limits: sort specifications, the field rule (ties fall through, mixed kinds,
absent values), per-group limits and their description texts."""

import pandas as pd
import pytest

import mavel_graph as mg
from people_data import five_people


@pytest.fixture
def g() -> mg.KnowledgeGraph:
    g = mg.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame(five_people()),
        "Person", "pid", "name")
    return g


def titles(g: mg.KnowledgeGraph) -> list:
    return [n["title"] for n in g.get_nodes()]


def sort_line(g: mg.KnowledgeGraph) -> str:
    return [line.strip() for line in g.get_selection().splitlines() if "Sort:" in line][-1]


@pytest.mark.parametrize("spec, kwargs, line", [
    ("age", {}, "Sort: age \u2191"),
    ("age", {"ascending": False}, "Sort: age \u2193"),
    ("age", {"ascending": None}, "Sort: age \u2191"),
    (("age", False), {}, "Sort: age \u2193"),
    (["a", ("b", False), ["c", True]], {}, "Sort: a \u2191, b \u2193, c \u2191"),
    ([["x", False]], {}, "Sort: x \u2193"),
])
def test_sort_specifications(g, spec, kwargs, line):
    assert sort_line(g.sort(spec, **kwargs)) == line


@pytest.mark.parametrize("args, kwargs, error, text", [
    (([],), {}, ValueError, "Sort specification cannot be empty"),
    (([["a"]],), {}, ValueError, "List specification must have exactly 2 elements"),
    (([["a", True, 1]],), {}, ValueError, "List specification must have exactly 2 elements"),
    (([5],), {}, ValueError, "Invalid sort specification"),
    (([("a", 1)],), {}, ValueError, "Invalid sort specification"),
    (([{"a": True}],), {}, ValueError, "Invalid sort specification"),
    ((5,), {}, TypeError, "argument 'sort': 'int' object cannot be cast as 'list'"),
    ((("age", 0),), {}, TypeError, "argument 'sort': 'tuple' object cannot be cast as 'list'"),
    (([["a", 1]],), {}, TypeError, "argument 'sort': 'int' object cannot be cast as 'bool'"),
    (([[1, True]],), {}, TypeError, "argument 'sort': 'int' object cannot be cast as 'str'"),
    ((["age"],), {"ascending": True}, TypeError,
     "argument 'sort': 'list' object cannot be cast as 'str'"),
    # ascending is checked before the sort argument itself
    ((5,), {"ascending": 1}, TypeError,
     "argument 'ascending': 'int' object cannot be cast as 'bool'"),
])
def test_sort_specification_errors(g, args, kwargs, error, text):
    with pytest.raises(error) as info:
        g.sort(*args, **kwargs)
    assert str(info.value) == text


def test_sort_errors_in_filters(g):
    with pytest.raises(ValueError, match="Invalid sort specification"):
        g.filter({}, sort=[3])
    with pytest.raises(TypeError, match="argument 'sort'"):
        g.type_filter("Person", sort=3)
    with pytest.raises(ValueError, match="Sort specification cannot be empty"):
        g.filter_orphans(sort=[])


def test_sort_on_fresh_object_sorts_all_nodes(g):
    s = g.sort("age")
    assert titles(s) == ["Bob", "Dee", "Cid", "Ann", "Eve"]
    assert s.get_selection() == (
        "Selection State:\n\nLevel 0:\n    Operations:\n        Sort: age \u2191\n"
        "    Selections:\n        Root Selection\n"
        "            Children: 5 (Person): [1, 3, 2, 0, 4]\n")
    assert s.explain() == "No query operations recorded"


@pytest.mark.parametrize("spec, kwargs, expected", [
    # equal values keep input order
    ("age", {}, ["Bob", "Dee", "Cid", "Ann", "Eve"]),
    ("age", {"ascending": False}, ["Eve", "Ann", "Cid", "Bob", "Dee"]),
    # ties on the first field fall through to the next
    ([("dept", True), ("title", True)], {}, ["Bob", "Cid", "Ann", "Eve", "Dee"]),
    ([("dept", True), ("title", False)], {}, ["Cid", "Bob", "Eve", "Ann", "Dee"]),
    ([("age", True), ("title", False)], {}, ["Dee", "Bob", "Cid", "Ann", "Eve"]),
    (["title"], {}, ["Ann", "Bob", "Cid", "Dee", "Eve"]),
    ("id", {"ascending": False}, ["Eve", "Dee", "Cid", "Bob", "Ann"]),
    # a field no node has changes nothing
    ("nothing", {}, ["Ann", "Bob", "Cid", "Dee", "Eve"]),
])
def test_sort_orders(g, spec, kwargs, expected):
    assert titles(g.sort(spec, **kwargs)) == expected


def test_absent_first_field_lets_the_second_decide():
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1], "a": [5], "b": [2]}), "N", "id")
    g.add_nodes(pd.DataFrame({"id": [2], "b": [1]}), "N", "id")
    assert [n["id"] for n in g.sort([("a", True), ("b", True)]).get_nodes()] == [2, 1]


def test_numbers_of_every_kind_sort_together():
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "v": [3, -1]}), "N", "id")
    g.add_nodes(pd.DataFrame({"id": [3, 4], "v": [2.5, 0.25]}), "N", "id")
    g.add_nodes(pd.DataFrame({"id": [5], "v": [1]}), "N", "id", column_types={"v": "uniqueid"})
    assert [n["v"] for n in g.sort("v").get_nodes()] == [-1, 0.25, 1, 2.5, 3]
    assert [n["v"] for n in g.sort("v", ascending=False).get_nodes()] == [3, 2.5, 1, 0.25, -1]


def test_integers_beyond_two_to_the_53_keep_their_order():
    # 2**53 + 1 and 2**53 share one nearest double but compare as exact integers.
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3, 4],
                              "v": [2**53 + 1, 2**53, -(2**53), -(2**53) - 1]}), "N", "id")
    assert [n["id"] for n in g.sort("v").get_nodes()] == [4, 3, 2, 1]
    assert [n["id"] for n in g.sort("v", ascending=False).get_nodes()] == [1, 2, 3, 4]


def test_dates_and_date_texts_sort_together():
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "d": pd.to_datetime(["2021-01-01", "2020-01-01"])}),
                "N", "id")
    g.add_nodes(pd.DataFrame({"id": [3], "d": ["06/15/2020"]}), "N", "id")
    assert [n["id"] for n in g.sort("d").get_nodes()] == [2, 3, 1]


def test_mixed_incomparable_kinds_still_sort():
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(40), "v": [i % 7 for i in range(40)]}), "N", "id")
    g.add_nodes(pd.DataFrame({"id": range(40, 80), "v": [f"t{i % 5}" for i in range(40)]}),
                "N", "id")
    g.add_nodes(pd.DataFrame({"id": range(80, 90), "w": [1] * 10}), "N", "id")
    out = [n["id"] for n in g.sort("v").get_nodes()]
    assert sorted(out) == list(range(90))


def test_max_nodes(g):
    assert titles(g.max_nodes(2)) == ["Ann", "Bob"]
    assert titles(g.sort("age").max_nodes(3)) == ["Bob", "Dee", "Cid"]
    assert titles(g.max_nodes(10)) == ["Ann", "Bob", "Cid", "Dee", "Eve"]
    m = g.type_filter("Person").max_nodes(2)
    assert m.explain() == "TYPE_FILTER Person (5 nodes)"
    assert "Operations" in m.get_selection() and "Sort" not in m.get_selection()
    with pytest.raises(OverflowError):
        g.max_nodes(-1)
    with pytest.raises(TypeError, match="argument 'max_per_group'"):
        g.max_nodes("2")
    with pytest.raises(TypeError, match="argument 'max_per_group'"):
        g.max_nodes(2.0)


def test_groups_are_sorted_limited_and_filtered_separately():
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3, 4, 5]}), "N", "id")
    g.add_connections(pd.DataFrame({"s": [1, 1, 1, 2], "t": [3, 4, 5, 5]}), "E", "N", "s", "N", "t")
    t = g.type_filter("N").filter({"id": {"in": [1, 2]}}).traverse("E")

    def groups(r):
        return {k: [n["id"] for n in v]
                for k, v in r.get_nodes(flatten_single_parent=False, parent_type="id").items()}

    assert {k: sorted(v) for k, v in groups(t).items()} == {"1": [3, 4, 5], "2": [5]}
    assert groups(t.sort("id", ascending=False)) == {"1": [5, 4, 3], "2": [5]}
    assert groups(t.sort("id").max_nodes(2)) == {"1": [3, 4], "2": [5]}
    assert sorted(groups(t.filter({"id": {"<": 5}}))["1"]) == [3, 4]
    assert list(groups(t.filter({"id": {"<": 5}}))) == ["1"]
    assert groups(t.filter({"id": 9})) == {}


def random_groups(seed: int, values) -> mg.KnowledgeGraph:
    """600 nodes with values drawn from `values` (ties, mixed kinds), reached from 5 parents."""
    import random
    rng = random.Random(seed)
    n = 600
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": list(range(n)), "v": [rng.choice(values) for _ in range(n)],
                              "w": [rng.randrange(3) for _ in range(n)]}), "N", "id")
    g.add_nodes(pd.DataFrame({"id": list(range(1000, 1005))}), "P", "id")
    edges = [(1000 + rng.randrange(5), rng.randrange(n)) for _ in range(1500)]
    g.add_connections(pd.DataFrame(edges, columns=["s", "t"]), "E", "P", "s", "N", "t")
    return g


@pytest.mark.parametrize("values", [
    [0.5, 1.5, -2.0, 3.25, None],
    ["a", "b", "ab", "B", ""],
    [1, 2.5, "x", None, float("nan"), True],
])
@pytest.mark.parametrize("order", ["v", ("v", False), [("w", True), ("v", False)]])
def test_sort_then_limit_equals_the_full_sort_cut(values, order):
    g = random_groups(len(values), values)
    for sel in (g.type_filter("N"), g.type_filter("P").traverse("E")):
        full = sel.sort(order)
        whole = full.get_nodes(flatten_single_parent=False, parent_type="id")
        for k in (0, 1, 7, 40, 1000):
            cut = sel.sort(order).max_nodes(k)
            got = cut.get_nodes(flatten_single_parent=False, parent_type="id")
            want = {p: nodes[:k] for p, nodes in whole.items() if k}
            if isinstance(got, list):
                got, want = {None: got}, {None: whole[:k]} if k else {None: []}
            assert got == want
            assert cut.explain() == full.explain()
            assert cut.get_selection() == full.max_nodes(k).get_selection()


def test_a_sort_keeps_the_values_it_was_asked_on():
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3, 4], "v": [3, 1, 4, 2]}), "N", "id")
    s = g.type_filter("N").sort("v")
    out = s.update({"v": 0}, keep_selection=True)
    assert [n["id"] for n in s.get_nodes()] == [2, 4, 1, 3]
    assert [n["id"] for n in out["graph"].get_nodes()] == [2, 4, 1, 3]
    assert [n["id"] for n in g.type_filter("N").sort("v").max_nodes(2).get_nodes()] == [2, 4]
