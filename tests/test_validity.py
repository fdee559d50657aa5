"""Validity-date filters: valid_at and valid_during over DateTime and text periods."""

import pandas as pd
import pytest

import mavel_graph as mg


@pytest.fixture
def g() -> mg.KnowledgeGraph:
    """Periods as DateTime values (type E), as ISO texts and as day/month/year texts."""
    g = mg.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame({
            "id": [1, 2, 3, 4, 5, 6],
            "name": ["year", "starts", "early", "late", "edge", "no_end"],
            "date_from": pd.to_datetime(["2020-01-01", "2020-06-15", "2019-12-01", "2020-04-01",
                                         "2020-03-31", "2020-01-01"]),
            "date_to": pd.to_datetime(["2020-12-31", "2021-01-01", "2020-01-15", "2020-05-01",
                                       "2021-01-01", None]),
        }),
        "E", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [7], "name": ["iso_text"], "date_from": ["2020-01-01"],
                              "date_to": ["2020-12-31"]}), "T", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [8], "name": ["dmy_text"], "date_from": ["01/01/2020"],
                              "date_to": ["31/12/2020"]}), "T", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [9], "name": ["numbers"], "date_from": [1], "date_to": [2]}),
                "N", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [10], "name": ["custom"],
                              "start": pd.to_datetime(["2020-06-01"]),
                              "end": pd.to_datetime(["2020-06-30"])}), "C", "id", "name")
    return g


def titles(g: mg.KnowledgeGraph) -> list:
    return [n["title"] for n in g.get_nodes()]


@pytest.mark.parametrize("date, expected", [
    ("2020-06-15", ["year", "starts", "edge", "iso_text", "dmy_text"]),
    ("2020-01-01", ["year", "early", "iso_text", "dmy_text"]),
    ("2019-12-31", ["early", "dmy_text"]),
    ("2020-04-15", ["year", "late", "edge", "iso_text", "dmy_text"]),
    # Other date patterns read against DateTime values. Texts compare as texts, byte by
    # byte, so the day/month/year texts give calendar-wrong answers.
    ("06/15/2020", ["year", "starts", "edge", "dmy_text"]),
    ("15-06-2020", ["year", "starts", "edge", "dmy_text"]),
    # a text no pattern reads fails every DateTime value
    ("15.06.2020", ["dmy_text"]),
])
def test_valid_at(g, date, expected):
    r = g.valid_at(date)
    assert titles(r) == expected
    assert r.explain() == f"VALID_AT ({len(expected)} nodes)"


@pytest.mark.parametrize("start, end, expected", [
    ("2020-01-01", "2020-03-31", ["year", "early", "edge", "iso_text", "dmy_text"]),
    ("2020-04-02", "2020-04-03", ["year", "late", "edge", "iso_text", "dmy_text"]),
    ("2021-01-01", "2021-12-31", ["starts", "edge", "dmy_text"]),
    ("2022-01-01", "2022-01-02", ["dmy_text"]),
])
def test_valid_during(g, start, end, expected):
    r = g.valid_during(start, end)
    assert titles(r) == expected
    assert r.explain() == f"VALID_DURING ({len(expected)} nodes)"


def test_custom_and_shared_field_names(g):
    assert titles(g.valid_at("2020-06-10", "start", "end")) == ["custom"]
    assert titles(g.valid_at("2020-06-10", date_from_field="start", date_to_field="end")) == ["custom"]
    assert titles(g.valid_during("2020-07-01", "2020-08-01", "start", "end")) == []
    # One field for both ends keeps only the "at or after" test.
    same = g.valid_at("2020-12-31", "date_to", "date_to")
    assert titles(same) == ["year", "starts", "edge", "iso_text", "dmy_text"]
    assert "Filter: date_to=GreaterThanEquals(String(\"2020-12-31\"))" in same.get_selection()


def test_recorded_conditions_and_plan(g):
    r = g.type_filter("E").valid_at("2020-06-15")
    assert r.explain() == "TYPE_FILTER E (6 nodes) -> VALID_AT (3 nodes)"
    text = r.get_selection()
    assert "date_from=LessThanEquals(String(\"2020-06-15\"))" in text
    assert "date_to=GreaterThanEquals(String(\"2020-06-15\"))" in text
    d = g.type_filter("E").valid_during("2020-01-01", "2020-02-01")
    assert d.explain() == "TYPE_FILTER E (6 nodes) -> VALID_DURING (2 nodes)"
    assert (g.type_filter("E").valid_at("15.06.2020").explain()
            == "TYPE_FILTER E (6 nodes) -> VALID_AT (0 nodes)")
    assert "date_from=LessThanEquals(String(\"2020-02-01\"))" in d.get_selection()


@pytest.mark.parametrize("call, text", [
    (lambda g: g.valid_at(20200101), "argument 'date'"),
    (lambda g: g.valid_at("2020-01-01", 1), "argument 'date_from_field'"),
    (lambda g: g.valid_at("2020-01-01", None, 1), "argument 'date_to_field'"),
    (lambda g: g.valid_during("2020-01-01", None), "argument 'end_date'"),
    (lambda g: g.valid_during(None, "2020-01-01"), "argument 'start_date'"),
])
def test_argument_types(g, call, text):
    with pytest.raises(TypeError, match=text):
        call(g)
