"""Cost of a membership test over a list of values, beside pandas `isin` on the same column.

Builds N `P` nodes (ids 0..N-1, an indexed `k` and an unindexed `u`, both equal to the id)
and picks K ids at random. Each row keeps the nodes whose field is one of the K values:
through the id index, a property index, or a scan that tests each node against the list held
as a set; the pandas row is `df[df[col].isin(values)]` on a frame of the same column. Run:

    PYTHONPATH=build .venv/bin/python bench/in_lists.py [--n 200000] [--k 5000] [--reps 5]
"""

from __future__ import annotations

import argparse

import numpy as np
import pandas as pd

import mavel_graph
from timing import best_ms


def build(n: int):
    ids = np.arange(n, dtype=np.int64)
    frame = pd.DataFrame({"id": ids, "title": [f"n{i}" for i in ids], "k": ids, "u": ids})
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(frame, "P", "id", "title", column_types={"id": "int"})
    g.create_index("P", "k")
    return g, frame


def rows(g, frame: pd.DataFrame, picked: list[int], literals: str):
    """(label, zero-argument call) of every timed row."""
    one = picked[:1]
    return [
        ("pandas isin id", lambda: len(frame[frame["id"].isin(picked)])),
        ("filter id in", lambda: g.type_filter("P").filter({"id": {"in": picked}}).node_count()),
        ("filter k in (indexed)",
         lambda: g.type_filter("P").filter({"k": {"in": picked}}).node_count()),
        ("filter u in (scan)",
         lambda: g.type_filter("P").filter({"u": {"in": picked}}).node_count()),
        ("filter id in, fresh", lambda: g.filter({"id": {"in": picked}}).node_count()),
        ("filter id == one", lambda: g.type_filter("P").filter({"id": one[0]}).node_count()),
        ("filter id in [one]", lambda: g.type_filter("P").filter({"id": {"in": one}}).node_count()),
        ("cypher id IN [literals]",
         lambda: g.cypher(f"MATCH (p:P) WHERE p.id IN [{literals}] RETURN count(*) AS c")),
        ("cypher u IN [literals]",
         lambda: g.cypher(f"MATCH (p:P) WHERE p.u IN [{literals}] RETURN count(*) AS c")),
    ]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=200_000)
    ap.add_argument("--k", type=int, default=5_000)
    ap.add_argument("--cypher-k", type=int, default=8_000)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    g, frame = build(args.n)
    rng = np.random.default_rng(7)
    picked = [int(i) for i in rng.choice(args.n, size=args.k, replace=False)]
    literals = ", ".join(str(int(i)) for i in rng.choice(args.n, size=args.cypher_k,
                                                          replace=False))
    table = [(label, best_ms(fn, args.reps)) for label, fn in rows(g, frame, picked, literals)]
    floor = table[0][1]
    print(f"{args.n:,} nodes, {args.k:,} listed ids ({args.cypher_k:,} in the Cypher lists)")
    print(f"{'call':<26}{'ms (best)':>12}{'vs isin':>10}")
    for label, ms in table:
        print(f"{label:<26}{ms:>12.3f}{ms / floor:>9.1f}x")


if __name__ == "__main__":
    main()
