"""Read and write times over the property layouts of bench/layout_memory.py.

Builds, once per layout, the graph layout_memory.py measures (sparse_floats: 30 float
properties each on 13% of the nodes; own_order: 4 of 30 names per node in the node's own
order), then times, best of --reps: get_nodes() and to_df() of every node, a filter and a
sort on one sparse property, save and load of the graph file, and a Cypher SET and REMOVE
of two properties on every node. Used to compare two builds back to back:

  PYTHONPATH=build .venv/bin/python bench/layout_reads.py [--nodes 100000] [--reps 3]
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time


def build(layout: str, n: int):
    import numpy as np
    import pandas as pd

    import mavel_graph

    rng = np.random.default_rng(7)
    ids = np.arange(n, dtype=np.int64)
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": ids, "title": [f"n{i}" for i in ids]}), "T", "id", "title")
    if layout == "sparse_floats":
        for p in range(30):
            pick = np.sort(rng.choice(n, size=n * 13 // 100, replace=False))
            g.add_nodes(pd.DataFrame({"id": pick, f"p{p}": rng.random(len(pick))}),
                        "T", "id", conflict_handling="update")
    else:
        picks = np.argsort(rng.random((n, 30)), axis=1)[:, :4]
        for k in range(4):
            for j in range(30):
                mask = picks[:, k] == j
                g.add_nodes(pd.DataFrame({"id": ids[mask], f"p{j}": rng.random(int(mask.sum()))}),
                            "T", "id", conflict_handling="update")
    return g


def best(reps: int, fn) -> float:
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def run(layout: str, n: int, reps: int) -> None:
    import mavel_graph

    g = build(layout, n)
    sel = g.type_filter("T")
    rows = {
        "get_nodes": lambda: sel.get_nodes(),
        "to_df": lambda: sel.to_df(),
        "filter_sort": lambda: sel.filter({"p3": {">": 0.5}}).sort("p3").max_nodes(100).indices(),
    }
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "g.kgl")
        rows["save"] = lambda: g.save(path)
        g.save(path)
        rows["load"] = lambda: mavel_graph.load(path)
        for name, fn in rows.items():
            print(f"{layout:14s} {name:12s} {best(reps, fn) * 1000:9.1f} ms")

    def set_remove():
        h = build(layout, n)
        t0 = time.perf_counter()
        h.cypher("MATCH (n:T) SET n.q1 = 1, n.q2 = 2")
        h.cypher("MATCH (n:T) REMOVE n.p1, n.p2")
        return time.perf_counter() - t0

    print(f"{layout:14s} {'set_remove':12s} {min(set_remove() for _ in range(reps)) * 1000:9.1f} ms")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=100_000)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--layouts", default="sparse_floats,own_order")
    args = ap.parse_args()
    for layout in args.layouts.split(","):
        run(layout, args.nodes, args.reps)
    return 0


if __name__ == "__main__":
    sys.exit(main())
