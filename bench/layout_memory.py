"""Held memory per node for property layouts that stress the column store.

Each layout is built in its own child process (so allocator state from one does not colour the
next) and reported as bytes held per node after the load, measured as `bench/measure.py` does:

- sparse_floats: 30 float properties, each on a random 13% of the nodes, loaded with add_nodes
  (one frame per property, so each property lands on its own subset of rows).
- own_order_file: each node holds 4 properties picked from 30 names in its own random order,
  written through Cypher and then read back from a saved graph file (the figure is the load's).
- uniform: 4 float properties on every node in one order (the common dense case).
- rare_names: 2,000 float properties, each on 5 random nodes (a type with many rare names, whose
  columns must cost by their values, not by the type's rows).

Usage: PYTHONPATH=build .venv/bin/python bench/layout_memory.py [--nodes 200000] [--layouts a,b]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

LAYOUTS = ("sparse_floats", "own_order_file", "uniform", "rare_names")


def make_graph(layout: str, n: int):
    """A graph of `n` nodes of type T in `layout` (see the module text; "own_order" is the
    layout own_order_file saves and loads)."""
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
    elif layout == "own_order":
        # Round k gives every node its k-th picked name: the order a node receives its names
        # in is its own random order, which differs from the type's column order.
        picks = np.argsort(rng.random((n, 30)), axis=1)[:, :4]
        for k in range(4):
            for j in range(30):
                mask = picks[:, k] == j
                g.add_nodes(pd.DataFrame({"id": ids[mask], f"p{j}": rng.random(int(mask.sum()))}),
                            "T", "id", conflict_handling="update")
    elif layout == "rare_names":
        for p in range(2000):
            pick = rng.choice(n, size=5, replace=False)
            g.add_nodes(pd.DataFrame({"id": pick, f"r{p}": rng.random(5)}),
                        "T", "id", conflict_handling="update")
    else:
        g.add_nodes(pd.DataFrame({"id": ids, **{f"f{p}": rng.random(n) for p in range(4)}}),
                    "T", "id", conflict_handling="update")
    return g


def build(layout: str, n: int) -> None:
    import numpy  # noqa: F401  (imported before the first snapshot: not counted)
    import pandas  # noqa: F401

    import measure
    import mavel_graph

    if layout == "own_order_file":
        g = make_graph("own_order", n)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "g.kgl")
            g.save(path)
            del g
            before = measure.Snapshot()
            g = mavel_graph.load(path)
            after = measure.Snapshot()
    else:
        before = measure.Snapshot()
        g = make_graph(layout, n)
        after = measure.Snapshot()
    held = after.held_since(before)
    figure = held if held is not None else after.rss_since(before)
    print(f"{layout:16s} {figure / n:8.1f} B/node ({'held' if held is not None else 'RSS'})")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=200_000)
    ap.add_argument("--layouts", default=",".join(LAYOUTS))
    ap.add_argument("--child", default="")
    args = ap.parse_args()
    if args.child:
        build(args.child, args.nodes)
        return 0
    for layout in args.layouts.split(","):
        subprocess.run([sys.executable, __file__, "--nodes", str(args.nodes), "--child", layout],
                       check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
