"""CPU time of writes of many distinct properties: `update` and Cypher SET on 50 nodes and on
one node, and a DataFrame of one row and many columns. Each figure should grow linearly with
the number of properties written.

    PYTHONPATH=build .venv/bin/python bench/many_property_writes.py [--quick]
"""

import argparse
import time

import pandas as pd

import mavel_graph


def graph(nodes):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(nodes), "name": [f"n{i}" for i in range(nodes)]}),
                "P", "id", "name")
    return g


def cpu(call):
    start = time.process_time()
    call()
    return time.process_time() - start


def update(nodes, props):
    g = graph(nodes)
    values = {f"p{i}": i for i in range(props)}
    return cpu(lambda: g.type_filter("P").update(values))


def cypher_set(nodes, props):
    g = graph(nodes)
    query = "MATCH (n:P) SET " + ", ".join(f"n.p{i} = {i}" for i in range(props))
    return cpu(lambda: g.cypher(query))


def wide_frame(nodes, props):
    frame = pd.DataFrame({"id": range(nodes), **{f"p{i}": [i] * nodes for i in range(props)}})
    g = mavel_graph.KnowledgeGraph()
    return cpu(lambda: g.add_nodes(frame, "P", "id"))


CASES = [
    ("update, 50 nodes", update, 50, [25_000, 50_000, 100_000]),
    ("update, 1 node", update, 1, [16_000, 32_000, 64_000]),
    ("cypher SET, 50 nodes", cypher_set, 50, [2000, 4000, 10_000]),
    ("cypher SET, 1 node", cypher_set, 1, [16_000, 32_000, 64_000]),
    ("add_nodes, 1 row", wide_frame, 1, [16_000, 32_000, 64_000]),
    ("update, 5,000 nodes", update, 5000, [20, 40, 80]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="the two smaller sizes only")
    args = parser.parse_args()
    for label, run, nodes, sizes in CASES:
        sizes = sizes[:2] if args.quick else sizes
        figures = ", ".join(f"{p:,} properties {run(nodes, p):.3f} s" for p in sizes)
        print(f"{label}: {figures}", flush=True)


if __name__ == "__main__":
    main()
