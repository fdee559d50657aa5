"""Random CREATE / SET / REMOVE / DELETE / MERGE sequences against a dict model of the graph.

After every query the counters, the nodes, the connections, the node ids and the answers of
the property and composite indexes (through filter) must agree with the model.
"""

import random

import pytest

import mavel_graph

KEYS = [0, 1, 2]  # low cardinality on purpose: long index lists per value
M_VALUES = [0, 1, 1.5, "a", "b", None]

ZERO = dict.fromkeys(
    [
        "nodes_created",
        "relationships_created",
        "properties_set",
        "nodes_deleted",
        "relationships_deleted",
        "properties_removed",
    ],
    0,
)


class Model:
    def __init__(self):
        self.nodes = {}  # uid -> {"k": ..., "m": ...} (absent keys absent)
        self.edges = []  # [source uid, target uid, w]
        self.next_uid = 0

    def new_uid(self):
        self.next_uid += 1
        return self.next_uid


NO_ROWS = [
    "MATCH (a:T {uid: $u}) CREATE (a)-[:R]->(b:T {uid: 0})",
    "MATCH (a:T) WHERE a.uid = $u CREATE (:T {uid: 0})",
    "UNWIND $us AS u CREATE (:T {uid: u})",
    "UNWIND $us AS u MERGE (n:T {uid: u}) ON CREATE SET n.m = 1",
    "MATCH (n:T {uid: $u}) MERGE (:T {uid: 0})",
    "MATCH (a:T {uid: $u}), (b:T) MERGE (a)-[:R]->(b)",
    "MATCH (n:T {uid: $u}) SET n.m = 1",
    "MATCH (n:T {uid: $u}) REMOVE n.k",
    "MATCH (n:T) WHERE n.uid = $u DETACH DELETE n",
    "MATCH (n:T {uid: $u}) CREATE (m:T {uid: 0}) WITH m MERGE (:T {uid: 0})",
]


def stats(**changes):
    out = dict(ZERO)
    out.update(changes)
    return out


def step(rng, model):
    """One random query: (text, params, expected counters), applied to the model."""
    uids = sorted(model.nodes)
    kinds = ["create", "create", "edge", "set", "remove", "delete_edges", "detach", "merge"]
    kind = rng.choice(kinds + ["merge_edge", "no_rows"])
    if kind in ("edge", "remove", "delete_edges", "detach", "merge_edge") and not uids:
        kind = "create"
    if kind == "create":
        u, k = model.new_uid(), rng.choice(KEYS)
        model.nodes[u] = {"k": k}
        return "CREATE (:T {uid: $u, k: $k})", {"u": u, "k": k}, stats(nodes_created=1)
    if kind == "edge":
        a, b, w = rng.choice(uids), rng.choice(uids), rng.randrange(100)
        model.edges.append([a, b, w])
        q = "MATCH (a:T {uid: $a}), (b:T {uid: $b}) CREATE (a)-[:R {w: $w}]->(b)"
        return q, {"a": a, "b": b, "w": w}, stats(relationships_created=1)
    if kind == "set":
        k, m = rng.choice(KEYS), rng.choice(M_VALUES)
        hit = [u for u, p in model.nodes.items() if p.get("k") == k]
        for u in hit:
            model.nodes[u]["m"] = m
        q = "MATCH (n:T) WHERE n.k = $k SET n.m = $m"
        return q, {"k": k, "m": m}, stats(properties_set=len(hit))
    if kind == "remove":
        u = rng.choice(uids)
        had = "m" in model.nodes[u]
        model.nodes[u].pop("m", None)
        return "MATCH (n:T {uid: $u}) REMOVE n.m", {"u": u}, stats(properties_removed=int(had))
    if kind == "delete_edges":
        a = rng.choice(uids)
        gone = [e for e in model.edges if e[0] == a]
        model.edges = [e for e in model.edges if e[0] != a]
        q = "MATCH (a:T {uid: $a})-[r:R]->(b) DELETE r"
        return q, {"a": a}, stats(relationships_deleted=len(gone))
    if kind == "detach":
        u = rng.choice(uids)
        gone = [e for e in model.edges if u in e[:2]]
        model.edges = [e for e in model.edges if u not in e[:2]]
        del model.nodes[u]
        q = "MATCH (n:T {uid: $u}) DETACH DELETE n"
        return q, {"u": u}, stats(nodes_deleted=1, relationships_deleted=len(gone))
    if kind == "no_rows":
        # uid 0 is never given out: each mutation below receives no rows and writes nothing.
        return rng.choice(NO_ROWS), {"u": 0, "us": []}, stats()
    if kind == "merge":
        u = rng.choice(uids + [model.next_uid + 1])
        if u in model.nodes:
            return "MERGE (n:T {uid: $u})", {"u": u}, stats()
        model.next_uid = u
        model.nodes[u] = {}
        return "MERGE (n:T {uid: $u})", {"u": u}, stats(nodes_created=1)
    a, b = rng.choice(uids), rng.choice(uids)
    q = "MATCH (a:T {uid: $a}), (b:T {uid: $b}) MERGE (a)-[:R]->(b)"
    if any(e[0] == a and e[1] == b for e in model.edges):
        return q, {"a": a, "b": b}, stats()
    model.edges.append([a, b, None])
    return q, {"a": a, "b": b}, stats(relationships_created=1)


def sort_key(v):
    return (str(type(v)), str(v))


def check(g, model):
    rows = g.cypher("MATCH (n:T) RETURN n.uid AS u, n.k AS k, n.m AS m, id(n) AS i")
    assert sorted(r["u"] for r in rows) == sorted(model.nodes)
    for r in rows:
        want = model.nodes[r["u"]]
        assert (r["k"], r["m"]) == (want.get("k"), want.get("m")), r
    ids = [r["i"] for r in rows]
    assert len(set(ids)) == len(ids), "duplicate node ids"
    edges = g.cypher("MATCH (a:T)-[r:R]->(b:T) RETURN a.uid AS a, b.uid AS b, r.w AS w")
    got = sorted(([e["a"], e["b"], e["w"]] for e in edges), key=sort_key)
    assert got == sorted(model.edges, key=sort_key)
    # The property and composite indexes answer filter exactly as the model does.
    for k in KEYS:
        for m in M_VALUES:
            if m is None:
                continue
            want = sorted(u for u, p in model.nodes.items() if p.get("k") == k and p.get("m") == m)
            found = g.type_filter("T").filter({"k": k, "m": m}).get_properties(["uid"])
            assert sorted(t[0] for t in found.get("Root", [])) == want, (k, m)
        want = sorted(u for u, p in model.nodes.items() if p.get("k") == k)
        found = g.type_filter("T").filter({"k": k}).get_properties(["uid"])
        assert sorted(t[0] for t in found.get("Root", [])) == want, k


def preload(g, model, n):
    """n nodes in three UNWIND queries, so bulk SET and REMOVE clauses get many rows (none
    for n = 0: an UNWIND of no rows creates nothing)."""
    for k in KEYS:
        uids = [model.new_uid() for _ in range(n // len(KEYS))]
        for u in uids:
            model.nodes[u] = {"k": k}
        out = g.cypher("UNWIND $us AS u CREATE (:T {uid: u, k: $k})", params={"us": uids, "k": k})
        assert out["stats"]["nodes_created"] == len(uids)


@pytest.mark.parametrize(
    "seed, preloaded", [(s, 0) for s in range(6)] + [(s, 300) for s in range(3)]
)
def test_random_mutations_agree_with_the_model(seed, preloaded):
    rng = random.Random(seed)
    g = mavel_graph.KnowledgeGraph()
    g.create_index("T", "k")
    g.create_index("T", "m")
    g.create_composite_index("T", ["k", "m"])
    model = Model()
    preload(g, model, preloaded)
    for _ in range(120):
        query, params, expected = step(rng, model)
        out = g.cypher(query, params=params)
        assert out["stats"] == expected, query
        assert g.last_mutation_stats == expected
        check(g, model)
