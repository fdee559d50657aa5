"""Generated mutating queries on random graphs, run with every executor rule off (the reference
mode of `_cypher_strategies(1)`) and with the rules on, each on its own copy of the same
starting store. After every query both stores must hold the same nodes (ids, titles, types,
properties, slots), connections (ends, types, properties), indexes and index stats, and the
two runs must return the same rows and counters, or fail with the same error."""

import math
import random

import pandas as pd
import pytest

import graph_records as gr
import mavel_graph

TYPES = ["A", "B"]
WORDS = ["ant", "bee", "cat", "", None]


def random_graph(seed):
    """A graph with reused slots, a property of mixed kinds, missing values, duplicate
    values, connection properties and maybe indexes; the same seed builds the same store."""
    rng = random.Random(seed)
    g = mavel_graph.KnowledgeGraph()
    n = rng.randint(5, 14)
    for t in TYPES:
        ids = list(range(n))
        g.add_nodes(pd.DataFrame({
            "id": ids,
            "name": [f"{t}{i}" for i in ids],
            "k": pd.array([rng.choice([0, 1, 2, None]) for _ in ids], dtype="Int64"),
            "v": [rng.choice([1.5, -2.0, 0.0, None]) for _ in ids],
            "s": [rng.choice(WORDS) for _ in ids],
        }), t, "id", "name")
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(0, n, rng.randint(3, 5)))} DETACH DELETE n")
    g.cypher("CREATE (:A {id: 50, name: 'A50', k: 1}), (:A {id: 51, name: 'A51', s: 'bee'})")
    g.cypher(f"MATCH (n:B) WHERE n.id IN {list(range(0, n, 3))} SET n.v = 'x' + toString(n.id)")
    live = {t: [r["i"] for r in g.cypher(f"MATCH (n:{t}) RETURN n.id AS i")] for t in TYPES}
    for kind in ("R", "S"):
        for st, tt in (("A", "B"), ("B", "A"), ("A", "A")):
            pairs = [(rng.choice(live[st]), rng.choice(live[tt]))
                     for _ in range(rng.randint(0, 2 * n))]
            if pairs:  # duplicates kept: the loader decides what a repeated pair means
                g.add_connections(pd.DataFrame({
                    "s": [p[0] for p in pairs], "t": [p[1] for p in pairs],
                    "w": [rng.choice([0.5, 1.0, 2.5, None]) for _ in pairs]}),
                    kind, st, "s", tt, "t", columns=["w"])
    if rng.random() < 0.6:
        g.create_index("A", "k")
    if rng.random() < 0.4:
        g.create_index("B", "s")
    return g, n


def cond(rng, v):
    return rng.choice([f"{v}.k = {rng.randint(0, 2)}", f"{v}.k > 0", f"{v}.k IS NULL",
                       f"{v}.v < 1", f"{v}.s = 'bee'", f"{v}.s STARTS WITH 'a'",
                       f"{v}.id IN [1, 2, 50]", f"{v}.id <> 3"])


def rel_cond(rng, r):
    return rng.choice([f"{r}.w > 0.7", f"{r}.w = 1.0", f"{r}.w IS NULL",
                       f"{r}.w >= 0.5 AND {r}.w < 2"])


def value(rng, v):
    return rng.choice(["7", "null", "'new'", "2.5", f"{v}.k + 1", f"{v}.v", f"{v}.s",
                       "[1, 2]", f"toString({v}.id)", "true"])


def tail(rng, items):
    return rng.choice(["", "", f" RETURN {items}", " RETURN count(*) AS c"])


def random_query(rng, n):
    t = rng.choice(TYPES)
    ids = [rng.randint(0, n + 2) for _ in range(rng.randint(1, 4))]
    shape = rng.randrange(21)
    if shape == 0:
        return (f"MATCH (a:{t}) WHERE {cond(rng, 'a')} SET a.{rng.choice('kvsz')} = "
                f"{value(rng, 'a')}" + tail(rng, "a.id AS i, a.k AS k, a.v AS v"))
    if shape == 1:
        return (f"MATCH (a:{t}) WHERE {cond(rng, 'a')} REMOVE a.{rng.choice('kvs')}"
                + tail(rng, "a.id AS i, a.s AS s"))
    if shape == 2:
        return (f"MATCH (a:{t}) WHERE {cond(rng, 'a')} DETACH DELETE a"
                + tail(rng, "count(a) AS gone"))
    if shape == 3:
        return (f"MATCH (a:{t})-[r:{rng.choice('RS')}]->(b) WHERE {rel_cond(rng, 'r')} DELETE r"
                + tail(rng, "r.w AS w, a.id AS s, b.id AS t"))
    if shape == 4:
        return (f"MATCH (a)-[r]-(b:{t}) WHERE {rel_cond(rng, 'r')} AND {cond(rng, 'b')} "
                f"SET b.v = {rng.choice(['r.w * 2', 'r.w', 'type(r)'])}"
                + tail(rng, "r.w AS w, type(r) AS ty, b.v AS v"))
    if shape == 5:
        return (f"UNWIND {ids} AS x MATCH (a:{t}) WHERE a.id = x "
                f"SET a.v = x, a.s = 'u'" + tail(rng, "x, a.name AS nm"))
    if shape == 6:
        titles = [f"{t}{i}" for i in ids]
        return (f"UNWIND {titles} AS x MATCH (a:{t}) WHERE a.name = x SET a.k = size(x)"
                + tail(rng, "x, a.id AS i"))
    if shape == 7:
        return (f"UNWIND {[rng.randint(0, 2) for _ in ids]} AS x MATCH (a:A) WHERE a.k = x "
                f"SET a.s = 'k' + toString(x)" + tail(rng, "x, a.id AS i"))
    if shape == 8:
        pairs = [[rng.randint(0, n + 1), rng.randint(0, n + 1)] for _ in ids]
        return (f"UNWIND {pairs} AS x MATCH (a:A) WHERE a.id = x[0] MATCH (b:B) "
                f"WHERE b.id = x[1] CREATE (a)-[r:K {{w: x[0] * 1.0}}]->(b)"
                + tail(rng, "a.id AS s, b.id AS t, r.w AS w"))
    if shape == 9:
        return (f"UNWIND {ids} AS x MERGE (a:{t} {{id: x}}) "
                f"ON CREATE SET a.s = 'made' ON MATCH SET a.k = 9" + tail(rng, "x, a.s AS s"))
    if shape == 10:
        return (f"MATCH (a:A), (b:B) WHERE a.k = b.k AND {cond(rng, 'a')} "
                f"MERGE (a)-[r:{rng.choice('RS')}]->(b)" + tail(rng, "a.id AS s, b.id AS t"))
    if shape == 11:
        return (f"MATCH (a:{t}) WHERE {cond(rng, 'a')} WITH a, a.k AS k WHERE k IS NOT NULL "
                f"SET a.v = k * 10" + tail(rng, "a.id AS i, k"))
    if shape == 12:
        return (f"MATCH (a:{t})-[r:R]->(b) WITH a, r, b WHERE {cond(rng, 'a')} DELETE r"
                + tail(rng, "a.id AS s, b.id AS t"))
    if shape == 13:
        return (f"CREATE (c:{t} {{id: {n + rng.randint(5, 9)}, name: 'new', k: 1}}) "
                f"WITH c MATCH (a:{t}) WHERE a.k = c.k CREATE (a)-[:S {{w: 0.5}}]->(c)"
                + tail(rng, "a.id AS i"))
    if shape == 14:
        return (f"MATCH (a:{t}) WHERE {cond(rng, 'a')} SET a.{rng.choice(['title', 'name'])} "
                f"= {value(rng, 'a')}, a.z = 'p'" + tail(rng, "a.id AS i, a.name AS nm"))
    if shape == 15:
        # Connections removed before a later clause reads their properties.
        return (f"MATCH (a:{t})-[r]-(b) WHERE {cond(rng, 'a')} DETACH DELETE b "
                f"SET a.v = r.w" + tail(rng, "r.w AS w, type(r) AS ty"))
    if shape == 16:
        return (f"MATCH (a:{t})-[r:{rng.choice('RS')}]->(b) WHERE {cond(rng, 'b')} DELETE r "
                f"WITH a, r ORDER BY r.w, a.id LIMIT 3 SET a.s = toString(r.w)"
                + tail(rng, "a.id AS i, r.w AS w"))
    if shape == 17:
        # Conditions on the connections of a chain, incoming and undirected hops.
        return (f"MATCH (a)<-[q]-(b:{t})-[r:{rng.choice('RS')}]-(c) WHERE {rel_cond(rng, 'r')} "
                f"AND {rel_cond(rng, 'q')} SET c.v = r.w, a.k = 3"
                + tail(rng, "q.w AS x, r.w AS w, c.id AS i"))
    if shape == 18:
        # One value for every row: null, a literal or a parameter-free list, onto the title,
        # the name, the id (refused), an indexed property or a missing one; then REMOVE.
        items = ", ".join(f"a.{rng.choice(['title', 'name', 'k', 's', 'z', 'id', 'type'])} = "
                          f"{rng.choice(['null', '3', '-1.5', 'true', chr(39) + 'w' + chr(39), '[1, -2]'])}"
                          for _ in range(rng.randint(1, 3)))
        removed = rng.choice(["", "", f" REMOVE a.{rng.choice('kvsz')}", " REMOVE a.title"])
        return (f"MATCH (a:{t}) WHERE {cond(rng, 'a')} SET {items}{removed}"
                + tail(rng, "a.id AS i, a.name AS nm, a.k AS k, a.s AS s"))
    if shape == 19:
        # Many nodes from UNWIND: several keys, repeated titles, values of mixed kinds.
        xs = [rng.choice([rng.randint(0, 3), 1.5, "w", None, True])
              for _ in range(rng.choice([rng.randint(0, 6), 70]))]
        keys = rng.sample([f"k: {rng.choice(['x', '2', 'null'])}", "name: 'rep'",
                           f"title: {rng.choice(['x', chr(39) + 't' + chr(39)])}",
                           f"id: {rng.choice(['x', str(n + 40)])}", "s: 'bee'", "v: x",
                           "z: [x]", "n: x * 2"], rng.randint(1, 4))
        label = rng.choice([t, t, "C"])
        return (f"UNWIND {xs!r} AS x CREATE (c:{label} {{{', '.join(keys)}}})".replace(
            "None", "null").replace("True", "true")
            + tail(rng, "x, c.id AS i, c.name AS nm"))
    if shape == 20:
        xs = [rng.randint(0, 4) for _ in range(rng.choice([rng.randint(1, 5), 66]))]
        return (f"UNWIND {xs} AS x CREATE (c:{t} {{k: x, s: toString(x)}}), (d:B {{v: x}}) "
                f"CREATE (c)-[:R {{w: 1.0}}]->(d)" + tail(rng, "c.id AS i, d.id AS j, x"))
    return (f"MATCH (a:A)-[r:S]->(b) WHERE {rel_cond(rng, 'r')} DETACH DELETE b"
            + tail(rng, "count(*) AS c"))


def normal(v):
    if isinstance(v, float) and math.isnan(v):
        return "NaN"
    if isinstance(v, dict):
        return {k: normal(x) for k, x in v.items()}
    if isinstance(v, list):
        return [normal(x) for x in v]
    return v


def store(g, n, path):
    """Everything a caller can see of the store: the saved records (node slots and holes, ids,
    titles, types, properties; connection slots, ends, types, properties; the type
    metadata), the indexes with their stats and the nodes found by id."""
    records = gr.read_stream(gr.saved_stream(g, path))
    indexes = g.list_indexes()
    stats = [g.index_stats(i["type"], i["property"]) for i in indexes]
    by_id = [normal(g.get_node_by_id(t, i)) for t in TYPES for i in range(n + 12)]
    return records, indexes, stats, by_id


def run(g, query, rules_off, mode=0):
    mavel_graph._cypher_strategies(1 if rules_off else mode)
    try:
        out = g.cypher(query)
        if isinstance(out, dict):
            return "rows", normal(out.get("rows")), out["stats"]
        return "rows", normal(out), None
    except Exception as e:  # noqa: BLE001 - the two modes must fail alike
        return "error", type(e).__name__, str(e)
    finally:
        mavel_graph._cypher_strategies(0)


def differences(seed, graphs, queries, path, mode=0):
    rng = random.Random(seed)
    found, ran = [], 0
    for _ in range(graphs):
        gseed = rng.randrange(1 << 30)
        (ref, n), (got, _) = random_graph(gseed), random_graph(gseed)
        for _ in range(queries):  # each query runs on the state the previous ones left
            q = random_query(rng, n)
            a, b = run(ref, q, True), run(got, q, False, mode)
            ran += a[0] == "rows"
            if a != b or store(ref, n, path) != store(got, n, path):
                found.append((gseed, q, a, b))
                break
    return found, ran


@pytest.mark.parametrize("seed", range(6))
def test_rules_on_and_off_write_the_same_store(seed, tmp_path):
    found, ran = differences(seed, graphs=10, queries=12, path=tmp_path / "g.mg")
    assert not found, found[:2]
    assert ran > 100  # the generator makes queries that run, or nothing is compared


@pytest.mark.parametrize("seed", range(3))
def test_marked_hop_ends_write_the_same_store(seed, tmp_path):
    """The same with the ends of every hop whose connection has a condition marked before the
    walk (mode 4), whatever the condition's selectivity: DELETE r and SET after such a MATCH."""
    found, ran = differences(100 + seed, graphs=8, queries=12, path=tmp_path / "g.mg", mode=4)
    assert not found, found[:2]
    assert ran > 80
