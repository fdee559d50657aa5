"""Times chain aggregates that start from a few nodes of the standard data set (an inline map,
a bound start, a small end) beside full aggregations, on our module alone: best of a few runs
per query as the aggregation judges best and, with --modes, with the walk from an end or the
sweeps forced (the test switch), and on the rows.

    PYTHONPATH=build python bench/chain_walk_timing.py [--size full] [--reps 3] [--modes]
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import datagen  # noqa: E402

_HOP = "-[:{r}]->"
QUERIES = {
    "title_two_hops_by_last": "MATCH (a:{t} {{title: '{title}'}})" + _HOP + "(b:{t})" + _HOP +
                              "(c:{t}) RETURN c.category AS k, count(*) AS n ORDER BY k",
    "title_three_hops_sum": "MATCH (a:{t} {{title: '{title}'}})" + _HOP + "(b:{t})" + _HOP +
                            "(c:{t})" + _HOP + "(d:{t}) RETURN sum(d.x) AS s, count(*) AS n",
    "title_last_by_first": "MATCH (a:{t})" + _HOP + "(b:{t})" + _HOP + "(c:{t} {{title: '{title}'}}) "
                           "RETURN a.category AS k, avg(a.x) AS v ORDER BY k",
    "title_last_by_first_node": "MATCH (a:{t})" + _HOP + "(b:{t})" + _HOP +
                                "(c:{t} {{title: '{title}'}}) RETURN a AS k, count(*) AS n",
    "hub_in_where": "MATCH (a:{t} {{title: '{hub}'}})<-[:{r}]-(b:{t}) WHERE b.x < 0.5 "
                    "RETURN b.category AS k, count(*) AS n ORDER BY k",
    "hub_three_hops_in": "MATCH (a:{t} {{title: '{hub}'}})<-[:{r}]-(b:{t})<-[:{r}]-(c:{t})"
                         "<-[:{r}]-(d:{t}) RETURN d.category AS k, count(*) AS n ORDER BY k",
    "bound_start": "MATCH (a:{t} {{title: '{title}'}}) WITH a MATCH (a)" + _HOP + "(b:{t})" + _HOP +
                   "(c:{t}) RETURN b AS k, max(c.x) AS m",
    "full_two_hops": "MATCH (a:{t})" + _HOP + "(b:{t})" + _HOP + "(c:{t}) RETURN count(*) AS n",
}


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", default="full", choices=sorted(datagen.SIZES))
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--modes", action="store_true")
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    import mavel_graph

    g, data = datagen.standard_graph(mavel_graph, args.size)
    p = data.params
    titles = data.nodes["title"].tolist()
    ids = data.nodes["id"].tolist()
    # a node of median in-degree and the node with most connections in
    indeg = data.edges["target"].value_counts()
    hub = titles[ids.index(int(indeg.index[0]))]
    title = titles[ids.index(int(indeg.index[len(indeg) // 2]))]
    strategies = getattr(mavel_graph, "_cypher_strategies", lambda rows_only: "")
    names = [n for n in QUERIES if not args.only or n in args.only.split(",")]
    for name in names:
        q = QUERIES[name].format(t=p["node_type"], r=p["connection_type"], title=title, hub=hub)
        answers = []
        for mode, label in ([(0, "auto"), (2, "walk"), (3, "sweep"), (1, "rows")] if args.modes
                            else [(0, "auto")]):
            if name.startswith("full") and mode in (1, 2):
                continue
            strategies(mode)
            best, out = float("inf"), None
            for _ in range(args.reps):
                t = time.perf_counter()
                out = g.cypher(q)
                best = min(best, time.perf_counter() - t)
            ran = strategies(0).split(",")[-1] or "-"
            answers.append(out)
            same = "" if len(answers) == 1 else (" same" if out == answers[0] else " DIFFERENT")
            print(f"{name:26s} {label:5s} {ran:7s} {best * 1000:10.3f} ms{same}", flush=True)


if __name__ == "__main__":
    main()
