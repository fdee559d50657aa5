"""calculate over random small graphs against a Python model of the expression language.

Each name holds one kind on every node in some graphs (the usual load) and a mix in
others: Int64 (values that overflow when multiplied), Float64, texts that read as numbers,
other texts, missing values; expressions divide by zero now and then. Both the dict form
and the stored form are compared, over a plain type selection and over the two levels of a
traversal (several groups, nodes reached more than once).
"""

import math
import random
import struct

import numpy as np
import pandas as pd
import pytest

import mavel_graph

INTS = [0, 1, -1, 3, 2**62, 2**63 - 1, -2**63, -2**40, 97]
FLOATS = [0.0, -0.0, 0.5, -2.25, 1e300, 3.0, 1e16 + 1]
NUMBER_TEXTS = ["1.5", "-3", "1e3", "inf", "0", "2"]
OTHER_TEXTS = ["abc", "x1"]
NAMES = ["a", "b", "c"]


def read(value):
    """A stored value as the language reads it: ("I"|"F"|"N"|"O", payload)."""
    if value is None:
        return ("N", None)
    if isinstance(value, str):
        try:
            return ("F", float(value))
        except ValueError:
            return ("O", value)
    return ("I", value) if isinstance(value, int) else ("F", value)


def wrap(x):
    return (x + 2**63) % 2**64 - 2**63


def apply(op, left, right):
    """One step; None for a failure."""
    (lk, lv), (rk, rv) = left, right
    num = ("I", "F")
    if op == "/":
        if rk in num and rv == 0:
            return ("N", None)
        if "N" in (lk, rk):
            return ("N", None)
        return ("F", float(lv) / float(rv)) if lk in num and rk in num else None
    if lk in num and rk in num:
        if lk == rk == "I":
            return ("I", wrap({"+": lv + rv, "-": lv - rv, "*": lv * rv}[op]))
        a, b = float(lv), float(rv)
        return ("F", {"+": a + b, "-": a - b, "*": a * b}[op])
    if lk in num and rk == "N":
        return ("N", None) if op == "*" else left
    if lk == "N" and rk in num:
        return right if op == "+" else ("N", None)
    if lk == rk == "N":
        return ("N", None)
    if lk == "N" and rk == "O":
        return None if op == "+" else ("N", None)
    if lk == "O" and rk == "N":
        return ("N", None) if op == "*" else None
    return None


def evaluate(tree, props):
    if isinstance(tree, float):
        return ("F", tree)
    if isinstance(tree, str):
        return read(props.get(tree))
    op, l, r = tree
    left = evaluate(l, props)
    if left is None:
        return None
    right = evaluate(r, props)
    return None if right is None else apply(op, left, right)


def random_tree(rng, depth):
    if depth == 0 or rng.random() < 0.3:
        return rng.choice(NAMES + NAMES + [2.0, 0.5, 0.0])
    return (rng.choice("+-*/"), random_tree(rng, depth - 1), random_tree(rng, depth - 1))


def text(tree):
    if isinstance(tree, float):
        return repr(tree)
    if isinstance(tree, str):
        return tree
    return f"({text(tree[1])} {tree[0]} {text(tree[2])})"


def random_value(rng, kind):
    if kind == "I":
        return rng.choice(INTS)
    if kind == "F":
        return rng.choice(FLOATS)
    if kind == "T":
        return rng.choice(NUMBER_TEXTS)
    return rng.choice(OTHER_TEXTS)


def random_nodes(rng, n):
    kinds = {name: rng.choice("IFT") for name in NAMES}
    mixed = rng.random() < 0.4
    nodes = []
    for i in range(n):
        props = {}
        for name in NAMES:
            if mixed and rng.random() < 0.15:
                continue  # missing
            kind = rng.choice("IFTO") if mixed and rng.random() < 0.3 else kinds[name]
            props[name] = random_value(rng, kind)
        nodes.append(props)
    return nodes


def build(nodes, edges):
    g = mavel_graph.KnowledgeGraph()
    for i, props in enumerate(nodes):
        row = {"id": [i], "title": [f"n{i}"]}
        for name, v in props.items():
            row[name] = pd.Series([v], dtype=np.int64 if isinstance(v, int) else
                                  np.float64 if isinstance(v, float) else object)
        g.add_nodes(pd.DataFrame(row), "P", "id", "title")
    if edges:
        frame = pd.DataFrame({"s": [s for s, _ in edges], "t": [t for _, t in edges]})
        g.add_connections(frame, "L", "P", "s", "P", "t")
    return g


def same(got, want):
    """Equal values of equal types, floats bit for bit."""
    if want is None or got is None:
        return got is want
    if isinstance(want, float):
        return isinstance(got, float) and struct.pack("<d", got) == struct.pack("<d", want)
    return type(got) is type(want) and got == want


def selections(g):
    """(label, selection maker, level index, the level's entries as node ids in order)."""
    def ids(selection):
        return [int(d["id"]) for d in selection.get_nodes()]
    yield "type", lambda: g.type_filter("P"), None, ids(g.type_filter("P"))
    traversed = lambda: g.type_filter("P").traverse("L")  # noqa: E731
    yield "traversal", traversed, None, ids(traversed())
    yield "first level", traversed, 0, ids(g.type_filter("P"))


@pytest.mark.parametrize("seed", range(40))
def test_dict_and_stored_forms_follow_the_model(seed):
    rng = random.Random(seed)
    n = rng.randint(1, 9)
    nodes = random_nodes(rng, n)
    edges = [(rng.randrange(n), rng.randrange(n)) for _ in range(rng.randint(1, 2 * n))]
    g = build(nodes, edges)
    for _ in range(6):
        tree = random_tree(rng, 3)
        expression = text(tree)
        for label, make, level, entries in selections(g):
            if not entries:
                continue
            model = {i: evaluate(tree, nodes[i]) for i in set(entries)}
            ok = {f"n{i}": (v[1] if v[0] in ("I", "F") else None)
                  for i, v in model.items() if v is not None}
            where = f"{label} {expression}"
            if not ok:
                with pytest.raises(ValueError, match="Error in calculation"):
                    make().calculate(expression, level_index=level)
            else:
                got = make().calculate(expression, level_index=level)
                assert got.keys() == ok.keys(), where
                assert all(same(got[k], ok[k]) for k in ok), (where, got, ok)
            stored = make().calculate(expression, level_index=level, store_as="z")
            report = stored.get_last_report()
            assert report["nodes_updated"] == len(entries), where
            assert report["nodes_with_errors"] == sum(model[i] is None for i in entries), where
            after = {int(d["id"]): d.get("z") for d in stored.type_filter("P").get_nodes()}
            for i in set(entries):
                want = None if model[i] is None else model[i][1]
                assert same(after[i], want), (where, i, after[i], want)
