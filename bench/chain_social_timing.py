"""Times the nine social queries of bench/social.py on our module alone, best of a few runs
each, with the strategy each MATCH ran and whether the answer is the expected one.

    PYTHONPATH=build python bench/chain_social_timing.py [--size full] [--reps 20] [--rows]

--rows also times each query on the rows (the test switch): the row path's own figure, and a
before/after figure for the chain aggregation.
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import social  # noqa: E402


def build(mavel_graph, size: str, seed: int):
    t, expected = social.load(size, seed)
    return social.build_graph(mavel_graph, t), expected


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", default="full", choices=sorted(social.SIZES))
    ap.add_argument("--reps", type=int, default=20)
    ap.add_argument("--rows", action="store_true")
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    import mavel_graph

    g, expected = build(mavel_graph, args.size, 42)
    strategies = getattr(mavel_graph, "_cypher_strategies", lambda rows_only: "")
    names = [n for n in social.QUERIES if not args.only or n in args.only.split(",")]
    for name in names:
        q = social.QUERIES[name]
        for rows_only in ([False, True] if args.rows else [False]):
            strategies(1 if rows_only else 0)
            best, out = float("inf"), None
            for _ in range(args.reps):
                t = time.perf_counter()
                out = g.cypher(q)
                best = min(best, time.perf_counter() - t)
            ran = strategies(0).split(",")[0] or "-"
            ok = social.check(list(r.values()) for r in out) == expected[name]
            label = name + (" rows" if rows_only else "")
            print(f"{label:16s} {ran:7s} {best * 1000:9.3f} ms  {'ok' if ok else 'WRONG'}",
                  flush=True)


if __name__ == "__main__":
    main()
