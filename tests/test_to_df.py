"""to_df: column order, missing values, duplicate rows and the keyword-only flags."""

import math

import pandas as pd
import pytest

import mavel_graph


@pytest.fixture
def g():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame({"pid": [1, 2], "name": ["Ann", "Ben"], "age": [30, 40],
                      "zeta": ["z1", None], "Alpha": [True, False]}),
        "Person", "pid", "name",
    )
    g.add_nodes(pd.DataFrame({"cid": [10], "name": ["Acme"]}), "Company", "cid", "name")
    g.add_connections(pd.DataFrame({"s": [1, 2], "t": [10, 10]}), "WORKS_AT", "Person", "s",
                      "Company", "t")
    return g


def test_columns_and_missing_values(g):
    df = g.type_filter("Person").union(g.type_filter("Company")).to_df()
    assert list(df.columns) == ["title", "type", "id", "Alpha", "age", "zeta"]
    rows = {r["title"]: r for r in df.to_dict("records")}
    assert rows["Ann"] == {"title": "Ann", "type": "Person", "id": 1, "Alpha": True,
                           "age": 30, "zeta": "z1"}
    # Missing cells are handed over as None; pandas shows them as its missing value
    # (NaN in numeric and text columns, None in object columns).
    assert pd.isna(rows["Ben"]["zeta"]) and pd.isna(rows["Acme"]["zeta"])
    assert math.isnan(rows["Acme"]["age"])
    assert rows["Acme"]["Alpha"] is None and rows["Acme"]["type"] == "Company"


@pytest.mark.parametrize(
    "kwargs, columns",
    [
        ({}, ["title", "type", "id", "Alpha", "age", "zeta"]),
        ({"include_type": False}, ["title", "id", "Alpha", "age", "zeta"]),
        ({"include_id": False}, ["title", "type", "Alpha", "age", "zeta"]),
        ({"include_type": False, "include_id": False}, ["title", "Alpha", "age", "zeta"]),
    ],
)
def test_optional_columns(g, kwargs, columns):
    assert list(g.type_filter("Person").to_df(**kwargs).columns) == columns


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda kg: kg.to_df(False), TypeError),
        (lambda kg: kg.to_df(include_type=None), TypeError),
        (lambda kg: kg.to_df(include_id=1), TypeError),
        (lambda kg: kg.to_df(include=True), TypeError),
    ],
)
def test_flags_are_keyword_only_bools(g, call, exc):
    with pytest.raises(exc):
        call(g.type_filter("Person"))


def test_duplicate_rows_after_traversal(g):
    # Acme is reached from Ann and from Ben: one row per entry.
    df = g.type_filter("Person").traverse("WORKS_AT").to_df()
    assert list(df["title"]) == ["Acme", "Acme"]
    assert list(df.columns) == ["title", "type", "id"]


@pytest.mark.parametrize(
    "select",
    [
        lambda g: mavel_graph.KnowledgeGraph(),
        lambda g: g,  # a fresh selection holds no group
        lambda g: g.type_filter("Person").filter({"age": {">": 99}}),
        lambda g: g.type_filter("Nobody"),
    ],
)
def test_empty_selection_gives_frame_without_columns(g, select):
    df = select(g).to_df()
    assert isinstance(df, pd.DataFrame)
    assert df.shape == (0, 0)


def test_property_named_like_a_fixed_column():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"pid": [1], "name": ["Ann"], "type": ["admin"]}), "User", "pid",
                "name")
    df = g.type_filter("User").to_df()
    assert list(df.columns) == ["title", "type", "id", "type"]
    assert list(df.iloc[0]) == ["Ann", "admin", 1, "admin"]
    assert list(g.type_filter("User").to_df(include_type=False).columns) == ["title", "id", "type"]


def test_value_kinds():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame({"pid": [1, 2], "name": ["a", None], "f": [1.5, float("nan")],
                      "d": pd.to_datetime(["2020-01-02", "2021-03-04"])}),
        "T", "pid", "name",
    )
    df = g.type_filter("T").to_df()
    rows = df.to_dict("records")
    assert rows[0]["d"] == "2020-01-02" and rows[1]["d"] == "2021-03-04"
    assert rows[0]["f"] == 1.5
    assert df["id"].tolist() == [1, 2]
    assert df["title"].tolist()[0] == "a"


def test_rows_follow_selection_order(g):
    df = g.type_filter("Person", sort=("age", False)).to_df()
    assert list(df["title"]) == ["Ben", "Ann"]


def test_calls_into_pandas(g, monkeypatch):
    calls = []

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return "frame"

    monkeypatch.setattr(pd, "DataFrame", spy)
    assert g.type_filter("Person").filter({"title": "Ben"}).to_df(include_type=False) == "frame"
    assert calls[-1] == (
        ({"title": ["Ben"], "id": [2], "Alpha": [False], "age": [40]},),
        {"columns": ["title", "id", "Alpha", "age"]},
    )
    g.type_filter("Nobody").to_df()
    assert calls[-1] == ((), {})
    # The cells are handed over as None where a node lacks the property.
    g.type_filter("Person").union(g.type_filter("Company")).to_df()
    data = calls[-1][0][0]
    acme = data["title"].index("Acme")
    assert data["age"][acme] is None and data["zeta"][acme] is None


def test_mixed_kinds_in_one_column():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"pid": [1], "name": ["a"], "v": [7]}), "A", "pid", "name")
    g.add_nodes(pd.DataFrame({"pid": [2], "name": ["b"], "v": ["seven"]}), "B", "pid", "name")
    g.add_nodes(pd.DataFrame({"pid": [3], "name": ["c"], "v": [True]}), "C", "pid", "name")
    df = g.type_filter("A").union(g.type_filter("B")).union(g.type_filter("C")).to_df()
    cells = dict(zip(df["title"], df["v"]))
    assert cells == {"a": 7, "b": "seven", "c": True}
    assert type(cells["a"]) is int and type(cells["c"]) is bool
