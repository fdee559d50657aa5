"""Per-call cost of the path calls, the id index a new object finds, and the batch.

    PYTHONPATH=build .venv/bin/python bench/path_calls.py [--sizes 2000,200000,2000000]

For each size: N nodes of type P (int ids 0..N-1) and 3N random connections of type E.
Prints milliseconds per call (median of repeated runs) for
- every path call between two adjacent nodes (warm: the store's id index exists);
- shortest_path_lengths_batch against a loop of shortest_path_length on random pairs;
- are_connected against shortest_path_length on random pairs;
- a new object sharing a loaded store (type_filter) and asking are_connected /
  get_node_by_id: the first such object, and the later ones.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np
import pandas as pd

import mavel_graph


def build(n, seed=7):
    rng = np.random.default_rng(seed)
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": np.arange(n, dtype=np.int64),
                              "name": [f"n{i}" for i in range(n)]}), "P", "id", "name")
    m = 3 * n
    src = rng.integers(0, n, m)
    dst = rng.integers(0, n, m)
    keep = src != dst
    g.add_connections(pd.DataFrame({"s": src[keep], "t": dst[keep]}), "E", "P", "s", "P", "t")
    return g, src[keep], dst[keep]


def per_call_ms(fn, reps=7, min_seconds=0.2):
    """Median milliseconds of one call, each sample a run of enough calls to last a while."""
    fn()
    start = time.perf_counter()
    fn()
    once = max(time.perf_counter() - start, 1e-7)
    loops = max(1, int(min_seconds / reps / once))
    samples = []
    for _ in range(reps):
        start = time.perf_counter()
        for _ in range(loops):
            fn()
        samples.append((time.perf_counter() - start) / loops * 1000)
    return statistics.median(samples)


def once_ms(fn):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000


def adjacent(g, a, b):
    calls = {
        "are_connected": lambda: g.are_connected("P", a, "P", b),
        "shortest_path": lambda: g.shortest_path("P", a, "P", b),
        "shortest_path_length": lambda: g.shortest_path_length("P", a, "P", b),
        "shortest_path_ids": lambda: g.shortest_path_ids("P", a, "P", b),
        "shortest_path_indices": lambda: g.shortest_path_indices("P", a, "P", b),
        "all_paths(max_hops=1)": lambda: g.all_paths("P", a, "P", b, 1),
        "batch of 1 pair": lambda: g.shortest_path_lengths_batch("P", [(a, b)]),
    }
    return {name: per_call_ms(fn) for name, fn in calls.items()}


def random_pairs(g, n, count, seed=11):
    rng = np.random.default_rng(seed)
    pairs = [(int(a), int(b)) for a, b in zip(rng.integers(0, n, count), rng.integers(0, n, count))]
    loop = lambda: [g.shortest_path_length("P", a, "P", b) for a, b in pairs]
    batch = lambda: g.shortest_path_lengths_batch("P", pairs)
    conn = lambda: [g.are_connected("P", a, "P", b) for a, b in pairs]
    assert loop() == batch()
    reps = 3
    return {
        f"loop of shortest_path_length, {count} pairs": per_call_ms(loop, reps, 0),
        f"shortest_path_lengths_batch, {count} pairs": per_call_ms(batch, reps, 0),
        f"loop of are_connected, {count} pairs": per_call_ms(conn, reps, 0),
    }


def new_objects(g, a, b):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "g.mvg")
        g.save(path)
        h = mavel_graph.load(path)
    out = {}
    out["first new object: type_filter + are_connected"] = once_ms(
        lambda: h.type_filter("P").are_connected("P", a, "P", b))
    out["later new objects: type_filter + are_connected"] = statistics.median(
        once_ms(lambda: h.type_filter("P").are_connected("P", a, "P", b)) for _ in range(5))
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "g.mvg")
        g.save(path)
        h2 = mavel_graph.load(path)
    out["first new object: type_filter + get_node_by_id"] = once_ms(
        lambda: h2.type_filter("P").get_node_by_id("P", a))
    out["later new objects: type_filter + get_node_by_id"] = statistics.median(
        once_ms(lambda: h2.type_filter("P").get_node_by_id("P", a)) for _ in range(5))
    out["type_filter alone"] = statistics.median(
        once_ms(lambda: h2.type_filter("P")) for _ in range(5))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="2000,200000,2000000")
    parser.add_argument("--pairs", type=int, default=100)
    args = parser.parse_args()
    for n in [int(s) for s in args.sizes.split(",")]:
        start = time.perf_counter()
        g, src, dst = build(n)
        print(f"== {n:,} nodes, {len(src):,} connections (built in "
              f"{time.perf_counter() - start:.1f} s)", flush=True)
        a, b = int(src[0]), int(dst[0])
        for name, ms in adjacent(g, a, b).items():
            print(f"  adjacent  {name:<48} {ms:10.4f} ms", flush=True)
        for name, ms in random_pairs(g, n, args.pairs).items():
            print(f"  random    {name:<48} {ms:10.2f} ms", flush=True)
        for name, ms in new_objects(g, a, b).items():
            print(f"  shared    {name:<48} {ms:10.3f} ms", flush=True)
        del g
    return 0


if __name__ == "__main__":
    sys.exit(main())
