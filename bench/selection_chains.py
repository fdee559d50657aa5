"""Cost of common selection chains that start with a type filter, at two graph sizes.

A type filter's level reads the type list in place; this script watches that the chains
built on it (scans, sorts, limits, retrieval, writes to the same object) cost what they did.
Builds N `P` nodes and N/4 `Q` nodes with float properties `x`, `y` and an integer `k`,
then times each chain, best of reps after one warm-up call. Run:

    PYTHONPATH=build .venv/bin/python bench/selection_chains.py [--sizes 10000,400000] [--reps 20]
"""

from __future__ import annotations

import argparse

import numpy as np
import pandas as pd

import mavel_graph
from timing import best_ms


def build(n: int, seed: int = 3):
    rng = np.random.default_rng(seed)
    g = mavel_graph.KnowledgeGraph()
    for node_type, count, first in (("P", n, 0), ("Q", n // 4, n)):
        ids = np.arange(first, first + count, dtype=np.int64)
        g.add_nodes(
            pd.DataFrame({"id": ids, "x": rng.random(count), "y": rng.random(count),
                          "k": rng.integers(0, 1000, count)}),
            node_type, "id", column_types={"id": "int"},
        )
    return g


def rows(g):
    return [
        ("type_filter", lambda: g.type_filter("P").node_count()),
        ("type_filter max_nodes(10)", lambda: g.type_filter("P").max_nodes(10).node_count()),
        ("type_filter(max_nodes=10)", lambda: g.type_filter("P", max_nodes=10).node_count()),
        ("filter x > 0.5", lambda: g.type_filter("P").filter({"x": {">": 0.5}}).node_count()),
        ("filter k == 7 (scan)", lambda: g.type_filter("P").filter({"k": 7}).node_count()),
        (
            "filter, sort y, top 100",
            lambda: g.type_filter("P").filter({"x": {">": 0.5}}).sort("y").max_nodes(100)
            .indices(),
        ),
        ("sort y", lambda: g.type_filter("P").sort("y").node_count()),
        ("type_filter(sort=y)", lambda: g.type_filter("P", sort="y").node_count()),
        ("get_nodes of 10", lambda: g.type_filter("P").max_nodes(10).get_nodes()),
        ("indices", lambda: len(g.type_filter("Q").indices())),
    ]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="10000,400000")
    ap.add_argument("--reps", type=int, default=20)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    table: dict[str, list[float]] = {}
    for n in sizes:
        g = build(n)
        for label, fn in rows(g):
            table.setdefault(label, []).append(best_ms(fn, args.reps))
    print(f"{'call (ms, best of reps)':<28}" + "".join(f"{n:>12,}" for n in sizes))
    for label, ms in table.items():
        print(f"{label:<28}" + "".join(f"{m:>12.4f}" for m in ms))


if __name__ == "__main__":
    main()
