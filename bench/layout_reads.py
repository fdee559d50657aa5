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

from layout_memory import make_graph as build
from timing import best_ms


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
            print(f"{layout:14s} {name:12s} {best_ms(fn, reps):9.1f} ms")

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
