"""CPU time of the store rebuilds: vacuum, reindex and rebuild_indexes on a graph with holes,
connection properties, a property index and a composite index.

    PYTHONPATH=build .venv/bin/python bench/upkeep_rebuilds.py [--nodes N]
"""

import argparse
import time

import numpy as np
import pandas as pd

import mavel_graph


def graph(n):
    rng = np.random.default_rng(7)
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(n), "name": [f"node {i}" for i in range(n)],
                              "age": rng.integers(0, 90, n), "group": rng.integers(0, 50, n),
                              "gone": np.arange(n) % 10 == 3}),
                "P", "id", "name")
    m = 3 * n
    g.add_connections(pd.DataFrame({"s": rng.integers(0, n, m), "t": rng.integers(0, n, m),
                                    "w": rng.random(m), "tag": [f"t{i % 97}" for i in range(m)]}),
                      "E", "P", "s", "P", "t", columns=["w", "tag"])
    g.create_index("P", "age")
    g.create_composite_index("P", ["age", "group"])
    g.cypher("MATCH (n:P) WHERE n.gone = true DETACH DELETE n")
    return g


def cpu(call):
    start = time.process_time()
    call()
    return time.process_time() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=300_000)
    args = parser.parse_args()
    for name in ("vacuum", "reindex", "rebuild_indexes"):
        times = [cpu(getattr(graph(args.nodes), name)) for _ in range(3)]
        print(f"{name}: best of 3 {min(times):.3f} s", flush=True)


if __name__ == "__main__":
    main()
