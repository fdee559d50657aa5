"""Lists in Cypher results: list texts become Python lists exactly as json.loads reads them.

Texts are stored as node properties and returned by one query, so each is converted on its
own; the answer must equal json.loads(text, strict=False) by type and value, or be the text
itself where json.loads refuses it.
"""

import datetime
import json
import math
import random
import struct
import sys

import pandas as pd
import pytest

import mavel_graph


def same(a, b):
    """Equal by type and value, recursively; NaN equals NaN and -0.0 differs from 0.0."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    return a == b


JSON_LOADS = json.loads  # the reference, kept from any stand-in a test puts in its place


def loads_or_text(text):
    if not (text.startswith("[") and text.endswith("]")):
        return text
    try:
        return JSON_LOADS(text, strict=False)
    except ValueError:
        return text


def returned_texts(texts):
    """Each text returned as a property value through cypher()."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(len(texts)), "t": texts}), "T", "id")
    rows = g.cypher("MATCH (n:T) RETURN n.t AS t ORDER BY n.id")
    return [r["t"] for r in rows]


@pytest.fixture
def loads_calls(monkeypatch):
    """Counts the texts that reach json.loads (the stand-in keeps the module's name)."""
    calls = []
    real = json.loads

    def loads(s, **kw):
        calls.append(s)
        return real(s, **kw)

    loads.__module__ = "json"
    monkeypatch.setattr(json, "loads", loads)
    return calls


SPACES = ["", "", "", " ", "  ", "\t", "\n", "\r\n "]
ESCAPES = ['\\"', "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u00e9", "\\u00E9",
           "\\ud83d\\ude00", "\\ud800", "\\udc00", "\\ud800\\u0041", "\\ud800\\\\", "\\u0000"]
CHARS = ["a", "Z", " ", ",", "[", "]", "'", "é", "€", "😀", "\t", "\n", "\x01", "\x7f"]


def int_text(rng):
    return rng.choice([
        str(rng.randint(-1000, 1000)),
        str(rng.randint(2**63, 2**70)),
        str(-rng.randint(2**63 - 5, 2**63 + 5)),
        str(rng.randint(10**17, 10**19)),
        "-0", "0", str(10**18 - 1), str(-(10**18)),
        "9" * rng.randint(19, 60),
    ])


def float_text(rng):
    bits = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
    choice = rng.choice([
        repr(bits), repr(rng.uniform(-1e6, 1e6)), repr(rng.random() * 10 ** rng.randint(-320, 300)),
        "1e308", "5e-324", "-0.0", "0.0", "1E+5", "2.5e-3", "1e400", "-1e400", "1.7976931348623157e308",
        "0.1", "123456789012345678901234567890.5", "1e-400", "2E-0", "0.30000000000000004",
        "NaN", "Infinity", "-Infinity",
    ])
    return "NaN" if choice in ("nan", "-nan") else choice.replace("inf", "Infinity")


def str_text(rng):
    parts = [rng.choice(ESCAPES) if rng.random() < 0.3 else rng.choice(CHARS)
             for _ in range(rng.randint(0, 6))]
    return '"' + "".join(p if p != '"' else '\\"' for p in parts) + '"'


def value_text(rng, depth):
    kind = rng.randrange(7 if depth < 4 else 6)
    if kind == 0:
        return int_text(rng)
    if kind == 1:
        return float_text(rng)
    if kind in (2, 3):
        return str_text(rng)
    if kind == 4:
        return rng.choice(["true", "false", "null"])
    if kind == 5:
        return json.dumps(rng.choice(["x", "é", "a\"b\\c", "", "\x1f"]), ensure_ascii=rng.random() < 0.5)
    return list_text(rng, depth + 1)


def list_text(rng, depth=0):
    items = [value_text(rng, depth) for _ in range(rng.randint(0, 5))]
    sp = lambda: rng.choice(SPACES)  # noqa: E731
    body = ",".join(sp() + item + sp() for item in items)
    return "[" + (body or sp()) + "]"


# Each turns a well-formed list text into one json.loads refuses (or reads differently).
BREAKS = [
    lambda t: t[:-1] + ",]",                       # trailing comma
    lambda t: "[01" + t[1:] if t != "[]" else "[01]",   # leading zero
    lambda t: "[abc, " + t[1:],                     # bare word
    lambda t: "[" + t,                              # unbalanced
    lambda t: t + "]",
    lambda t: "[1 2]",
    lambda t: "[1.]", lambda t: "[.5]", lambda t: "[1e]", lambda t: "[-]", lambda t: "[1e+]",
    lambda t: '["\\x"]', lambda t: '["\\u12"]', lambda t: '["\\ud800\\uZZZZ"]', lambda t: '["abc]',
    lambda t: "[True]", lambda t: "[nan]", lambda t: "[inf]", lambda t: "[-inf]", lambda t: "[2020-01-01]",
    lambda t: "[nul]", lambda t: "[-Inf]", lambda t: "[1] [2]", lambda t: "[1]x]",
    lambda t: "[" + "1" * 5000 + "]",               # past the int digit limit
    lambda t: "[" * 100 + "]" * 100,                 # deep but valid
    lambda t: '[{"a": [1, 2.5]}]',                  # an object: valid, read by json
    lambda t: "[\u00a01]",                          # not JSON white space
]


def test_random_list_texts_read_as_json_loads_reads_them(loads_calls):
    rng = random.Random(20261216)
    good = [list_text(rng) for _ in range(1500)]
    bad = [rng.choice(BREAKS)(rng.choice(good)) for _ in range(400)]
    texts = good + bad
    got = returned_texts(texts)
    # == as well: json reads every NaN as one float object, so lists holding NaN compare equal.
    wrong = [(t, g) for t, g in zip(texts, got)
             if not same(g, loads_or_text(t)) or g != loads_or_text(t)]
    assert wrong == []
    # The well-formed texts of this generator never needed json.loads (deep nesting aside).
    assert not set(loads_calls) & set(good)


@pytest.mark.parametrize("text, expected", [
    ("[1, 2]", [1, 2]),
    ("[a, b]", "[a, b]"),
    ('["\\ud83d\\ude00", "\\ud83dx", "\\ude00\\ud83d"]', ["😀", "\ud83dx", "\ude00\ud83d"]),
    ("[-0, -0.0, 1E2, 1e-2]", [0, -0.0, 100.0, 0.01]),
    ("[18446744073709551616, -9223372036854775809]", [2**64, -(2**63) - 1]),
    ('["a\nb\x00"]', ["a\nb\x00"]),
    ("[NaN]", [float("nan")]),
])
def test_list_text_examples(text, expected):
    assert same(returned_texts([text])[0], expected)


def test_equal_texts_share_no_list():
    a, b = returned_texts(["[[1], 2]", "[[1], 2]"])
    assert a == b and a is not b and a[0] is not b[0]


def test_json_module_is_still_imported(monkeypatch):
    g = mavel_graph.KnowledgeGraph()
    monkeypatch.setitem(sys.modules, "json", None)
    assert g.cypher("RETURN 'x' AS x") == [{"x": "x"}]
    with pytest.raises(ImportError):
        g.cypher("RETURN [1] AS x")


def test_replaced_json_loads_is_called(monkeypatch):
    seen = []
    monkeypatch.setattr(json, "loads", lambda s, **kw: seen.append(s) or ["replaced"])
    g = mavel_graph.KnowledgeGraph()
    assert g.cypher("RETURN [1, 2] AS x") == [{"x": ["replaced"]}]
    assert seen == ["[1, 2]"]


@pytest.fixture(scope="module")
def kinds_graph():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({
        "id": range(8),
        "grp": [0, 0, 0, 1, 1, 1, 2, 2],
        "i": [1, -5, 2**62, 0, 7, None, 3, 4],
        "f": [0.1, -0.0, 1e20, float("nan"), 2.5, 1e-300, None, 3.0],
        "s": ['q"uo\\te', "é€😀", "a, b", "", "line\nbreak", "[1, 2]", None, "x"],
        "b": [True, False, True, None, False, True, True, False],
        "d": pd.to_datetime(["2020-01-02"] * 8),
    }), "K", "id")
    return g


@pytest.mark.parametrize("prop", ["id", "i", "f", "s", "b", "d", "title"])
@pytest.mark.parametrize("distinct", ["", "DISTINCT "])
@pytest.mark.parametrize("rules_off", [False, True])
def test_collect_of_every_kind_equals_json_loads(kinds_graph, prop, distinct, rules_off):
    q = (f"MATCH (n:K) WITH n.grp AS grp, collect({distinct}n.{prop}) AS xs "
         "RETURN grp, xs, '#' + xs AS raw ORDER BY grp")
    mavel_graph._cypher_strategies(1 if rules_off else 0)
    try:
        rows = kinds_graph.cypher(q)
        frame = kinds_graph.cypher(q, to_df=True)
    finally:
        mavel_graph._cypher_strategies(0)
    assert [r["grp"] for r in rows] == [0, 1, 2]
    for r, cell in zip(rows, frame["xs"]):
        want = loads_or_text(r["raw"][1:])
        assert same(r["xs"], want) and same(cell, want)
