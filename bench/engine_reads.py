"""Cypher read shapes of every clause against Kuzu at one thread, on the generator's graph.

    PYTHONPATH=build .venv/bin/python bench/engine_reads.py [--sizes 30000,300000] [--reps 3]
        [--only NAME,...] [--no-kuzu]

Each shape runs on `mavel_graph` and on Kuzu (max_num_threads=1) over the same data
(datagen.generate: N nodes, 5 N connections); the answers are compared (as ordered lists where
the ORDER BY fixes the order, else as multisets, floats rounded, lists as sorted tuples) and a
shape whose answers differ is marked "DIFF" and left out of the ratio. Times are the best of
`--reps` runs, in ms; the ratio is mavel / Kuzu (below 1: mavel is faster).
"""

from __future__ import annotations

import argparse
import json
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from datagen import generate  # noqa: E402

T, R = "Node", "LINK"

# name: (mavel text, kuzu text or None for the same, ordered answer)
SHAPES: dict[str, tuple[str, str | None, bool]] = {}


def shape(name, text, kuzu=None, ordered=False):
    SHAPES[name] = (text, kuzu, ordered)


shape("scan_count", "MATCH (n:Node) RETURN count(*)")
shape("filter_count", "MATCH (n:Node) WHERE n.x > 0.5 RETURN count(*)")
shape("range_ids", "MATCH (n:Node) WHERE n.rank >= 1000 AND n.rank < 2000 RETURN n.id")
shape("eq_category_count", "MATCH (n:Node) WHERE n.category = 'gamma' RETURN count(*)")
shape("lookup_in_ids", "MATCH (n:Node) WHERE n.id IN $ids RETURN n.x")
shape("ordered_ids_limit", "MATCH (n:Node) RETURN n.id, n.title, n.x ORDER BY n.id LIMIT 1000",
      ordered=True)
shape("topk_skip_all", "MATCH (n:Node) RETURN n.id, n.x ORDER BY n.x DESC, n.id SKIP 10 LIMIT 20",
      ordered=True)
shape("topk_title_y", "MATCH (n:Node) RETURN n.title, n.y ORDER BY n.y LIMIT 10", ordered=True)
shape("topk_filtered", "MATCH (n:Node) WHERE n.category = 'alpha' "
      "RETURN n.id, n.rank ORDER BY n.rank LIMIT 10", ordered=True)
shape("with_topk", "MATCH (n:Node) WITH n ORDER BY n.x LIMIT 50 RETURN n.id, n.category")
shape("topk_edge_weight", "MATCH (a:Node)-[e:LINK]->(b:Node) RETURN a.id, b.id, e.weight "
      "ORDER BY e.weight DESC, a.id, b.id LIMIT 10", ordered=True)
shape("group_count_category", "MATCH (n:Node) RETURN n.category, count(*)")
shape("group_stats_category",
      "MATCH (n:Node) RETURN n.category, avg(n.x), min(n.y), max(n.rank)")
shape("distinct_category", "MATCH (n:Node) RETURN DISTINCT n.category")
shape("distinct_target_category", "MATCH (a:Node)-[:LINK]->(b:Node) WHERE a.rank < 20000 "
      "RETURN DISTINCT b.category")
shape("distinct_target_ids", "MATCH (a:Node)-[:LINK]->(b:Node) WHERE a.rank < 2000 "
      "RETURN DISTINCT b.id")
shape("count_distinct_targets", "MATCH (a:Node)-[:LINK]->(b:Node) WHERE a.rank < 20000 "
      "RETURN count(DISTINCT b.id)")
shape("edge_count", "MATCH ()-[e:LINK]->() RETURN count(*)")
shape("sum_edge_weight", "MATCH (a:Node)-[e:LINK]->(b:Node) RETURN sum(e.weight)")
shape("sum_edge_weight_grouped",
      "MATCH (a:Node)-[e:LINK]->(b:Node) RETURN a.category, sum(e.weight)")
shape("sum_target_x", "MATCH (a:Node)-[:LINK]->(b:Node) RETURN sum(b.x)")
shape("avg_weight_filtered", "MATCH (a:Node)-[e:LINK]->(b:Node) WHERE b.category = 'beta' "
      "RETURN avg(e.weight)")
shape("edge_weight_range", "MATCH (a:Node)-[e:LINK]->(b:Node) "
      "WHERE e.weight >= 0.25 AND e.weight < 0.252 RETURN a.id, b.id, e.weight")
shape("out_degree_top", "MATCH (a:Node)-[:LINK]->(b:Node) RETURN a.id, count(*) AS c "
      "ORDER BY c DESC, a.id LIMIT 10", ordered=True)
shape("in_degree_top", "MATCH (a:Node)<-[:LINK]-(b:Node) RETURN a.id, count(*) AS c "
      "ORDER BY c DESC, a.id LIMIT 10", ordered=True)
shape("topk_groups_collect", "MATCH (a:Node)-[:LINK]->(b:Node) WHERE a.rank < 20000 "
      "RETURN a.id, count(*) AS c, collect(b.id) AS bs ORDER BY c DESC, a.id LIMIT 5",
      ordered=True)
shape("with_collect", "MATCH (a:Node)-[:LINK]->(b:Node) WHERE a.rank < 5000 "
      "WITH a, collect(b.rank) AS rs RETURN a.id, rs")
shape("with_where_count", "MATCH (a:Node)-[:LINK]->(b:Node) WITH a, count(b) AS d "
      "WHERE d > 10 RETURN count(*)")
shape("case_grouped", "MATCH (n:Node) RETURN CASE WHEN n.x > 0.5 THEN 'hi' ELSE 'lo' END AS band, "
      "count(*)")
shape("case_sum_grouped", "MATCH (a:Node)-[:LINK]->(b:Node) WHERE a.rank < 20000 "
      "RETURN a.category, sum(CASE WHEN b.x > 0.5 THEN 1 ELSE 0 END)")
shape("two_hop_count", "MATCH (a:Node)-[:LINK]->(b:Node)-[:LINK]->(c:Node) WHERE a.rank < 1000 "
      "RETURN count(*)")
shape("triangle_count", "MATCH (a:Node)-[:LINK]->(b:Node)-[:LINK]->(c:Node)-[:LINK]->(a) "
      "WHERE a.rank < 2000 RETURN count(*)")
shape("varlen_count_distinct", "MATCH (a:Node)-[:LINK*1..2]->(b:Node) WHERE a.rank < 100 "
      "RETURN count(DISTINCT b.id)")
shape("join_shared_node", "MATCH (a:Node)-[:LINK]->(b:Node), (c:Node)-[:LINK]->(b) "
      "WHERE a.rank < 100 AND c.x > 0.99 RETURN count(*)")
shape("join_range_end", "MATCH (a:Node)-[:LINK]->(b:Node)<-[:LINK]-(c:Node) "
      "WHERE a.rank < 200 AND c.x > 0.95 RETURN count(*)")
shape("not_exists", "MATCH (a:Node) WHERE a.rank < 50000 AND NOT EXISTS { (a)-[:LINK]->() } "
      "RETURN count(*)",
      "MATCH (a:Node) WHERE a.rank < 50000 AND NOT EXISTS { MATCH (a)-[:LINK]->() } "
      "RETURN count(*)")
shape("exists_condition", "MATCH (a:Node) WHERE a.rank < 50000 AND "
      "EXISTS { (a)-[:LINK]->(:Node {category: 'beta'}) } RETURN count(*)",
      "MATCH (a:Node) WHERE a.rank < 50000 AND "
      "EXISTS { MATCH (a)-[:LINK]->(b:Node) WHERE b.category = 'beta' } RETURN count(*)")
shape("starts_with", "MATCH (n:Node) WHERE n.title STARTS WITH 'Node 12' RETURN count(*)")
shape("contains", "MATCH (n:Node) WHERE n.title CONTAINS '777' RETURN count(*)")
shape("regex", "MATCH (n:Node) WHERE n.title =~ '^Node 1[0-9]*5$' RETURN count(*)")
shape("union_all", "MATCH (n:Node) WHERE n.rank < 10 RETURN n.id AS id UNION ALL "
      "MATCH (n:Node) WHERE n.x < 0.0005 RETURN n.id AS id")
shape("union_distinct", "MATCH (n:Node) WHERE n.rank < 1000 RETURN n.category AS c UNION "
      "MATCH (n:Node) WHERE n.x < 0.001 RETURN n.category AS c")
shape("optional_match_count", "MATCH (a:Node) WHERE a.rank < 1000 "
      "OPTIONAL MATCH (a)-[:LINK]->(b:Node) RETURN a.id, count(b)")
shape("shortest_path", "MATCH p = shortestPath((a:Node)-[:LINK*..4]->(b:Node)) "
      "WHERE a.rank = 1 AND b.rank < 300 RETURN b.id, length(p)",
      "MATCH p = (a:Node)-[:LINK* SHORTEST 1..4]->(b:Node) "
      "WHERE a.rank = 1 AND b.rank < 300 RETURN b.id, length(p)")
shape("unwind_ids_match", "UNWIND $ids AS i MATCH (n:Node) WHERE n.id = i RETURN n.title")
shape("unwind_ids_expand", "UNWIND $ids AS i MATCH (n:Node)-[:LINK]->(m:Node) WHERE n.id = i "
      "RETURN count(*)")


def normal(v):
    if isinstance(v, float):
        return round(v, 6) if v == v else "NaN"
    if isinstance(v, (list, tuple)):
        return tuple(sorted((normal(x) for x in v), key=repr))
    if isinstance(v, np.generic):
        return normal(v.item())
    return v


def answers_agree(a, b, ordered):
    a = [tuple(normal(v) for v in row) for row in a]
    b = [tuple(normal(v) for v in row) for row in b]
    if not ordered:
        a, b = sorted(a, key=repr), sorted(b, key=repr)
    return a == b


def best_ms(run, reps):
    best, result = float("inf"), None
    for _ in range(reps):
        start = time.perf_counter()
        result = run()
        best = min(best, (time.perf_counter() - start) * 1000)
        if best > 5000:
            break
    return best, result


def mavel_graph_of(nodes, edges):
    import mavel_graph

    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(nodes, T, "id", "title")
    g.add_connections(edges, R, T, "source", T, "target", columns=["weight"])
    return g


def kuzu_conn(nodes, edges, workdir):
    import kuzu
    import pyarrow as pa

    db = kuzu.Database(str(Path(workdir) / "db"), buffer_pool_size=2 << 30, max_num_threads=1)
    conn = kuzu.Connection(db)
    conn.execute(f"CREATE NODE TABLE {T}(id INT64, title STRING, x DOUBLE, y DOUBLE, "
                 f"rank INT64, category STRING, PRIMARY KEY(id))")
    conn.execute(f"CREATE REL TABLE {R}(FROM {T} TO {T}, weight DOUBLE)")
    arrow = pa.Table.from_pandas(nodes, preserve_index=False)  # noqa: F841
    conn.execute(f"COPY {T} FROM arrow")
    arrow = pa.Table.from_pandas(edges, preserve_index=False)  # noqa: F841
    conn.execute(f"COPY {R} FROM arrow")
    return db, conn


def measure(n, names, reps, with_kuzu):
    nodes, edges = generate(n, 5 * n, 42)
    # The id list is written into the text (the pattern language takes no list parameter).
    ids = str(nodes["id"].to_numpy()[nodes["rank"].to_numpy() < 500].tolist())
    g = mavel_graph_of(nodes, edges)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        db, conn = kuzu_conn(nodes, edges, tmp) if with_kuzu else (None, None)
        for name in names:
            text, kuzu_text, ordered = SHAPES[name]
            text = text.replace("$ids", ids)
            ms, got = best_ms(lambda: g.cypher(text), reps)
            got = [list(r.values()) for r in got]
            kms, verdict = None, ""
            if with_kuzu:
                kq = (kuzu_text or text).replace("$ids", ids)
                kms, want = best_ms(lambda: conn.execute(kq).get_all(), reps)
                verdict = "" if answers_agree(got, want, ordered) else "DIFF"
            rows.append((name, ms, kms, verdict))
            print(f"  {n:>8} {name:<26} {ms:10.2f} "
                  f"{'' if kms is None else f'{kms:10.2f}'} {verdict}", file=sys.stderr)
        if with_kuzu:
            conn.close()
            db.close()
    return rows


def run_cli(doc: str, shapes, measure, width: int) -> None:
    """The command line of the engine benches: sizes, repetitions, a subset of the shapes, with
    or without Kuzu; prints a table of ms and ratios per size (and writes it as JSON)."""
    ap = argparse.ArgumentParser(description=doc.splitlines()[0])
    ap.add_argument("--sizes", default="30000,300000")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--no-kuzu", action="store_true")
    ap.add_argument("--json", default="", help="also write the figures to this file")
    args = ap.parse_args()
    names = [s for s in args.only.split(",") if s] or list(shapes)
    sizes = [int(s) for s in args.sizes.split(",")]
    table = {n: measure(n, names, args.reps, not args.no_kuzu) for n in sizes}
    head = f"{'shape':<{width}}" + "".join(f" | {n:>9} ms  kuzu ms  ratio" for n in sizes)
    print(head)
    print("-" * len(head))
    for i, name in enumerate(names):
        line = f"{name:<{width}}"
        for n in sizes:
            _, ms, kms, verdict = table[n][i]
            ratio = "" if kms is None else ("DIFF" if verdict else f"{ms / kms:.2f}")
            line += f" | {ms:12.1f} {'' if kms is None else f'{kms:8.1f}':>8} {ratio:>6}"
        print(line)
    if args.json:
        Path(args.json).write_text(json.dumps({str(n): table[n] for n in sizes}, indent=1))


def main():
    run_cli(__doc__, SHAPES, measure, 26)


if __name__ == "__main__":
    main()
