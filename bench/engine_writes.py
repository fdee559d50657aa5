"""Cypher write and shortest-path shapes against Kuzu at one thread, on the generator's graph.

    PYTHONPATH=build .venv/bin/python bench/engine_writes.py [--sizes 30000,300000] [--reps 3]
        [--only NAME,...] [--no-kuzu]

Each write shape starts from the same store on both systems in every repetition: mavel_graph
loads a saved copy of the graph before each run, Kuzu runs the query in a transaction that is
rolled back afterwards. Only the query is timed. The answers are compared through a read-back
of the whole store (node count and property sums, connection count and weight sum) plus the
rows the query returns; path shapes compare their rows. A shape whose answers differ is
marked "DIFF" and left out of the ratio. Times are the best of `--reps` runs, in ms; the ratio
is mavel / Kuzu (below 1: mavel is faster).
"""

from __future__ import annotations

import math
import re
import sys
import tempfile
import time
from decimal import Decimal
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from datagen import generate  # noqa: E402
from engine_reads import R, T, kuzu_conn, mavel_graph_of, run_cli  # noqa: E402


READ_BACK = [
    f"MATCH (n:{T}) RETURN count(*), sum(n.x), sum(n.y), sum(n.rank), count(n.title)",
    f"MATCH ()-[r:{R}]->() RETURN count(*), sum(r.weight)",
]

# name: (mavel text, kuzu text, writes, name of the pair list the query runs once per pair)
SHAPES: dict[str, tuple[str, str, bool, str | None]] = {}


def one_based(text):
    """Kuzu counts list positions from 1."""
    return re.sub(r"\b([a-z])\[(\d)\]", lambda m: f"{m[1]}[{int(m[2]) + 1}]", text)


def shape(name, text, kuzu=None, writes=True, pairs=None):
    SHAPES[name] = (text, one_based(kuzu or text), writes, pairs)


shape("unwind_set_by_id",
      "UNWIND $rows AS r MATCH (p:Node) WHERE p.id = r[0] SET p.rank = r[1]")
shape("unwind_create_links",
      "UNWIND $pairs AS x MATCH (a:Node) WHERE a.id = x[0] MATCH (b:Node) WHERE b.id = x[1] "
      "CREATE (a)-[:LINK {weight: 1.0}]->(b)")
shape("delete_links_by_weight",
      "MATCH (a:Node)-[r:LINK]->(b:Node) WHERE r.weight >= 0.1 AND r.weight < 0.102 DELETE r")
shape("set_by_link_weight",
      "MATCH (a:Node)-[r:LINK]->(b:Node) WHERE r.weight < 0.002 SET b.y = 1.5")
shape("delete_links_of_set",
      "MATCH (a:Node)-[r:LINK]->(b:Node) WHERE a.rank < 2000 DELETE r")
# By title: the loaded ids are unique ids, which an integer in MERGE never matches. Kuzu
# needs the key of a node it creates in the pattern; the titles are unique on both sides.
shape("merge_nodes",
      "UNWIND $merge_ids AS i MERGE (n:Node {title: 'Node ' + toString(i)}) "
      "ON CREATE SET n.x = 0.5 ON MATCH SET n.x = n.x + 1",
      "UNWIND $merge_ids AS i MERGE (n:Node {id: i, title: 'Node ' + CAST(i AS STRING)}) "
      "ON CREATE SET n.x = 0.5 ON MATCH SET n.x = n.x + 1")
shape("create_nodes",
      "UNWIND $new_ids AS i CREATE (:Node {id: i, title: 'made', x: 0.25, rank: i})")
shape("filtered_set", "MATCH (n:Node) WHERE n.category = 'gamma' AND n.x < 0.2 "
      "SET n.y = n.x + 1.0")
# Kuzu 0.11 keeps some of the connections of the nodes it removes here (checked against the
# frames): this shape reads "DIFF" while that lasts.
shape("detach_delete_filtered", "MATCH (n:Node) WHERE n.rank < 3000 DETACH DELETE n")
shape("set_remove_property", "MATCH (n:Node) WHERE n.x < 0.05 SET n.title = null")
# One query per pair ($s, $t), timed together: Kuzu runs out of buffer memory when the pairs
# come in through UNWIND.
SP = ("MATCH (a:Node) WHERE a.id = $s MATCH (b:Node) WHERE b.id = $t "
      "MATCH p = shortestPath((a)-[:LINK*..12]{}(b)) RETURN a.id, b.id, length(p)")
SP_KUZU = ("MATCH (a:Node) WHERE a.id = $s MATCH (b:Node) WHERE b.id = $t "
           "MATCH p = (a)-[:LINK* SHORTEST 1..12]{}(b) RETURN a.id, b.id, length(p)")
shape("sp_adjacent", SP.format("->"), SP_KUZU.format("->"), writes=False, pairs="near")
shape("sp_five_hops", SP.format("->"), SP_KUZU.format("->"), writes=False, pairs="far")
shape("sp_undirected_far", SP.format("-"), SP_KUZU.format("-"), writes=False, pairs="far")
shape("sp_one_end_many",
      "MATCH p = shortestPath((a:Node)-[:LINK*..6]->(b:Node)) "
      "WHERE a.id = $source AND b.category = 'delta' RETURN b.id, length(p)",
      "MATCH p = (a:Node)-[:LINK* SHORTEST 1..6]->(b:Node) "
      "WHERE a.id = $source AND b.category = 'delta' RETURN b.id, length(p)", writes=False)


def normal(v):
    if isinstance(v, np.generic):
        v = v.item()
    if isinstance(v, Decimal):
        v = float(v)
    if isinstance(v, float):
        return float("nan") if v != v else v
    return v


def rows_agree(a, b):
    a = sorted((tuple(normal(v) for v in r) for r in a), key=repr)
    b = sorted((tuple(normal(v) for v in r) for r in b), key=repr)
    if len(a) != len(b):
        return False
    for ra, rb in zip(a, b):
        for x, y in zip(ra, rb):
            if isinstance(x, float) or isinstance(y, float):
                if x is None or y is None or not math.isclose(x, y, rel_tol=1e-9, abs_tol=1e-6):
                    return False
            elif x != y:
                return False
    return True


def parameters(g, nodes, edges):
    """Ids and pairs for the shapes, the same on both systems."""
    rng = np.random.default_rng(7)
    ids = nodes["id"].to_numpy()
    n = len(ids)
    pick = rng.choice(ids, size=min(2000, n), replace=False).tolist()
    new = (np.arange(1000) * 3 + int(ids.max()) + 3).tolist()
    src, dst = edges["source"].to_numpy(), edges["target"].to_numpy()
    near = [[int(a), int(b)] for a, b in zip(src[:50], dst[:50])]
    # Pairs five hops apart along the connections, found once from a few sources.
    far = []
    for s in pick[:40]:
        found = g.cypher("MATCH p = shortestPath((a:Node)-[:LINK*..5]->(b:Node)) "
                         "WHERE a.id = $s RETURN b.id AS b, length(p) AS d", params={"s": s})
        five = [r["b"] for r in found if r["d"] == 5]
        if five:
            far.append([s, five[len(five) // 2]])
        if len(far) == 20:
            break
    hub = int(np.bincount(np.searchsorted(np.sort(ids), src)).argmax())
    return {
        "rows": [[a, i] for i, a in enumerate(pick[:200])],
        "pairs": [[pick[i], pick[-1 - i]] for i in range(200)],
        "merge_ids": pick[:200] + new[:200],
        "new_ids": new,
        "near": near,
        "far": far,
        "source": int(np.sort(ids)[hub]),
    }


def used(text, params):
    return {k: v for k, v in params.items() if "$" + k in text}


def runs(text, params, pairs):
    """The parameter sets of a shape's runs: one, or one per pair."""
    if pairs is None:
        return [used(text, params)]
    return [{"s": s, "t": t} for s, t in params[pairs]]


def best_ms(setup, run, after, reps):
    best, result = float("inf"), None
    for _ in range(reps):
        state = setup()
        start = time.perf_counter()
        out = run(state)
        ms = (time.perf_counter() - start) * 1000
        result = after(state, out)
        best = min(best, ms)
        if best > 5000:
            break
    return best, result


def measure(n, names, reps, with_kuzu):
    import mavel_graph

    nodes, edges = generate(n, 5 * n, 42)
    g = mavel_graph_of(nodes, edges)
    params = parameters(g, nodes, edges)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        saved = str(Path(tmp) / "g.mg")
        g.save(saved)
        db, conn = kuzu_conn(nodes, edges, tmp) if with_kuzu else (None, None)
        for name in names:
            text, kuzu_text, writes, pairs = SHAPES[name]
            m_runs = runs(text, params, pairs)

            def m_setup():
                return mavel_graph.load(saved) if writes else g

            def m_run(graph):
                rows = []
                for p in m_runs:
                    out = graph.cypher(text, params=p)
                    rows += out.get("rows", []) if isinstance(out, dict) else out
                return rows

            def m_after(graph, out):
                got = [list(r.values()) for r in out]
                if writes:
                    got += [list(graph.cypher(q)[0].values()) for q in READ_BACK]
                return got

            ms, got = best_ms(m_setup, m_run, m_after, reps)
            kms, verdict = None, ""
            if with_kuzu:
                kq = kuzu_text
                k_runs = runs(kq, params, pairs)

                def k_setup():
                    if writes:
                        conn.execute("BEGIN TRANSACTION")

                def k_run(_):
                    return [row for kp in k_runs for row in conn.execute(kq, kp).get_all()]

                def k_after(_, out):
                    if writes:
                        out = out + [conn.execute(q).get_all()[0] for q in READ_BACK]
                        conn.execute("ROLLBACK")
                    return out

                kms, want = best_ms(k_setup, k_run, k_after, reps)
                verdict = "" if rows_agree(got, want) else "DIFF"
            rows.append((name, ms, kms, verdict))
            print(f"  {n:>8} {name:<24} {ms:10.2f} "
                  f"{'' if kms is None else f'{kms:10.2f}'} {verdict}", file=sys.stderr)
        if with_kuzu:
            conn.close()
            db.close()
    return rows


def main():
    run_cli(__doc__, SHAPES, measure, 24)


if __name__ == "__main__":
    main()
