"""Cost of path calls and id lookups on a type whose ids repeat, at two graph sizes.

Builds N `P` nodes whose ids are 0..N/2-1, each held by two nodes (and a tenth of the
graph held by a third node added later), with 3N random `E` connections, then times each
call after one warm-up call. Through the id index a call costs about the same at every size,
with or without repeated ids; a scan of the type grows with N. Run:

    PYTHONPATH=build .venv/bin/python bench/shared_ids.py [--sizes 1000,400000] [--reps 20]
"""

from __future__ import annotations

import argparse

import numpy as np
import pandas as pd

import mavel_graph
from timing import best_ms


def build(n: int, seed: int = 7):
    rng = np.random.default_rng(seed)
    half = n // 2
    ids = np.concatenate([np.arange(half), np.arange(half)]).astype(np.int64)
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": ids, "title": [f"n{i}" for i in range(len(ids))]}),
                "P", "id", "title")
    extra = np.arange(0, half, 10, dtype=np.int64)
    g.add_nodes(pd.DataFrame({"id": extra, "title": [f"x{i}" for i in extra]}), "P", "id",
                "title")
    m = 3 * n
    src = rng.integers(0, half, m)
    dst = rng.integers(0, half, m)
    keep = src != dst
    g.add_connections(pd.DataFrame({"s": src[keep], "t": dst[keep]}), "E", "P", "s", "P", "t")
    return g, int(src[keep][0]), int(dst[keep][0])


def calls(g, s: int, t: int):
    return {
        "get_node_by_id": lambda: g.get_node_by_id("P", s),
        "shortest_path_length (adjacent)": lambda: g.shortest_path_length("P", s, "P", t),
        "are_connected (adjacent)": lambda: g.are_connected("P", s, "P", t),
        "shortest_path_ids (adjacent)": lambda: g.shortest_path_ids("P", s, "P", t),
        "batch of 1 pair": lambda: g.shortest_path_lengths_batch("P", [(s, t)]),
        "new object + shortest_path_length": lambda: g.type_filter("P").shortest_path_length(
            "P", s, "P", t),
        "cypher inline id": lambda: g.cypher(f"MATCH (n:P {{id: {s}}}) RETURN n.title"),
        "cypher where id": lambda: g.cypher(f"MATCH (n:P) WHERE n.id = {s} RETURN n.title"),
        "pattern id": lambda: g.match_pattern(f"(n:P {{id: {s}}})-[:E]->(m)"),
    }


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1000,400000")
    ap.add_argument("--reps", type=int, default=10)
    args = ap.parse_args()
    sizes = [int(x) for x in args.sizes.split(",")]
    table = {}
    for n in sizes:
        g, s, t = build(n)
        for name, fn in calls(g, s, t).items():
            table.setdefault(name, []).append(best_ms(fn, args.reps))
    head = "".join(f"{n:>12,}" for n in sizes)
    print(f"{'call (ms, best of reps)':<36}{head}   ratio")
    for name, row in table.items():
        cells = "".join(f"{v:>12.4f}" for v in row)
        print(f"{name:<36}{cells}   {row[-1] / row[0]:.1f}x")


if __name__ == "__main__":
    main()
