"""CPU time of the calls that read or write node properties column by column, over every
layout a column takes: doubles, int64s, booleans, texts (cells), mixed kinds (cells) and a
rare name (sparse). Best of a few runs; compare two builds back to back.

    PYTHONPATH=build .venv/bin/python bench/column_reads.py [--nodes N] [--reps R]
"""

import argparse
import os
import tempfile
import time

import pandas as pd

import mavel_graph


def frame(n):
    return pd.DataFrame({
        "id": range(n),
        "name": [f"n{i}" for i in range(n)],
        "x": [(i * 7919 % n) / n for i in range(n)],
        "y": [(i * 104729 % n) / n for i in range(n)],
        "k": [i * 31 % 1000 for i in range(n)],
        "flag": [i % 3 == 0 for i in range(n)],
        "s": [f"t{i % 500}" for i in range(n)],
    })


def graph(n):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(frame(n), "P", "id", "name")
    # Mixed kinds (cells) on every node, a rare name (sparse) on one node in fifty.
    g.cypher("MATCH (p:P) WHERE p.flag = true SET p.mixed = p.k")
    g.cypher("MATCH (p:P) WHERE p.flag = false SET p.mixed = p.x")
    g.cypher("MATCH (p:P) WHERE p.k < 20 SET p.rare = p.x")
    return g


def best(call, reps):
    times = []
    for _ in range(reps):
        start = time.process_time()
        call()
        times.append(time.process_time() - start)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=200_000)
    ap.add_argument("--reps", type=int, default=7)
    args = ap.parse_args()
    n, reps = args.nodes, args.reps
    g = graph(n)
    p = g.type_filter("P")
    some = p.filter({"k": {"<": 100}})
    cases = {}
    for field, cond in [("x", {">": 0.5}), ("k", {">": 500}), ("flag", {"==": True}),
                        ("s", {"==": "t7"}), ("mixed", {">": 0.5}), ("rare", {">": 0.5})]:
        cases[f"filter {field}"] = lambda f=field, c=cond: p.filter({f: c}).node_count()
    for field in ["x", "k", "s", "mixed", "rare"]:
        cases[f"sort {field}"] = lambda f=field: p.sort(f).max_nodes(100).indices()
    cases["get_nodes 10%"] = lambda: some.get_nodes()
    cases["to_df 10%"] = lambda: some.to_df()
    cases["calculate x*2+k"] = lambda: p.calculate("x * 2 + k")
    cases["calculate x+mixed"] = lambda: p.calculate("x + mixed")
    cases["near_point_km x,y"] = lambda: p.near_point_km(0.5, 0.0, 40.0, lat_field="x",
                                                         lon_field="y").node_count()
    cases["near_point_km k,mixed"] = lambda: p.near_point_km(
        0.5, 0.0, 40.0, lat_field="k", lon_field="mixed").node_count()
    for name, call in cases.items():
        print(f"{name:24} {best(call, reps) * 1e3:9.3f} ms", flush=True)

    def fresh_write(call):
        times = []
        for _ in range(max(2, reps // 2)):
            h = graph(n)
            start = time.process_time()
            call(h)
            times.append(time.process_time() - start)
        return min(times)

    writes = {
        "load nodes": lambda h: h.add_nodes(frame(n), "Q", "id", "name"),
        "calculate store_as": lambda h: h.type_filter("P").calculate("x * 2 + k", store_as="z"),
        "update flag": lambda h: h.type_filter("P").update({"f2": True}),
        "cypher SET x": lambda h: h.cypher("MATCH (p:P) SET p.x = p.x + 1"),
        "cypher REMOVE s": lambda h: h.cypher("MATCH (p:P) REMOVE p.s"),
    }
    for name, call in writes.items():
        print(f"{name:24} {fresh_write(call) * 1e3:9.3f} ms", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "g.mvg")
        print(f"{'save':24} {best(lambda: g.save(path), reps) * 1e3:9.3f} ms")
        print(f"{'load':24} {best(lambda: mavel_graph.load(path), reps) * 1e3:9.3f} ms")


if __name__ == "__main__":
    main()
