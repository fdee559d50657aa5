"""The ends of the path calls and get_node_by_id on types whose ids repeat: the same node
whether the type has an id index or not, whatever state the index is in, and from a call
nested in another (which may not build an index into a store other objects share)."""

from __future__ import annotations

import textwrap

import pandas as pd
import pytest

import mavel_graph
from child_python import NESTED_CALL_PRELUDE, run_python


def shared_id_graph() -> mavel_graph.KnowledgeGraph:
    """Ids 0..9 (titles a0..a9) with 5 and 6 held twice (b5, b6); then a2 and a7 removed and
    their slots reused by two holders of 40: c40 in slot 7, then d40 in slot 2, which is last
    in the type list but not the highest index. Every holder of 5 and of 40 is connected to
    every holder of 6."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": list(range(10)) + [5, 6],
                              "title": [f"a{i}" for i in range(10)] + ["b5", "b6"]}),
                "N", "id", "title")
    g.cypher("MATCH (n:N) WHERE n.title IN ['a2', 'a7'] DETACH DELETE n")
    g.add_nodes(pd.DataFrame({"id": [40, 40], "title": ["c40", "d40"]}), "N", "id", "title")
    g.cypher("MATCH (a:N), (b:N) WHERE a.id IN [5, 40] AND b.id = 6 CREATE (a)-[:E]->(b)")
    return g


def holders(g, node_id):
    return g.type_filter("N").filter({"id": node_id}).indices()


def states(tmp_path):
    """The graph with no id index, with one built, with one kept through the removal of the
    highest holders of 5 and 40, and loaded from a file (renumbered in type-list order)."""
    plain = shared_id_graph()
    built = shared_id_graph()
    built.build_id_indices(["N"])
    trimmed = shared_id_graph()
    trimmed.build_id_indices(["N"])
    trimmed.cypher("MATCH (n:N) WHERE n.title IN ['b5', 'c40'] DETACH DELETE n")
    shared_id_graph().save(str(tmp_path / "g.mg"))
    loaded = mavel_graph.load(str(tmp_path / "g.mg"))
    return {"plain": plain, "built": built, "trimmed": trimmed, "loaded": loaded,
            "view of a loaded store": mavel_graph.load(str(tmp_path / "g.mg")).type_filter("N")}


@pytest.mark.parametrize("source", [5, 40])
def test_path_ends_take_the_highest_index_among_holders_in_every_index_state(source, tmp_path):
    for state, g in states(tmp_path).items():
        for _ in range(2):  # before and after the calls' own index build
            s, t = max(holders(g, source)), max(holders(g, 6))
            assert g.shortest_path_indices("N", source, "N", 6) == [s, t], state
            assert g.shortest_path_ids("N", source, "N", 6) == [source, 6], state
            assert g.shortest_path_length("N", source, "N", 6) == 1, state
            assert g.shortest_path_lengths_batch("N", [(source, 6), (6, source)]) == [1, 1]
            assert g.are_connected("N", source, "N", 6) is True, state
            path = g.shortest_path("N", source, "N", 6)["path"]
            assert [n["id"] for n in path] == [source, 6], state
            assert len(g.all_paths("N", source, "N", 6, 1)) == 1, state
            with pytest.raises(ValueError, match=r"^Source node with id Float64\((5|40)\.0\)"):
                g.shortest_path_length("N", float(source), "N", 6)


def test_get_node_by_id_keeps_the_latest_holder_in_the_type_list(tmp_path):
    # A loaded store lists its nodes in slot order: c40 (slot 7) comes last there.
    expected = {"plain": ("b5", "d40"), "built": ("b5", "d40"), "trimmed": ("a5", "d40"),
                "loaded": ("b5", "c40"), "view of a loaded store": ("b5", "c40")}
    for state, g in states(tmp_path).items():
        for _ in range(2):
            assert (g.get_node_by_id("N", 5)["title"],
                    g.get_node_by_id("N", 40.0)["title"]) == expected[state], state
    # Where the reused slot is not the highest index, the path ends take the other holder.
    g = shared_id_graph()
    assert holders(g, 40) == [7, 2]
    assert g.shortest_path_indices("N", 40, "N", 6)[0] == 7


def test_lookups_and_path_ends_from_a_signal_handler_on_a_shared_store(tmp_path):
    # A signal handler runs in the middle of a long call and makes calls of its own on objects
    # sharing a store nothing has built an id index into yet: they may not build one into it
    # (the outer call could be reading the store), and they answer as top-level calls do.
    shared_id_graph().save(str(tmp_path / "g.mg"))
    out = run_python(NESTED_CALL_PRELUDE + textwrap.dedent(f"""
        loaded = m.load({str(tmp_path / "g.mg")!r})
        def answers(h):
            return (h.shortest_path_indices("N", 5, "N", 6),
                    h.get_node_by_id("N", 5)["title"],
                    [x["title"] for x in h.type_filter("N").filter({{"id": 5}}).get_nodes()],
                    h.cypher("MATCH (x:N) WHERE x.id = 6 RETURN x.title"),
                    len(h.match_pattern("(x:N {{id: 5}})-[:E]->(y)")),
                    [x["id"] for x in h.type_filter("N").filter({{"title": "b5"}}).get_nodes()])
        def both():
            seen.append(answers(loaded.type_filter("N")))
            seen.append(answers(loaded))
        interrupt_after(4, both)
        def allocations(call):
            k = 0
            while True:
                m._fail_allocations(k)
                try:
                    call()
                except MemoryError:
                    pass
                if not m._fail_allocations(-1):
                    return k
                k += 1
        # The first top-level call builds the index the nested ones could not; later ones find it.
        find = lambda: loaded.get_node_by_id("N", 5)
        first, second, third = allocations(find), allocations(find), allocations(find)
        print(first > second == third)
        top = answers(loaded.type_filter("N"))
        print(len(seen), all(a == top for a in seen), top == answers(loaded))
        print(top)
    """))
    lines = out.splitlines()
    assert lines[:3] == ["interrupted", "True", "4 True True"]
    g = mavel_graph.load(str(tmp_path / "g.mg"))
    expected = (g.shortest_path_indices("N", 5, "N", 6), g.get_node_by_id("N", 5)["title"],
                [x["title"] for x in g.type_filter("N").filter({"id": 5}).get_nodes()],
                g.cypher("MATCH (x:N) WHERE x.id = 6 RETURN x.title"),
                len(g.match_pattern("(x:N {id: 5})-[:E]->(y)")),
                [x["id"] for x in g.type_filter("N").filter({"title": "b5"}).get_nodes()])
    assert lines[3] == repr(expected)
