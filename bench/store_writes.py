"""CPU time of the store writes that go through one node at a time: loads that update
existing nodes (merge and replace), Cypher SET and REMOVE of an indexed property, and
DETACH DELETE, each on a type with and without indexes. Best of a few runs.

    PYTHONPATH=build .venv/bin/python bench/store_writes.py [--nodes N]
"""

import argparse
import time

import pandas as pd

import mavel_graph


def graph(nodes, indexed):
    g = mavel_graph.KnowledgeGraph()
    frame = pd.DataFrame({"id": range(nodes), "name": [f"n{i}" for i in range(nodes)],
                          "a": [i % 97 for i in range(nodes)], "b": [i * 0.5 for i in range(nodes)]})
    g.add_nodes(frame, "P", "id", "name")
    g.add_connections(pd.DataFrame({"s": range(nodes - 1), "t": range(1, nodes)}),
                      "E", "P", "s", "P", "t")
    if indexed:
        g.create_index("P", "a")
        g.create_composite_index("P", ["a", "b"])
    return g


def best(make, call, reps=3):
    times = []
    for _ in range(reps):
        g = make()
        start = time.process_time()
        call(g)
        times.append(time.process_time() - start)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=100_000)
    n = ap.parse_args().nodes
    update = pd.DataFrame({"id": range(n), "a": [(i + 1) % 97 for i in range(n)],
                           "c": [f"text {i}" for i in range(n)]})
    cases = {
        "load update": lambda g: g.add_nodes(update, "P", "id", conflict_handling="update"),
        "load replace": lambda g: g.add_nodes(update, "P", "id", conflict_handling="replace"),
        "cypher SET a": lambda g: g.cypher("MATCH (p:P) SET p.a = p.a + 1"),
        "cypher REMOVE a": lambda g: g.cypher("MATCH (p:P) REMOVE p.a"),
        "detach delete half": lambda g: g.cypher("MATCH (p:P) WHERE p.a < 48 DETACH DELETE p"),
    }
    for indexed in (False, True):
        for name, call in cases.items():
            secs = best(lambda: graph(n, indexed), call)
            print(f"{name:20} {'indexed' if indexed else 'plain':8} {secs:8.3f} s")


if __name__ == "__main__":
    main()
