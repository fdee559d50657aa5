"""Graph algorithms: path calls, components, communities, centralities, degrees."""

import math
import textwrap

import pandas as pd
import pytest

import mavel_graph
from child_python import NESTED_CALL_PRELUDE, run_python


def build(n, edges, titles=None, node_type="N", conn_type="E"):
    """Nodes with ids 0..n-1 (titles "n0".. unless given), then the edges in order.

    An edge is (source, target) or (source, target, connection type). One load
    merges repeated pairs of one type, so parallel connections need a type each.
    """
    g = mavel_graph.KnowledgeGraph()
    if n:
        g.add_nodes(
            pd.DataFrame({"id": list(range(n)), "name": titles or [f"n{i}" for i in range(n)]}),
            node_type,
            "id",
            "name",
        )
    run, seen, run_type = [], set(), None
    for e in edges:
        t = e[2] if len(e) > 2 else conn_type
        if run and (t != run_type or (e[0], e[1]) in seen):
            add_edges(g, run, run_type, node_type)
            run, seen = [], set()
        run_type = t
        run.append((e[0], e[1]))
        seen.add((e[0], e[1]))
    if run:
        add_edges(g, run, run_type, node_type)
    return g


def add_edges(g, edges, conn_type, node_type="N"):
    g.add_connections(
        pd.DataFrame({"s": [e[0] for e in edges], "t": [e[1] for e in edges]}),
        conn_type,
        node_type,
        "s",
        node_type,
        "t",
    )


def titles(path_dict):
    return [n["title"] for n in path_dict["path"]]


# ---------------------------------------------------------------------------
# Path calls


def test_shortest_path_prefers_newest_connection():
    # s=0, x=1, y=2, t=3; s->x, then s->y, then x->t, y->t.
    g = build(4, [(0, 1), (0, 2), (1, 3), (2, 3)])
    p = g.shortest_path("N", 0, "N", 3)
    assert titles(p) == ["n0", "n2", "n3"]
    assert p["length"] == 2
    assert list(p) == ["path", "connections", "length"]
    assert list(p["path"][0]) == ["type", "title", "id"]
    assert g.shortest_path_indices("N", 0, "N", 3) == [0, 2, 3]
    assert g.shortest_path_ids("N", 0, "N", 3) == [0, 2, 3]


def test_shortest_path_walks_edges_backwards_and_names_their_types():
    g = build(3, [])
    add_edges(g, [(0, 1)], "AB")
    add_edges(g, [(1, 2)], "BC")
    p = g.shortest_path("N", 2, "N", 0)
    assert titles(p) == ["n2", "n1", "n0"]
    assert p["connections"] == ["BC", "AB"]
    assert g.shortest_path_length("N", 2, "N", 0) == 2


def test_same_node_as_source_and_target():
    g = build(2, [(0, 1)])
    assert g.shortest_path("N", 0, "N", 0) == {
        "path": [{"type": "N", "title": "n0", "id": 0}],
        "connections": [],
        "length": 0,
    }
    assert g.shortest_path_length("N", 1, "N", 1) == 0
    assert g.shortest_path_ids("N", 1, "N", 1) == [1]
    assert g.shortest_path_indices("N", 1, "N", 1) == [1]
    assert g.are_connected("N", 0, "N", 0) is True
    for hops in (0, 1, None):
        paths = g.all_paths("N", 0, "N", 0, hops)
        assert [p["length"] for p in paths] == [0]
    assert g.shortest_path_lengths_batch("N", [(0, 0)]) == [0]


def test_unreachable_pair():
    g = build(3, [(0, 1)])
    add_edges(g, [(2, 2)], "LOOP")  # a self-loop reaches nothing else
    assert g.shortest_path("N", 0, "N", 2) is None
    assert g.shortest_path_length("N", 0, "N", 2) is None
    assert g.shortest_path_ids("N", 2, "N", 0) is None
    assert g.shortest_path_indices("N", 2, "N", 0) is None
    assert g.all_paths("N", 0, "N", 2, 10) == []
    assert g.are_connected("N", 0, "N", 2) is False
    assert g.shortest_path_lengths_batch("N", [(0, 2), (0, 1)]) == [None, 1]


# Every path call with its ends given as (source id, target id); the batch takes one pair.
PATH_CALLS = {
    "shortest_path": lambda g, s, t: g.shortest_path("N", s, "N", t),
    "shortest_path_length": lambda g, s, t: g.shortest_path_length("N", s, "N", t),
    "shortest_path_ids": lambda g, s, t: g.shortest_path_ids("N", s, "N", t),
    "shortest_path_indices": lambda g, s, t: g.shortest_path_indices("N", s, "N", t),
    "shortest_path_lengths_batch": lambda g, s, t: g.shortest_path_lengths_batch("N", [(s, t)]),
    "all_paths": lambda g, s, t: g.all_paths("N", s, "N", t, 3),
    "are_connected": lambda g, s, t: g.are_connected("N", s, "N", t),
}


def graph_states(tmp_path):
    """One small graph (0-1-2, 3 alone) in every state its id indexes can be in."""
    built = build(4, [(0, 1), (1, 2)])
    built.save(str(tmp_path / "g.mg"))
    loaded = mavel_graph.load(str(tmp_path / "g.mg"))
    view = mavel_graph.load(str(tmp_path / "g.mg")).type_filter("N")
    indexed = mavel_graph.load(str(tmp_path / "g.mg"))
    indexed.build_id_indices(["N"])
    reindexed = build(4, [(0, 1), (1, 2)])
    reindexed.build_id_indices(["N"])
    reindexed.reindex()
    return {"built": built, "loaded": loaded, "view of a loaded store": view,
            "indexed": indexed, "reindexed": reindexed}


@pytest.mark.parametrize("call", sorted(PATH_CALLS))
def test_one_id_rule_for_every_path_call_with_or_without_an_index(call, tmp_path):
    # The ids are found exactly (an int finds the stored UniqueId); a float never finds an
    # integer id, whether or not the type has an id index, and the message shows it.
    run = PATH_CALLS[call]
    source, target = ("Node", "Node") if call.endswith("batch") else ("Source node", "Target node")
    for state, g in graph_states(tmp_path).items():
        for _ in range(2):  # before and after the call's own id index build
            assert run(g, 0, 2) not in (None, [], False, [None]), state
            with pytest.raises(ValueError, match=rf"^{source} with id Float64\(0\.0\) not found in type 'N'$"):
                run(g, 0.0, 2)
            with pytest.raises(ValueError, match=rf"^{target} with id Float64\(2\.0\) not found in type 'N'$"):
                run(g, 0, 2.0)
            with pytest.raises(ValueError, match=r'String\("1"\)'):
                run(g, 0, "1")


def test_a_float_id_is_refused_on_a_new_and_on_a_loaded_graph(tmp_path):
    # The float 5.0 was found on a loaded graph (through its id index) and refused on the
    # graph it was saved from.
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": list(range(10))}), "N", "id")
    g.add_connections(pd.DataFrame({"s": [5], "t": [6]}), "E", "N", "s", "N", "t")
    g.save(str(tmp_path / "g.mg"))
    h = mavel_graph.load(str(tmp_path / "g.mg"))
    for graph in (g, h, g, h):
        with pytest.raises(ValueError, match=r"^Source node with id Float64\(5\.0\) not found"):
            graph.shortest_path_length("N", 5.0, "N", 6)
        with pytest.raises(ValueError, match=r"^Node with id Float64\(5\.0\) not found"):
            graph.shortest_path_lengths_batch("N", [(5, 6), (5.0, 6)])
        assert graph.shortest_path_length("N", 5, "N", 6) == 1
        assert graph.shortest_path_ids("N", 6, "N", 5) == [6, 5]


def module_allocations(call):
    """How many allocations of the module's own heap `call` makes: it is run with the
    allocation after the next n failing, for n = 0, 1, ... until it runs through."""
    n = 0
    while True:
        mavel_graph._fail_allocations(n)
        try:
            call()
        except MemoryError:
            pass
        if not mavel_graph._fail_allocations(-1):
            return n
        n += 1


def test_objects_sharing_a_loaded_store_share_its_id_index(tmp_path):
    # The first path call or id lookup builds the type's id index into the store every
    # object sharing it reads; a new object made from the store later finds it there
    # instead of copying the store to build its own.
    build(200, [(i, i + 1) for i in range(199)]).save(str(tmp_path / "g.mg"))
    for first, later in [
        (lambda g: g.are_connected("N", 0, "N", 1), lambda g: g.are_connected("N", 5, "N", 6)),
        (lambda g: g.get_node_by_id("N", 0), lambda g: g.get_node_by_id("N", 5)),
        (lambda g: g.shortest_path_lengths_batch("N", [(0, 1)]),
         lambda g: g.shortest_path_ids("N", 5, "N", 7)),
    ]:
        loaded = mavel_graph.load(str(tmp_path / "g.mg"))
        assert first(loaded.type_filter("N")) not in (None, False)
        view = loaded.type_filter("N")
        again = module_allocations(lambda: later(view))
        narrowing = module_allocations(lambda: loaded.type_filter("N"))
        fresh = [module_allocations(lambda: later(loaded.type_filter("N"))) for _ in range(3)]
        assert fresh == [narrowing + again] * 3
        # What the objects see is still copy-on-write: a write on one leaves the others.
        view.add_nodes(pd.DataFrame({"id": [500]}), "N", "id")
        assert view.get_node_by_id("N", 500) is not None
        assert loaded.get_node_by_id("N", 500) is None
        with pytest.raises(ValueError, match=r"^Target node with id Int64\(500\) not found"):
            loaded.are_connected("N", 0, "N", 500)


def test_path_calls_on_a_loaded_store_and_one_shared_with_another_object(tmp_path):
    # A loaded store has no id indexes: the first path call builds one into the store the
    # two objects share; the answers and the id rule stay the same.
    build(4, [(0, 1), (1, 2)]).save(str(tmp_path / "g.mg"))
    loaded = mavel_graph.load(str(tmp_path / "g.mg"))
    view = loaded.type_filter("N")
    for g in (view, loaded, view):
        assert g.are_connected("N", 0, "N", 2) is True
        assert g.are_connected("N", 0, "N", 3) is False
        assert [n["id"] for n in g.shortest_path("N", 0, "N", 2)["path"]] == [0, 1, 2]
        assert len(g.all_paths("N", 0, "N", 2, 3)) == 1
        assert g.shortest_path_length("N", 0, "N", 2) == 2
        assert g.shortest_path_lengths_batch("N", [(0, 2), (2, 3)]) == [2, None]
        with pytest.raises(ValueError, match=r"^Source node with id Float64\(0\.0\) not found"):
            g.shortest_path("N", 0.0, "N", 1)
        with pytest.raises(ValueError, match=r"^Target node with id Int64\(9\) not found"):
            g.are_connected("N", 0, "N", 9)


def test_empty_node_type():
    g = build(2, [(0, 1)])
    for call in (g.shortest_path, g.are_connected):
        with pytest.raises(ValueError, match="^Node type cannot be empty$"):
            call("", 0, "N", 1)
        with pytest.raises(ValueError, match="^Node type cannot be empty$"):
            call("N", 0, "", 1)
    with pytest.raises(ValueError, match="^Node type cannot be empty$"):
        g.all_paths("", 0, "N", 1, 2)
    with pytest.raises(ValueError, match=r"^Source node with id Int64\(0\) not found in type ''$"):
        g.shortest_path_length("", 0, "N", 1)
    with pytest.raises(ValueError, match=r"^Target node with id Int64\(1\) not found in type 'M'$"):
        g.shortest_path_ids("N", 0, "M", 1)


def test_wrong_argument_types_raise_before_resolution():
    g = build(2, [(0, 1)])
    with pytest.raises(TypeError, match="max_hops"):
        g.all_paths("N", 99, "N", 1, -1.5)
    with pytest.raises(OverflowError):
        g.all_paths("N", 99, "N", 1, -1)
    with pytest.raises(TypeError):
        g.all_paths("N", 0, "N", 1)  # max_hops must be passed
    with pytest.raises(TypeError, match="source_type"):
        g.shortest_path(5, 99, "N", 1)
    with pytest.raises(TypeError, match="pairs"):
        g.shortest_path_lengths_batch("N", "01")
    with pytest.raises(TypeError, match="pairs"):
        g.shortest_path_lengths_batch("N", [(0, 1), [0, 1]])
    with pytest.raises(TypeError, match="pairs"):
        g.shortest_path_lengths_batch("N", [(0, 1, 2)])


def test_batch_resolves_every_id_before_searching():
    g = build(3, [(0, 1), (1, 2)])
    with pytest.raises(ValueError, match=r"^Node with id Int64\(77\) not found in type 'N'$"):
        g.shortest_path_lengths_batch("N", [(0, 1), (1, 2), (0, 77)])
    assert g.shortest_path_lengths_batch("N", []) == []
    assert g.shortest_path_lengths_batch("N", ((2, 0), (0, 2), (2, 0))) == [2, 2, 2]


def test_all_paths_hop_limit_and_repeats():
    g = build(4, [(0, 1), (1, 2), (2, 3)])
    assert g.all_paths("N", 0, "N", 3, 2) == []
    assert [titles(p) for p in g.all_paths("N", 0, "N", 3, 3)] == [["n0", "n1", "n2", "n3"]]
    assert g.all_paths("N", 0, "N", 1, 0) == []
    # Parallel connections and connections both ways repeat the node sequence.
    g2 = build(2, [(0, 1), (0, 1, "F"), (1, 0)])
    paths = g2.all_paths("N", 0, "N", 1, 1)
    assert [titles(p) for p in paths] == [["n0", "n1"]] * 3
    # Each step names the newest forward connection.
    assert all(p["length"] == 1 and p["connections"] == ["F"] for p in paths)


def test_all_paths_default_limit_is_five():
    g = build(8, [(i, i + 1) for i in range(7)])
    assert len(g.all_paths("N", 0, "N", 5, None)) == 1
    assert g.all_paths("N", 0, "N", 6, None) == []


def test_long_chain_does_not_exhaust_the_stack():
    n = 200_000
    g = build(n, [(i, i + 1) for i in range(n - 1)])
    paths = g.all_paths("N", 0, "N", n - 1, 10**9)
    assert len(paths) == 1 and paths[0]["length"] == n - 1
    assert g.shortest_path_length("N", 0, "N", n - 1) == n - 1
    assert len(g.shortest_path_indices("N", n - 1, "N", 0)) == n
    assert g.connected_components(weak=False, titles_only=True)[0] == [f"n{n - 1}"]


def test_non_string_titles_show_debug_text_in_paths():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "t": [5, 6]}), "N", "id", "t")
    add_edges(g, [(1, 2)], "E")
    p = g.shortest_path("N", 1, "N", 2)
    assert [n["title"] for n in p["path"]] == ["Int64(5)", "Int64(6)"]
    assert [c["title"] for c in g.connected_components()[0]] == ["", ""]


# ---------------------------------------------------------------------------
# Components


def test_components_golden():
    # a->b, b->a, b->c
    g = build(3, [(0, 1), (1, 0), (1, 2)], titles=["a", "b", "c"])
    assert g.connected_components(titles_only=True) == [["a", "b", "c"]]
    assert g.connected_components(weak=False, titles_only=True) == [["c"], ["a", "b"]]
    # a->b, b->c
    g = build(3, [(0, 1), (1, 2)], titles=["a", "b", "c"])
    assert g.connected_components(weak=False, titles_only=True) == [["c"], ["b"], ["a"]]
    comps = g.connected_components(weak=False)
    assert comps[0] == [{"type": "N", "title": "c", "id": 2}]


def test_components_without_edges_and_weak_order():
    g = build(3, [])
    assert g.connected_components(weak=False, titles_only=True) == [["n2"], ["n1"], ["n0"]]
    assert sorted(g.connected_components(titles_only=True)) == [["n0"], ["n1"], ["n2"]]
    g = build(6, [(4, 5), (0, 1), (1, 2), (3, 3)])
    weak = g.connected_components(titles_only=True)
    assert weak[0] == ["n0", "n1", "n2"]
    assert sorted(weak[1:]) == [["n3"], ["n4", "n5"]]
    assert weak[1] == ["n4", "n5"]


def test_components_argument_types():
    g = build(1, [])
    with pytest.raises(TypeError, match="weak"):
        g.connected_components(weak=1)
    with pytest.raises(TypeError, match="titles_only"):
        g.connected_components(titles_only="yes")


# ---------------------------------------------------------------------------
# Communities


EMPTY_COMMUNITIES = {"communities": {}, "modularity": 0.0, "num_communities": 0}


def community_titles(result):
    return {cid: [n["title"] for n in nodes] for cid, nodes in result["communities"].items()}


def test_communities_on_empty_graph():
    g = mavel_graph.KnowledgeGraph()
    assert g.louvain_communities() == EMPTY_COMMUNITIES
    assert g.label_propagation() == EMPTY_COMMUNITIES


def test_communities_without_edges():
    g = build(3, [])
    for result in (g.louvain_communities(), g.label_propagation()):
        assert result["num_communities"] == 3
        assert result["modularity"] == 0.0
        assert community_titles(result) == {0: ["n0"], 1: ["n1"], 2: ["n2"]}


def test_communities_one_edge():
    g = build(2, [(0, 1)])
    for result in (g.louvain_communities(), g.label_propagation()):
        assert list(result) == ["communities", "modularity", "num_communities"]
        assert community_titles(result) == {0: ["n0", "n1"]}
        assert result["modularity"] == 0.25
        assert result["num_communities"] == 1


def test_louvain_weights():
    g = build(4, [])
    g.add_connections(
        pd.DataFrame({"s": [0, 2], "t": [1, 3], "w": [0, 0]}),
        "E",
        "N",
        "s",
        "N",
        "t",
        columns=["w"],
    )
    # Every weight 0: the trivial partition.
    assert g.louvain_communities("w")["num_communities"] == 4
    assert g.louvain_communities("w")["modularity"] == 0.0
    # A property no connection has: unweighted.
    assert g.louvain_communities("nope") == g.louvain_communities()
    assert g.louvain_communities()["num_communities"] == 2


def test_louvain_weights_steer_the_partition():
    # Two pairs joined through node 4; the heavier joining connection decides
    # which pair 4 ends up with.
    def run(w40, w42):
        g = build(5, [])
        g.add_connections(
            pd.DataFrame({"s": [0, 2, 4, 4], "t": [1, 3, 0, 2], "w": [5, 5, w40, w42]}),
            "E",
            "N",
            "s",
            "N",
            "t",
            columns=["w"],
        )
        return community_titles(g.louvain_communities("w"))

    assert run(1.0, 2.0) == {0: ["n0", "n1"], 1: ["n2", "n3", "n4"]}
    assert run(2.0, 1.0) == {0: ["n0", "n1", "n4"], 1: ["n2", "n3"]}


def test_label_propagation_ties_and_limits():
    # Pairs {0, 1} and {2, 3}; node 4 sees one label of each pair, and the
    # label counted first (the older connection) wins.
    g = build(5, [(0, 1), (2, 3), (4, 2), (4, 0)])
    assert community_titles(g.label_propagation()) == {0: ["n0", "n1"], 1: ["n2", "n3", "n4"]}
    g = build(5, [(0, 1), (2, 3), (4, 0), (4, 2)])
    assert community_titles(g.label_propagation()) == {0: ["n0", "n1", "n4"], 1: ["n2", "n3"]}
    assert g.label_propagation(max_iterations=0)["num_communities"] == 5
    with pytest.raises(OverflowError):
        g.label_propagation(-1)
    with pytest.raises(TypeError, match="resolution"):
        g.louvain_communities(resolution="x")


# ---------------------------------------------------------------------------
# Centralities and degrees


CENTRALITIES = ["degree_centrality", "closeness_centrality", "betweenness_centrality", "pagerank"]


def scores(result):
    return {d["title"]: d["score"] for d in result}


@pytest.mark.parametrize("name", CENTRALITIES)
def test_centralities_on_empty_graph(name):
    g = mavel_graph.KnowledgeGraph()
    assert getattr(g, name)() == []
    assert getattr(g, name)(as_dict=True) == {}


def test_centralities_one_node_with_self_loop():
    g = build(1, [(0, 0)])
    assert g.degree_centrality() == [{"type": "N", "title": "n0", "id": 0, "score": 2.0}]
    assert scores(g.closeness_centrality()) == {"n0": 0.0}
    assert scores(g.betweenness_centrality()) == {"n0": 0.0}
    assert scores(g.pagerank()) == {"n0": pytest.approx(1.0)}
    assert g.get_degrees() == {}
    assert g.type_filter("N").get_degrees() == {"n0": 2}


def test_degree_centrality_self_loop_and_ties():
    g = build(3, [(0, 0)])
    assert g.degree_centrality() == [
        {"type": "N", "title": "n0", "id": 0, "score": 1.0},
        {"type": "N", "title": "n1", "id": 1, "score": 0.0},
        {"type": "N", "title": "n2", "id": 2, "score": 0.0},
    ]
    assert scores(g.degree_centrality(normalized=False)) == {"n0": 2.0, "n1": 0.0, "n2": 0.0}


def test_closeness_and_betweenness_on_a_chain():
    g = build(3, [(0, 1), (1, 2)], titles=["a", "b", "c"])
    assert g.closeness_centrality() == [
        {"type": "N", "title": "c", "id": 2, "score": pytest.approx(2 / 3)},
        {"type": "N", "title": "b", "id": 1, "score": 0.5},
        {"type": "N", "title": "a", "id": 0, "score": 0.0},
    ]
    assert scores(g.closeness_centrality(normalized=False)) == {"c": 2 / 3, "b": 1.0, "a": 0.0}
    assert [d["title"] for d in g.betweenness_centrality()] == ["b", "a", "c"]
    assert scores(g.betweenness_centrality()) == {"b": 0.5, "a": 0.0, "c": 0.0}
    assert scores(g.betweenness_centrality(normalized=False)) == {"b": 1.0, "a": 0.0, "c": 0.0}


def test_betweenness_samples():
    # a->b, a->c, b->d, c->d: b and c carry half of a's paths to d each.
    g = build(4, [(0, 1), (0, 2), (1, 3), (2, 3)], titles=["a", "b", "c", "d"])
    raw = scores(g.betweenness_centrality(normalized=False))
    assert raw == {"b": 0.5, "c": 0.5, "a": 0.0, "d": 0.0}
    assert g.betweenness_centrality(sample_size=4) == g.betweenness_centrality()
    assert g.betweenness_centrality(sample_size=99) == g.betweenness_centrality()
    # Two sources (a and b), scaled by 4 / 2.
    assert scores(g.betweenness_centrality(normalized=False, sample_size=2)) == raw | {
        "b": 1.0,
        "c": 1.0,
    }
    # No source at all gives zeros, not NaN.
    assert set(scores(g.betweenness_centrality(sample_size=0)).values()) == {0.0}


def test_pagerank_golden():
    g = build(2, [(0, 1)], titles=["a", "b"])
    s = scores(g.pagerank())
    assert s["a"] == pytest.approx(20 / 57, abs=1e-6)
    assert s["b"] == pytest.approx(37 / 57, abs=1e-6)
    assert [d["title"] for d in g.pagerank()] == ["b", "a"]
    assert scores(g.pagerank(max_iterations=0)) == {"a": 0.5, "b": 0.5}
    cycle = build(3, [(0, 1), (1, 2), (2, 0)])
    assert all(v == pytest.approx(1 / 3) for v in scores(cycle.pagerank()).values())
    with pytest.raises(TypeError, match="damping_factor"):
        g.pagerank(damping_factor="high")
    with pytest.raises(OverflowError):
        g.pagerank(top_k=-1)


def test_top_k_and_as_dict():
    g = build(4, [(0, 1), (0, 2), (0, 3)], titles=["hub", "x", "x", "y"])
    assert g.degree_centrality(top_k=0) == []
    assert g.degree_centrality(top_k=0, as_dict=True) == {}
    assert len(g.degree_centrality(top_k=99)) == 4
    assert [d["title"] for d in g.degree_centrality(top_k=2)] == ["hub", "x"]
    # Same titles share one key; the last one walked (lowest score) wins.
    g2 = build(3, [(0, 1), (0, 1, "F"), (1, 2)], titles=["t", "t", "u"])
    assert g2.degree_centrality(normalized=False, as_dict=True) == {"t": 2.0, "u": 1.0}
    assert list(g.degree_centrality(as_dict=True)) == ["hub", "x", "y"]


def test_integer_titles_collapse_to_empty_key():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "t": [5, 6]}), "N", "id", "t")
    assert [d["title"] for d in g.pagerank()] == ["", ""]
    assert list(g.pagerank(as_dict=True)) == [""]
    assert g.type_filter("N").get_degrees() == {"Int64(5)": 0, "Int64(6)": 0}


def test_get_degrees_reads_the_last_level():
    g = build(3, [(0, 1), (0, 1, "F"), (2, 2)])
    assert g.get_degrees() == {}
    assert g.type_filter("N").get_degrees() == {"n0": 2, "n1": 2, "n2": 2}
    assert g.type_filter("N").filter({"title": "n1"}).get_degrees() == {"n1": 2}
    assert g.type_filter("N").filter({"title": "none"}).get_degrees() == {}
    assert g.type_filter("Missing").get_degrees() == {}


@pytest.mark.parametrize("name", CENTRALITIES + ["get_degrees"])
def test_calls_leave_the_object_unchanged(name):
    g = build(3, [(0, 1)]).type_filter("N")
    before = (g.get_selection(), g.get_operation_index(), g.explain())
    getattr(g, name)()
    assert (g.get_selection(), g.get_operation_index(), g.explain()) == before


def test_scores_are_finite_on_isolated_nodes():
    g = build(5, [(0, 1)])
    for name in CENTRALITIES:
        assert all(math.isfinite(d["score"]) for d in getattr(g, name)())


def test_one_node_graph_forms():
    g = build(1, [])
    node = {"type": "N", "title": "n0", "id": 0}
    assert g.connected_components() == [[node]]
    assert g.connected_components(weak=False) == [[node]]
    for result in (g.louvain_communities(), g.label_propagation()):
        assert result == {"communities": {0: [node]}, "modularity": 0.0, "num_communities": 1}
    assert g.degree_centrality() == [dict(node, score=0.0)]
    assert g.closeness_centrality(as_dict=True) == {"n0": 0.0}
    assert g.betweenness_centrality(as_dict=True) == {"n0": 0.0}
    assert g.pagerank(as_dict=True) == {"n0": 1.0}
    assert g.shortest_path_lengths_batch("N", [(0, 0)]) == [0]
    assert g.all_paths("N", 0, "N", 0, 0)[0]["path"] == [node]


def test_empty_graph_path_calls_raise_not_found():
    g = mavel_graph.KnowledgeGraph()
    with pytest.raises(ValueError, match=r"^Source node with id Int64\(1\) not found in type 'N'$"):
        g.shortest_path("N", 1, "N", 2)
    with pytest.raises(ValueError, match=r"^Source node with id Int64\(1\) not found in type 'N'$"):
        g.shortest_path_length("N", 1, "N", 2)
    with pytest.raises(ValueError, match=r"^Node with id Int64\(1\) not found in type 'N'$"):
        g.shortest_path_lengths_batch("N", [(1, 2)])
    assert g.shortest_path_lengths_batch("N", []) == []
    assert g.connected_components() == []


def test_path_calls_from_a_signal_handler_during_a_search(tmp_path):
    # A signal handler runs Python code in the middle of a long search: its own path calls
    # get search marks of their own, and on a store another object shares they may not
    # build an id index into it (the outer call could be reading it); they answer anyway.
    # (The searching object itself is borrowed meanwhile, so the handler uses others.)
    out = run_python(NESTED_CALL_PRELUDE + textwrap.dedent(f"""
        outer.save({str(tmp_path / "g.mg")!r})
        loaded = m.load({str(tmp_path / "g.mg")!r})
        def answers():
            for h in (loaded.type_filter("T"), loaded):
                seen.append((h.shortest_path_length("T", 0, "T", 1),
                             h.are_connected("T", 0, "T", n),
                             h.shortest_path_ids("T", 2, "T", 3),
                             h.shortest_path_lengths_batch("T", [(5, 6), (n, 1)]),
                             len(h.all_paths("T", 7, "T", 8, 1)),
                             h.get_node_by_id("T", 4)["id"]))
        interrupt_after(6, answers)
        print(len(seen), len(set(map(repr, seen))), seen[0])
        print(outer.shortest_path_length("T", 0, "T", 1), loaded.shortest_path_ids("T", 9, "T", 1))
    """))
    assert out.splitlines() == [
        "interrupted",
        "6 1 (1, False, [2, 3], [1, None], 2, 4)",
        "1 [9, 1]",
    ]
