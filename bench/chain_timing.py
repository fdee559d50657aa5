"""Times the chain aggregate queries of bench/chains.py on our module alone, best of a few
runs each, with the strategy each MATCH ran and whether the answer is the expected one.

    PYTHONPATH=build python bench/chain_timing.py [--size full] [--reps 3] [--rows]

--rows also times each query on the rows (the test switch), for a before/after figure.
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import chains  # noqa: E402
import datagen  # noqa: E402


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", default="small", choices=sorted(datagen.SIZES))
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--rows", action="store_true")
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    import mavel_graph

    g, data = datagen.standard_graph(mavel_graph, args.size)
    p = data.params
    expected = chains.expected_answers(data.nodes, data.edges)
    names = [n for n in chains.QUERIES if not args.only or n in args.only.split(",")]
    # A build without the test switch runs every query its own way and reports no strategy.
    strategies = getattr(mavel_graph, "_cypher_strategies", lambda rows_only: "")
    for name in names:
        q = chains.query(name, p)
        for rows_only in ([False, True] if args.rows else [False]):
            strategies(1 if rows_only else 0)
            best, out = float("inf"), None
            for _ in range(args.reps):
                t = time.perf_counter()
                try:
                    out = g.cypher(q)
                except RuntimeError as e:  # an older build's step budget
                    print(f"{name:26s} {str(e)[:60]}", flush=True)
                    break
                best = min(best, time.perf_counter() - t)
            if out is None:
                continue
            ran = strategies(0).split(",")[-1] or "-"
            ok = chains.check(list(r.values()) for r in out) == expected[name]
            print(f"{name:26s} {ran:7s} {best * 1000:9.1f} ms  {'ok' if ok else 'WRONG'}",
                  flush=True)


if __name__ == "__main__":
    main()
