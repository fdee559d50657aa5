"""graph_info, vacuum, reindex, node_types and node_type_counts."""

import textwrap

import pandas as pd
import pytest

import mavel_graph
import graph_records as gr
from child_python import run_python
from graph_records import edge, i64, node, text

FRESH_SELECTION = "Selection State:\n\nLevel 0:\n    Selections:\n"


def info(**figures):
    """graph_info of a store built here: zeros unless given, then the version stamp."""
    out = {"node_count": 0, "node_capacity": 0, "node_tombstones": 0, "edge_count": 0,
           "fragmentation_ratio": 0.0, "type_count": 0, "property_index_count": 0,
           "composite_index_count": 0, "format_version": 1, "library_version": "0.4.21"}
    out.update(figures)
    return out


def ten_with_holes():
    """Ten node slots, slots 2 and 5 vacant, connections 0->9 and 9->3."""
    live = [k for k in range(10) if k not in (2, 5)]
    return gr.stream(nodes=[node(i64(k), text(f"n{k}")) for k in live], holes=[2, 5],
                     edges=[edge(0, 9, "K", {"w": i64(1)}), edge(9, 3, "K")],
                     property_keys=[("P", "x")], node_meta={"P": {}})


def loaded(tmp_path, data, name="g.mg"):
    return gr.load_stream(mavel_graph, tmp_path / name, data)


def with_people():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3], "age": [30, 30, 41]}), "Person", "id")
    g.add_nodes(pd.DataFrame({"id": [1]}), "City", "id")
    g.add_connections(pd.DataFrame({"s": [1, 2], "t": [1, 1]}), "LIVES_IN", "Person", "s",
                      "City", "t")
    g.create_index("Person", "age")
    g.create_composite_index("Person", ["age"])
    return g


@pytest.mark.parametrize("build, expected", [
    (lambda tmp: mavel_graph.KnowledgeGraph(), info()),
    (lambda tmp: with_people(),
     info(node_count=4, node_capacity=4, edge_count=2, type_count=2, property_index_count=1,
          composite_index_count=1)),
    (lambda tmp: loaded(tmp, ten_with_holes()),
     info(node_count=8, node_capacity=10, node_tombstones=2, edge_count=2,
          fragmentation_ratio=0.2, type_count=1, property_index_count=1)),
    # A vacant slot after the last live node is no tombstone.
    (lambda tmp: loaded(tmp, gr.stream(nodes=[node(i64(0)), node(i64(1))], holes=[2])),
     info(node_count=2, node_capacity=2, type_count=1)),
    (lambda tmp: loaded(tmp, gr.stream(version=0, library="0.1.0")),
     info(format_version=0, library_version="0.1.0")),
], ids=["fresh", "loaded by add calls", "holes", "trailing vacancy", "old stamp"])
def test_graph_info(tmp_path, build, expected):
    result = build(tmp_path)
    assert result.graph_info() == expected
    assert list(result.graph_info()) == list(expected)


def test_vacuum_renumbers_and_resets_the_selection(tmp_path):
    g = loaded(tmp_path, ten_with_holes())
    chosen = g.type_filter("P")
    before = (chosen.get_selection(), chosen.indices())
    assert chosen.vacuum() == {"nodes_remapped": 8, "tombstones_removed": 2}
    assert chosen.get_selection() == FRESH_SELECTION
    assert chosen.graph_info() == info(node_count=8, node_capacity=8, edge_count=2,
                                       type_count=1, property_index_count=1)
    assert chosen.type_filter("P").indices() == list(range(8))
    fields = gr.read_stream(gr.saved_stream(chosen, tmp_path / "after.mg"))
    assert [n[0] for n in fields["nodes"]] == [i64(k) for k in (0, 1, 3, 4, 6, 7, 8, 9)]
    assert fields["edges"] == [(0, 7, "K", [("w", i64(1))]), (7, 2, "K", [])]
    # The object that shared the store before keeps the old numbering and selection.
    assert g.graph_info()["node_capacity"] == 10
    assert chosen.vacuum() == {"nodes_remapped": 0, "tombstones_removed": 0}
    assert before[1] == [0, 1, 3, 4, 6, 7, 8, 9]


@pytest.mark.parametrize("data", [
    gr.stream(),
    gr.stream(nodes=[node(i64(0)), node(i64(1))], holes=[2]),
    gr.stream(nodes=[node(i64(0))], edges=[None, edge(0, 0)]),  # vacant connection slots only
], ids=["empty", "trailing vacancy", "connection holes"])
def test_vacuum_without_tombstones_changes_nothing(tmp_path, data):
    g = loaded(tmp_path, data)
    chosen = g.type_filter("P")
    selection = chosen.get_selection()
    assert chosen.vacuum() == {"nodes_remapped": 0, "tombstones_removed": 0}
    assert chosen.get_selection() == selection
    assert (gr.saved_stream(chosen, tmp_path / "same.mg")
            == gr.saved_stream(g, tmp_path / "before.mg"))


def test_reindex_keeps_answers_and_selection(tmp_path):
    g = loaded(tmp_path, ten_with_holes())
    chosen = g.filter({"title": "n3"})
    stats = chosen.index_stats("P", "x")
    selection = chosen.get_selection()
    assert chosen.reindex() is None
    assert chosen.index_stats("P", "x") == stats
    assert chosen.get_selection() == selection
    assert chosen.get_node_by_id("P", 9)["title"] == "n9"
    assert chosen.node_type_counts() == {"P": 8}


@pytest.mark.parametrize("data, types, counts", [
    (gr.stream(), [], {}),
    (gr.stream(nodes=[node(i64(1), node_type="A"), node(i64(2), node_type="B"),
                      node(i64(3), node_type="A")],
               node_meta={"A": {}, "C": {"x": "Int64"}}),
     ["A", "B", "C"], {"A": 2, "B": 1}),
    # A vacant first slot and a type known only from metadata.
    (gr.stream(nodes=[node(i64(1), node_type="A")], holes=[0], node_meta={"Z": {}}),
     ["A", "Z"], {"A": 1}),
], ids=["empty", "metadata-only type", "with holes"])
def test_node_types_and_counts(tmp_path, data, types, counts):
    g = loaded(tmp_path, data)
    assert sorted(g.node_types) == types
    assert g.node_type_counts() == counts


def test_upkeep_calls_take_no_arguments(empty_graph):
    for name in ("vacuum", "reindex", "graph_info", "node_type_counts"):
        with pytest.raises(TypeError):
            getattr(empty_graph, name)(1)


# The graph of the failed-vacuum report: three nodes removed below live ones, connections
# with properties, a single and a composite index. `state` is everything a reader can see.
UPKEEP_UNDER_FAILURES = textwrap.dedent("""
    import os, tempfile
    import pandas as pd, mavel_graph as m
    d = tempfile.mkdtemp()

    def build():
        g = m.KnowledgeGraph()
        g.add_nodes(pd.DataFrame({'id': range(8), 'name': [f'node {i}' for i in range(8)],
                                  'age': [20, 21, 22, 21, 20, 21, 22, 21],
                                  'tag': ['a long enough text value'] * 8}), 'P', 'id', 'name')
        g.add_connections(pd.DataFrame({'s': [0, 1, 2, 5, 4], 't': [1, 2, 3, 7, 6],
                                        'w': [0.5, 1.5, 2.5, 3.5, 4.5]}),
                          'E', 'P', 's', 'P', 't', columns=['w'])
        g.create_index('P', 'age')
        g.create_composite_index('P', ['age', 'tag'])
        g.cypher('MATCH (n:P) WHERE n.id < 3 DETACH DELETE n')
        return g.type_filter('P').filter({'age': 21})

    def state(g):
        people = g.type_filter('P')
        path = os.path.join(d, 'g.mg')
        g.save(path)
        back = m.load(path).type_filter('P')
        return (sorted(map(str, g.get_nodes())),
                [sorted(n['id'] for n in people.filter({'age': a}).get_nodes())
                 for a in (20, 21, 22)],
                sorted(n['id'] for n in people.filter({'age': 21, 'tag': 'a long enough text value'})
                       .get_nodes()),
                sorted(map(str, people.get_nodes())),
                g.cypher('MATCH (a:P)-[r:E]->(b:P) RETURN a.id, b.id, r.w ORDER BY a.id'),
                g.cypher('MATCH (n:P) WHERE n.age = 21 RETURN n.id ORDER BY n.id'),
                sorted(map(str, back.get_nodes())),
                sorted(n['id'] for n in back.filter({'age': 21}).get_nodes()))

    def sweep(call):
        n = errors = 0
        while True:
            g = build()
            before = state(g)
            m._fail_allocations(n)
            try:
                call(g)
            except MemoryError:
                errors += 1
                assert state(g) == before, n
            if not m._fail_allocations(-1):
                return errors
            n += 1
""")


@pytest.mark.parametrize("call", ["vacuum", "reindex", "rebuild_indexes"])
def test_a_failed_rebuild_leaves_the_graph_exactly_as_before(call):
    # A vacuum that ran out of memory half way used to lose a node's id for good, or leave
    # the index answering [] where the scan found [3, 5, 7].
    out = run_python(UPKEEP_UNDER_FAILURES + f"\nprint(sweep(lambda g: g.{call}()))\n")
    assert int(out) > 0


def test_a_vacuum_after_failed_ones_gives_what_a_vacuum_gives_at_once():
    out = run_python(UPKEEP_UNDER_FAILURES + textwrap.dedent("""
        clean = build()
        clean.vacuum()
        g = build()
        for n in range(8, 20):
            m._fail_allocations(n)
            try:
                g.vacuum()
            except MemoryError:
                pass
            m._fail_allocations(-1)
        g.vacuum()
        print(g.graph_info()['node_tombstones'], state(g) == state(clean))
    """))
    assert out.split() == ["0", "True"]
