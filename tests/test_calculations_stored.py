"""calculate's stored form over random graphs against a model made from the dict form.

The stored form writes numbers straight into a type's column where it can and value by
value elsewhere; either way each node of the level must end as the dict form says (a failed
node as Null), with the stored name kept in place where the node had it and last where it
is new, and nothing else changed: not other nodes, not a graph object sharing the store,
not an index on the name. The graphs mix number kinds, Null and missing operands, targets
already holding other kinds, removed nodes whose rows are reused, several types in one
level, and levels longer than one stretch of the write.
"""

import random

import numpy as np
import pandas as pd
import pytest
from test_calculations_random import same

import mavel_graph

EXPRESSIONS = ["x * 2 + y", "x * y - 1", "x", "x + y", "2.5", "x / y", "y - x * 3", "z * 2 + x",
               "y - z"]
FLOATS = [0.0, -0.0, 0.5, -2.25, 1e300, 3.0, 1e16 + 1, -7.75]
INTS = [0, 1, -1, 3, 2**62, -2**40, 97]


def equal(a, b):
    """Equality as a filter sees it: integers and floats by their exact values (as Python
    compares them: 2**53 + 1 is not 2.0**53)."""
    return a == b


def number_column(rng, n, kind):
    if kind == "F":
        return pd.Series([rng.choice(FLOATS) for _ in range(n)], dtype=np.float64)
    if kind == "I":
        return pd.Series([rng.choice(INTS) for _ in range(n)], dtype=np.int64)
    # Mixed: numbers of both kinds, number texts, other texts and missing values.
    pool = FLOATS[:4] + INTS[:4] + ["1.5", "abc", None]
    return pd.Series([rng.choice(pool) for _ in range(n)], dtype=object)


def target_column(rng, n):
    """The stored name before the store: missing, numbers of one kind, or other kinds."""
    kind = rng.choice(["none", "F", "I", "text", "some", "part", "part"])
    if kind == "none":
        return None
    if kind in ("F", "I"):
        return number_column(rng, n, kind)
    if kind == "part":
        # Numbers on most nodes: the rest gain the name, last in their own key order.
        return pd.Series([rng.choice(FLOATS) if i < n * 3 // 4 else np.nan for i in range(n)])
    if kind == "text":
        return pd.Series([f"t{i}" for i in range(n)], dtype=object)
    return pd.Series([rng.choice([1.25, None, "t"]) if rng.random() < 0.3 else None
                      for _ in range(n)], dtype=object)


def add(g, rng, node_type, ids):
    n = len(ids)
    columns = {"x": number_column(rng, n, rng.choice("FFIM")),
               "y": number_column(rng, n, rng.choice("FFIM"))}
    target = target_column(rng, n)
    if target is not None:
        columns["z"] = target
    names = list(columns)
    rng.shuffle(names)  # the stored name may come before the operands in key order
    frame = pd.DataFrame({"id": ids, "title": [f"{node_type}{i}" for i in ids],
                          **{k: columns[k] for k in names}})
    g.add_nodes(frame, node_type, "id", "title")


def random_graph(rng):
    g = mavel_graph.KnowledgeGraph()
    n = rng.choice([3, 70, 300, 2100])  # sparse, dense, several stretches
    add(g, rng, "P", list(range(n)))
    if rng.random() < 0.5:
        add(g, rng, "Q", list(range(n, n + rng.randint(1, 80))))
    if rng.random() < 0.4:
        # Removed nodes free their rows; new nodes take them, without the old values.
        cut = rng.randint(1, max(1, n // 3))
        g.cypher(f"MATCH (n:P) WHERE n.id < {cut} DETACH DELETE n")
        add(g, rng, "P", list(range(10**6, 10**6 + cut)))
    if rng.random() < 0.3:
        g.filter({"id": {"<": n // 2}}).update({"z": None})  # Null, not absent
    if rng.random() < 0.3:
        g.create_index("P", "z")
    return g


def state(g):
    return [list(d.items()) for t in g.node_types for d in g.type_filter(t).get_nodes()]


def is_number_text(value):
    try:
        float(value)
        return True
    except ValueError:
        return False


def expected_state(before, expression, results, level_titles):
    out = []
    for items in before:
        d = dict(items)
        if d["title"] in level_titles:
            value = results.get(d["title"])
            x = d.get("x")
            if expression == "x" and isinstance(x, str) and not is_number_text(x):
                value = x  # a lone name stores its text; the dict form shows None for it
            items = [(k, value if k == "z" else v) for k, v in items]
            if "z" not in d:
                items.append(("z", value))
        out.append(items)
    return out


def assert_same_state(got, want, where):
    assert len(got) == len(want), where
    for g_items, w_items in zip(got, want):
        assert [k for k, _ in g_items] == [k for k, _ in w_items], (where, g_items, w_items)
        values_agree = all(same(a, b) for (_, a), (_, b) in zip(g_items, w_items))
        assert values_agree, (where, g_items, w_items)


@pytest.mark.parametrize("seed", range(40))
def test_stored_form_matches_the_dict_form(seed):
    rng = random.Random(seed)
    g = random_graph(rng)
    for _ in range(3):
        expression = rng.choice(EXPRESSIONS)
        make = (lambda: g.type_filter("P")) if rng.random() < 0.7 or "Q" not in g.node_types \
            else (lambda: g.type_filter("P").union(g.type_filter("Q")))
        level = [d["title"] for d in make().get_nodes()]
        try:
            results = make().calculate(expression)
        except ValueError:
            results = {}  # every node failed: each stores Null
        before = state(g)
        # g keeps the store, so the write goes to a copy of it.
        stored = make().calculate(expression, store_as="z")
        where = (seed, expression, len(level))
        report = stored.get_last_report()
        assert report["nodes_updated"] == len(level), where
        assert report["nodes_with_errors"] == len(level) - len(results), where
        assert_same_state(state(g), before, where)
        want = expected_state(before, expression, results, set(level))
        assert_same_state(state(stored), want, where)
        # An index on the name answers as a scan does.
        for title in level[:5]:
            value = results.get(title)
            if value is None or value != value:
                continue
            found = {d["title"] for d in stored.type_filter("P").filter({"z": value}).get_nodes()}
            scan = {d["title"] for d in map(dict, want) if d["type"] == "P"
                    and isinstance(d.get("z"), (int, float)) and equal(d["z"], value)}
            assert found == scan, where
        g = stored
