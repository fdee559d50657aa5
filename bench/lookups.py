"""Cost of finding one node by a key, and of walking from it, at two graph sizes.

Builds a graph of N `P` nodes (ids 0..N-1, titles "n{id}", an indexed `k` and `email`, an
unindexed `u`) and 3N `E` connections, then times each call after one warm-up call. A lookup
that goes through the id index, the title lookup or a property index costs about the same at
every size; a scan grows with N. Run:

    PYTHONPATH=build .venv/bin/python bench/lookups.py [--sizes 1000,400000] [--reps 20]
"""

from __future__ import annotations

import argparse

import numpy as np
import pandas as pd

import mavel_graph
from timing import best_ms


def build(n: int, seed: int = 7):
    rng = np.random.default_rng(seed)
    ids = np.arange(n, dtype=np.int64)
    nodes = pd.DataFrame(
        {
            "id": ids,
            "title": [f"n{i}" for i in ids],
            "k": ids,
            "email": [f"u{i}@x" for i in ids],
            "u": ids,
        }
    )
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(nodes, "P", "id", "title", column_types={"id": "int"})
    edges = pd.DataFrame(
        {"s": rng.integers(0, n, 3 * n), "t": rng.integers(0, n, 3 * n)}
    )
    g.add_connections(edges, "E", "P", "s", "P", "t")
    g.create_index("P", "k")
    g.create_index("P", "email")
    return g


def rows(g, key: int):
    """(label, zero-argument call) of every timed row."""
    t = f"n{key}"
    # Selections narrowed before the clock: the filter alone is timed.
    narrowed = g.type_filter("P").sort("u", ascending=False)
    halved = g.type_filter("P").filter({"u": {">=": key // 2}})
    halved_sorted = halved.sort("u", ascending=False)
    return [
        ("get_node_by_id", lambda: g.get_node_by_id("P", key)),
        ("filter id", lambda: g.type_filter("P").filter({"id": key}).node_count()),
        ("filter title", lambda: g.type_filter("P").filter({"title": t}).node_count()),
        ("filter k (indexed)", lambda: g.type_filter("P").filter({"k": key}).node_count()),
        ("filter k float", lambda: g.type_filter("P").filter({"k": float(key)}).node_count()),
        ("filter k after sort", lambda: narrowed.filter({"k": key}).node_count()),
        ("filter id after filter", lambda: halved.filter({"id": key}).node_count()),
        ("filter k after filter+sort", lambda: halved_sorted.filter({"k": key}).node_count()),
        ("cypher inline k", lambda: g.cypher(f"MATCH (n:P {{k: {key}}}) RETURN n.title")),
        ("cypher where k", lambda: g.cypher(f"MATCH (n:P) WHERE n.k = {key} RETURN n.title")),
        (
            "cypher where k param",
            lambda: g.cypher("MATCH (n:P) WHERE n.k = $v RETURN n.title", params={"v": key}),
        ),
        (
            "cypher where k AND u",
            lambda: g.cypher(f"MATCH (n:P) WHERE n.k = {key} AND n.u > -1 RETURN n.title"),
        ),
        (
            "cypher where k IN",
            lambda: g.cypher(f"MATCH (n:P) WHERE n.k IN [{key}, {key + 1}] RETURN n.title"),
        ),
        ("cypher where id", lambda: g.cypher(f"MATCH (n:P) WHERE n.id = {key} RETURN n.title")),
        ("cypher id(n)", lambda: g.cypher(f"MATCH (n:P) WHERE id(n) = {key} RETURN n.title")),
        ("cypher inline name", lambda: g.cypher(f"MATCH (n:P {{name: '{t}'}}) RETURN n.k")),
        (
            "cypher 1-hop where k",
            lambda: g.cypher(f"MATCH (n:P)-[:E]->(m:P) WHERE n.k = {key} RETURN m.title"),
        ),
        ("pattern id", lambda: g.match_pattern(f"(n:P {{id: {key}}})-[:E]->(m)")),
        ("pattern name", lambda: g.match_pattern(f"(n:P {{name: '{t}'}})-[:E]->(m)")),
        ("pattern last k", lambda: g.match_pattern(f"(n:P)-[:E]->(m:P {{k: {key}}})")),
        (
            "cypher last k",
            lambda: g.cypher(f"MATCH (n:P)-[:E]->(m:P {{k: {key}}}) RETURN n.title"),
        ),
        (
            "cypher last where id",
            lambda: g.cypher(f"MATCH (n:P)-[:E]->(m:P) WHERE m.id = {key} RETURN n.title"),
        ),
    ]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1000,400000")
    ap.add_argument("--reps", type=int, default=10)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    table: dict[str, list[float]] = {}
    for n in sizes:
        g = build(n)
        for label, fn in rows(g, n // 2 + 1):
            table.setdefault(label, []).append(best_ms(fn, args.reps))
    head = "".join(f"{n:>12,}" for n in sizes)
    print(f"{'call (ms, best of reps)':<26}{head}   ratio")
    for label, ms in table.items():
        ratio = ms[-1] / ms[0] if ms[0] > 0 else float("nan")
        print(f"{label:<26}" + "".join(f"{m:>12.4f}" for m in ms) + f"   {ratio:6.1f}x")


if __name__ == "__main__":
    main()
