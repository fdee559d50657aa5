"""Times expression evaluation, conditions, list comprehensions and variable-length walks in
Cypher and match_pattern on a generated graph, for before/after comparisons of the evaluator
and the matcher. Run with PYTHONPATH pointing at the build to measure:

    PYTHONPATH=build .venv/bin/python bench/eval_and_walks.py [nodes]
"""

import sys
import time

import numpy as np
import pandas as pd

import mavel_graph


def graph(n):
    rng = np.random.default_rng(7)
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": np.arange(n), "x": rng.integers(0, 100, n),
                              "s": [f"t{i % 97}" for i in range(n)]}), "T", "id")
    src = rng.integers(0, n, 3 * n)
    dst = rng.integers(0, n, 3 * n)
    g.add_connections(pd.DataFrame({"s": src, "t": dst}), "R", "T", "s", "T", "t")
    return g


QUERIES = [
    ("arith sum", "MATCH (n:T) RETURN sum(n.x * 2 + 1 - n.x / 4) AS v"),
    ("arith where", "MATCH (n:T) WHERE n.x + 1 > 50 AND n.x - 3 < 90 RETURN count(*) AS c"),
    ("case", "MATCH (n:T) RETURN sum(CASE WHEN n.x > 50 THEN 1 ELSE 0 END) AS v"),
    ("comprehension", "MATCH (n:T) WITH n LIMIT 100000 "
                      "RETURN size([y IN [1, 2, 3, 4] WHERE y > 2 | y * n.x]) AS v LIMIT 1"),
    ("string concat", "MATCH (n:T) RETURN count(n.s + 'x' + n.s) AS c"),
    ("var walk rows", "MATCH (a:T)-[:R*1..3]->(b) WHERE a.x = 7 RETURN count(b) AS c"),
    ("var walk pairs", "MATCH (a:T)-[:R*2..3]->(b) WHERE a.x = 3 RETURN a.id AS a, b.id AS b"),
]


def best(f, reps=5):
    t = []
    for _ in range(reps):
        s = time.perf_counter()
        f()
        t.append(time.perf_counter() - s)
    return min(t)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    g = graph(n)
    for name, q in QUERIES:
        print(f"{name:16s} {best(lambda: g.cypher(q)) * 1000:8.1f} ms", flush=True)
    pat = "(a:T {x: 7})-[:R*1..3]->(b)"
    print(f"{'match_pattern':16s} {best(lambda: g.match_pattern(pat)) * 1000:8.1f} ms")


if __name__ == "__main__":
    main()
