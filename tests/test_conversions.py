"""Conversions between Values and Python objects.

Python -> Value (py_in::py_value_to_value) and Value -> Python (py_out::value_to_py,
hashmap_to_pydict, nodeinfo_to_pydict), reached through hooks of mavel_binder_testext:
to_value(obj) gives (variant name, the Value converted back to Python).
"""

import datetime
import decimal
import math

import numpy as np
import pytest

import mavel_binder_testext as ext


class IndexOnly:
    def __index__(self):
        return 7


class HugeIndex:
    def __index__(self):
        return 2**70


class FloatOnly:
    def __float__(self):
        return 2.5


class BrokenIndex:
    def __index__(self):
        raise RuntimeError("broken __index__")


class BrokenFloat:
    def __float__(self):
        raise ValueError("broken __float__")


class Text(str):
    pass


class Real(float):
    pass


TO_VALUE = [
    (None, "Null", None),
    (True, "Boolean", True),
    (False, "Boolean", False),
    (5, "Int64", 5),
    (-(2**63), "Int64", -(2**63)),
    (2**63 - 1, "Int64", 2**63 - 1),
    (2**63, "Float64", 9223372036854775808.0),
    (-(2**63) - 1, "Float64", -9223372036854775809.0),
    (10**400, "Null", None),
    (5.0, "Float64", 5.0),
    (Real(1.25), "Float64", 1.25),
    (np.int64(3), "Int64", 3),
    (np.float64(2.5), "Float64", 2.5),
    (IndexOnly(), "Int64", 7),
    (HugeIndex(), "Float64", float(2**70)),
    (FloatOnly(), "Float64", 2.5),
    (decimal.Decimal("1.5"), "Float64", 1.5),
    ("2020-01-02", "String", "2020-01-02"),
    ("", "String", ""),
    ("ä€😀", "String", "ä€😀"),
    (Text("sub"), "String", "sub"),
    ("\ud800", "Null", None),
    (datetime.date(2020, 1, 2), "Null", None),
    (datetime.datetime(2020, 1, 2, 3, 4), "Null", None),
    ([1], "Null", None),
    ((1,), "Null", None),
    ({"a": 1}, "Null", None),
    (b"bytes", "Null", None),
    (object(), "Null", None),
    (BrokenIndex(), "Null", None),
    (BrokenFloat(), "Null", None),
]


@pytest.mark.parametrize("obj,kind,back", TO_VALUE, ids=[repr(c[0])[:30] for c in TO_VALUE])
def test_python_to_value(obj, kind, back):
    got_kind, got_back = ext.to_value(obj)
    assert got_kind == kind
    assert got_back == back
    assert type(got_back) is type(back)


def test_nan_and_infinities_round_trip():
    kind, back = ext.to_value(float("nan"))
    assert kind == "Float64" and math.isnan(back)
    assert ext.to_value(float("-inf")) == ("Float64", float("-inf"))
    kind, back = ext.to_value(-0.0)
    assert kind == "Float64" and math.copysign(1.0, back) == -1.0


FROM_VALUE = [
    ("UniqueId", 7, 7),
    ("UniqueId", 4294967295, 4294967295),
    ("Int64", -5, -5),
    ("Int64", 2**63 - 1, 2**63 - 1),
    ("Float64", 0.1, 0.1),
    ("Float64", float("inf"), float("inf")),
    ("String", "a\"b\n", "a\"b\n"),
    ("Boolean", True, True),
    ("Boolean", False, False),
    ("DateTime", "2020-01-02", "2020-01-02"),
    ("DateTime", "0001-01-01", "0001-01-01"),
    ("DateTime", "+10000-01-01", "+10000-01-01"),
    ("DateTime", "-0001-12-31", "-0001-12-31"),
    ("Null", None, None),
]


@pytest.mark.parametrize("kind,payload,expected", FROM_VALUE)
def test_value_to_python(kind, payload, expected):
    got = ext.from_value(kind, payload)
    assert got == expected
    assert type(got) is type(expected)


def test_float_nan_leaves_as_nan():
    assert math.isnan(ext.from_value("Float64", float("nan")))


def test_node_dict_starts_with_id_title_type():
    props = [("age", "Int64", 30), ("born", "DateTime", "1990-05-06")]
    d = ext.node_dict(1, "Alice", "Person", props)
    assert list(d)[:3] == ["id", "title", "type"]
    assert d == {"id": 1, "title": "Alice", "type": "Person", "age": 30, "born": "1990-05-06"}


def test_node_dict_without_properties_has_three_keys():
    assert ext.node_dict(None, None, "T", []) == {"id": None, "title": None, "type": "T"}


def test_property_named_like_a_builtin_key_replaces_its_value_in_place():
    d = ext.node_dict(1, "A", "Person", [("type", "String", "X"), ("id", "Int64", 9)])
    assert list(d)[:3] == ["id", "title", "type"]
    assert d["type"] == "X" and d["id"] == 9 and len(d) == 3


def test_property_dict():
    assert ext.props_dict([]) == {}
    d = ext.props_dict([("w", "Float64", 1.5), ("ok", "Boolean", True), ("n", "Null", None)])
    assert d == {"w": 1.5, "ok": True, "n": None}
