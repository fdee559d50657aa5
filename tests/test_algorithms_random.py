"""Randomized comparisons of the graph algorithms with NetworkX.

Only where both define the same quantity: hop counts, simple paths, components
as sets, degrees, closeness, PageRank (within its tolerance) on graphs with
self-loops, parallel connections and isolated nodes; unsampled betweenness on
graphs without parallel connections (each parallel connection counts as its
own shortest path here).
"""

import random
from collections import Counter

import networkx as nx
import pandas as pd
import pytest

import mavel_graph

try:  # the pure-Python power iteration needs no SciPy
    from networkx.algorithms.link_analysis.pagerank_alg import _pagerank_python as pagerank_reference
except ImportError:  # pragma: no cover
    pagerank_reference = nx.pagerank

SEEDS = range(25)


def random_edges(rng, n, parallel=True):
    """Edges (source, target, connection type); a repeated pair gets a new type."""
    m = rng.randint(0, 3 * n)
    edges, seen = [], Counter()
    for _ in range(m):
        s, t = rng.randrange(n), rng.randrange(n)
        if not parallel and seen[(s, t)]:
            continue
        seen[(s, t)] += 1
        edges.append((s, t, f"E{seen[(s, t)]}"))
    return edges


def build(n, edges):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame({"id": list(range(n)), "name": [f"n{i}" for i in range(n)]}), "N", "id", "name"
    )
    # One load per edge keeps the addition order exact.
    for s, t, ct in edges:
        g.add_connections(pd.DataFrame({"s": [s], "t": [t]}), ct, "N", "s", "N", "t")
    return g


def reference(n, edges):
    G = nx.MultiDiGraph()
    G.add_nodes_from(range(n))
    G.add_edges_from((s, t) for s, t, _ in edges)
    return G


def undirected(G):
    """Every connection as its own undirected edge (to_undirected would merge a
    pair of opposite connections that happen to share a key)."""
    U = nx.MultiGraph()
    U.add_nodes_from(G)
    U.add_edges_from((s, t) for s, t, _ in G.edges(keys=True))
    return U


def node_of(d):
    return d["id"]


def graph_pair(seed, parallel=True, max_n=25):
    rng = random.Random(seed)
    n = rng.randint(1, max_n)
    edges = random_edges(rng, n, parallel)
    return rng, n, build(n, edges), reference(n, edges)


@pytest.mark.parametrize("seed", SEEDS)
def test_hop_counts_and_paths(seed):
    rng, n, g, G = graph_pair(seed)
    U = undirected(G)
    pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(30)]
    expected = [
        nx.shortest_path_length(U, s, t) if nx.has_path(U, s, t) else None for s, t in pairs
    ]
    assert g.shortest_path_lengths_batch("N", pairs) == expected
    for (s, t), hops in zip(pairs, expected):
        assert g.shortest_path_length("N", s, "N", t) == hops
        assert g.are_connected("N", s, "N", t) is (hops is not None)
        path = g.shortest_path_indices("N", s, "N", t)
        if hops is None:
            assert path is None
            continue
        assert len(path) == hops + 1 and path[0] == s and path[-1] == t
        assert all(U.has_edge(a, b) for a, b in zip(path, path[1:]))


@pytest.mark.parametrize("seed", SEEDS)
def test_all_paths_match_simple_edge_paths(seed):
    rng, n, g, G = graph_pair(seed, max_n=9)
    U = undirected(G)
    for _ in range(5):
        s, t = rng.randrange(n), rng.randrange(n)
        if s == t:
            continue
        hops = rng.randint(0, 4)
        got = Counter(tuple(node_of(d) for d in p["path"]) for p in g.all_paths("N", s, "N", t, hops))
        want = Counter()
        if hops > 0:
            for edge_path in nx.all_simple_edge_paths(U, s, t, cutoff=hops):
                want[(s,) + tuple(e[1] for e in edge_path)] += 1
        assert got == want


@pytest.mark.parametrize("seed", SEEDS)
def test_components_as_sets(seed):
    _, _, g, G = graph_pair(seed)
    weak = [[node_of(d) for d in c] for c in g.connected_components()]
    assert [len(c) for c in weak] == sorted((len(c) for c in weak), reverse=True)
    assert all(c == sorted(c) for c in weak)
    assert sorted(map(frozenset, weak), key=min) == sorted(
        map(frozenset, nx.weakly_connected_components(G)), key=min
    )
    strong = [[node_of(d) for d in c] for c in g.connected_components(weak=False)]
    assert sorted(map(frozenset, strong), key=min) == sorted(
        map(frozenset, nx.strongly_connected_components(G)), key=min
    )


@pytest.mark.parametrize("seed", SEEDS)
def test_degrees_closeness_pagerank(seed):
    _, n, g, G = graph_pair(seed)
    degrees = {node_of(d): d["score"] for d in g.degree_centrality(normalized=False)}
    assert degrees == {v: float(k) for v, k in G.degree()}
    assert g.type_filter("N").get_degrees() == {f"n{v}": k for v, k in G.degree()}

    D = nx.DiGraph(G)
    for normalized in (True, False):
        got = {node_of(d): d["score"] for d in g.closeness_centrality(normalized=normalized)}
        want = nx.closeness_centrality(D, wf_improved=normalized)
        assert got == pytest.approx(want, abs=1e-12)

    got = {node_of(d): d["score"] for d in g.pagerank()}
    want = pagerank_reference(G, alpha=0.85, tol=1e-12, max_iter=1000)
    assert got == pytest.approx(want, abs=1e-4)
    assert sum(got.values()) == pytest.approx(1.0)


@pytest.mark.parametrize("seed", SEEDS)
def test_betweenness_without_parallel_connections(seed):
    _, n, g, G = graph_pair(seed, parallel=False)
    D = nx.DiGraph(G)
    for normalized in (True, False):
        got = {node_of(d): d["score"] for d in g.betweenness_centrality(normalized=normalized)}
        want = nx.betweenness_centrality(D, normalized=normalized and n > 2)
        if n < 3:
            want = dict.fromkeys(want, 0.0)
        assert got == pytest.approx(want, abs=1e-9)


@pytest.mark.parametrize("seed", SEEDS)
def test_scores_come_sorted(seed):
    _, _, g, _ = graph_pair(seed)
    for result in (g.degree_centrality(), g.closeness_centrality(), g.pagerank()):
        values = [d["score"] for d in result]
        assert values == sorted(values, reverse=True)
        # Ties keep ascending node index.
        for a, b in zip(result, result[1:]):
            if a["score"] == b["score"]:
                assert a["id"] < b["id"]


@pytest.mark.parametrize("seed", SEEDS)
def test_partitions_cover_every_node(seed):
    _, n, g, G = graph_pair(seed)
    weak = {frozenset(c) for c in nx.weakly_connected_components(G)}
    for result in (g.louvain_communities(), g.label_propagation()):
        members = [node_of(d) for nodes in result["communities"].values() for d in nodes]
        assert sorted(members) == list(range(n))
        assert result["num_communities"] == len(result["communities"])
        # A community never spans two weak components.
        for nodes in result["communities"].values():
            ids = {node_of(d) for d in nodes}
            assert any(ids <= c for c in weak)
        # The lowest node is always in community 0.
        assert node_of(result["communities"][0][0]) == 0


def plain_hops(adjacency, s, t):
    """Breadth-first hop count over an undirected adjacency, or None."""
    if s == t:
        return 0
    seen, level, hops = {s}, [s], 0
    while level:
        hops += 1
        nxt = []
        for v in level:
            for w in adjacency.get(v, ()):
                if w == t:
                    return hops
                if w not in seen:
                    seen.add(w)
                    nxt.append(w)
        level = nxt
    return None


@pytest.mark.parametrize("seed", range(12))
def test_path_answers_after_removals_and_slot_reuse(seed):
    # Removed nodes leave vacant slots that later nodes reuse, so node indices, type-list
    # order and ids part ways; repeated calls on one store reuse the searches' marks. Every
    # path call agrees with a plain breadth-first search over the remaining connections.
    rng = random.Random(seed)
    n = rng.randint(5, 80)
    edges = [(rng.randrange(n), rng.randrange(n)) for _ in range(rng.randint(0, 2 * n))]
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": list(range(n))}), "N", "id")
    g.add_connections(pd.DataFrame(edges or [(0, 0)], columns=["s", "t"]), "E", "N", "s", "N", "t")
    edges = edges or [(0, 0)]
    gone = set(rng.sample(range(n), n // 4))
    g.cypher(f"MATCH (n:N) WHERE n.id IN {sorted(gone)} DETACH DELETE n")
    added = list(range(n, n + len(gone) // 2))
    if added:
        g.add_nodes(pd.DataFrame({"id": added}), "N", "id")
    live = sorted(set(range(n)) - gone) + added
    more = [(rng.choice(live), rng.choice(live)) for _ in range(len(added) * 2)]
    if more:
        g.add_connections(pd.DataFrame(more, columns=["s", "t"]), "F", "N", "s", "N", "t")
    adjacency = {}
    for s, t in [e for e in edges if not gone & set(e)] + more:
        if s != t:
            adjacency.setdefault(s, []).append(t)
            adjacency.setdefault(t, []).append(s)
    pairs = [(rng.choice(live), rng.choice(live)) for _ in range(60)]
    expected = [plain_hops(adjacency, s, t) for s, t in pairs]
    assert g.shortest_path_lengths_batch("N", pairs) == expected
    for (s, t), hops in zip(pairs, expected):
        assert g.shortest_path_length("N", s, "N", t) == hops
        assert g.are_connected("N", s, "N", t) is (hops is not None)
        ids = g.shortest_path_ids("N", s, "N", t)
        assert (None if ids is None else len(ids) - 1) == hops
        if ids is not None:
            assert ids[0] == s and ids[-1] == t
            assert all(b in adjacency.get(a, ()) for a, b in zip(ids, ids[1:])) or s == t
        found = g.all_paths("N", s, "N", t, 2)
        assert bool(found) == (hops is not None and hops <= 2)
    if gone:
        with pytest.raises(ValueError, match=r"^Source node with id Int64\(\d+\) not found"):
            g.shortest_path_length("N", min(gone), "N", live[0])
