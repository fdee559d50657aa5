"""shortestPath with both ends bound searches from both ends; it must answer exactly as the
search from the source alone (taken when the target end holds many nodes): the same rows,
the same path among paths of equal length."""

import random

import pandas as pd
import pytest

import mavel_graph


def random_graph(seed):
    rng = random.Random(seed)
    n = rng.randint(8, 40)
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": list(range(n))}), "P", "id")
    g.add_nodes(pd.DataFrame({"id": list(range(n, n + 3))}), "Q", "id")
    for kind in ("K", "L"):
        m = rng.randint(n // 2, 3 * n)
        pairs = [(rng.randrange(n + 3), rng.randrange(n + 3)) for _ in range(m)]
        frame = pd.DataFrame({"s": [p[0] for p in pairs], "t": [p[1] for p in pairs],
                              "w": [rng.randrange(3) for _ in pairs]})
        for a, b in (("P", "P"), ("P", "Q"), ("Q", "P")):
            g.add_connections(frame, kind, a, "s", b, "t", columns=["w"])
    return g, n, rng


EDGES = ["-[:K*..12]->", "-[:K*..1]->", "<-[:K*1..3]-", "-[:L*2..4]-", "-[*..12]-", "-[:K]->",
         "-[*3..5]->", "-[:K*..6 {w: 1}]-", "-[:Missing*..4]->"]


def rows(g, query, **params):
    return [(r["a"], r["b"], [x["id"] for x in r["ids"]], r["types"])
            for r in g.cypher(query, params=params)]


def reference_rows(g, query, **params):
    """The rows with every executor rule off."""
    mavel_graph._cypher_strategies(1)
    try:
        return rows(g, query, **params)
    finally:
        mavel_graph._cypher_strategies(0)


@pytest.mark.parametrize("seed", range(12))
def test_both_ends_bound_answers_as_the_search_from_the_source(seed):
    g, n, rng = random_graph(seed)
    ret = "RETURN a.id AS a, b.id AS b, nodes(p) AS ids, relationships(p) AS types"
    for edge in EDGES:
        for _ in range(6):
            s, t = rng.randrange(n), rng.randrange(n + 3)
            end = "P" if t < n else "Q"
            bound = (f"MATCH (a:P) WHERE a.id = $s MATCH (b:{end}) WHERE b.id = $t "
                     f"MATCH p = shortestPath((a){edge}(b)) {ret}")
            both = rows(g, bound, s=s, t=t)
            assert both == reference_rows(g, bound, s=s, t=t), (edge, s, t)
            # The same pair with the target end unbound: one search from the source.
            each = [r for r in rows(g, f"MATCH (a:P) WHERE a.id = $s "
                                       f"MATCH p = shortestPath((a){edge}(b:{end})) {ret}", s=s)
                    if r[1] == t]
            assert both == each, (edge, s, t)
            # And with the source end unbound too.
            every = [r for r in rows(g, f"MATCH p = shortestPath((a:P){edge}(b:{end})) {ret}")
                     if r[0] == s and r[1] == t]
            assert both == every, (edge, s, t)
        # Every pair at once, ends unbound, against the reference mode.
        unbound = f"MATCH p = shortestPath((a:P){edge}(b)) {ret}"
        assert rows(g, unbound) == reference_rows(g, unbound), edge


def test_optional_match_and_equal_ends():
    g, n, _ = random_graph(3)
    q = ("MATCH (a:P) WHERE a.id = 1 MATCH (b:P) WHERE b.id = 1 "
         "MATCH p = shortestPath((a)-[*..5]-(b)) RETURN length(p) AS n")
    assert g.cypher(q) == []


def ends_graph(seed):
    """random_graph with end properties on P (an integer column with gaps, a float column, a
    property of three kinds) and deleted P nodes whose slots new nodes took, so the type's
    list, the slots and the order a search reaches nodes all differ."""
    g, n, rng = random_graph(seed)
    ids = list(range(n))
    for key, values in (("k", [1, 2, None]), ("f", [0.5, -0.0, 2.5]), ("m", ["1", 1, 1.0, 2])):
        for v in values:
            chosen = [i for i in ids if rng.random() < 0.4]
            if v is not None:
                text = repr(v) if not isinstance(v, str) else f"'{v}'"
                g.cypher(f"MATCH (p:P) WHERE p.id IN {chosen} SET p.{key} = {text}")
    gone = rng.sample(ids, 3)
    g.cypher(f"MATCH (p:P) WHERE p.id IN {gone} DETACH DELETE p")
    new = list(range(100, 104))
    g.add_nodes(pd.DataFrame({"id": new, "k": [1, 2, 1, 2]}), "P", "id")
    pairs = [(rng.choice(new), rng.randrange(n)) for _ in range(8)]
    pairs += [(rng.randrange(n), rng.choice(new)) for _ in range(8)]
    g.add_connections(pd.DataFrame({"s": [p[0] for p in pairs], "t": [p[1] for p in pairs]}),
                      "K", "P", "s", "P", "t")
    return g


@pytest.mark.parametrize("where", ["", "WHERE a.k = 1", "WHERE a.k = 1 AND b.k = 2",
                                   "WHERE a.f = 0.5", "WHERE a.f = 0", "WHERE a.m = 1",
                                   "WHERE a.k IN [2, 7]", "WHERE a.nothing = 1",
                                   "WHERE a.k = 1.0 AND b.f < 1"])
@pytest.mark.parametrize("seed", range(4))
def test_typed_ends_answer_as_the_reference(seed, where):
    g = ends_graph(seed)
    ret = "RETURN a.id AS a, b.id AS b, nodes(p) AS ids, relationships(p) AS types"
    for edge in ("-[:K*..3]->", "<-[:K*..2]-", "-[*..4]-"):
        query = f"MATCH p = shortestPath((a:P){edge}(b:P)) {where} {ret}"
        assert rows(g, query) == reference_rows(g, query), query
