"""A Boolean property held by many nodes of a type: every reader gives the answers it gives
when the same property also holds values of other kinds."""

import pandas as pd
import pytest

import mavel_graph

N = 200
# Per id: True, False, or None where the node lacks the flag.
FLAGS = {i: None if i % 7 == 0 else i % 3 == 0 for i in range(N)}


def ids_where(test):
    return [i for i, flag in FLAGS.items() if test(flag)]


def nodes():
    frame = pd.DataFrame({"id": range(N), "name": [f"n{i}" for i in range(N)],
                          "size": [i % 5 for i in range(N)]})
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(frame, "N", "id", "name")
    return g


def write(g, ids, properties):
    return g.type_filter("N").filter({"id": {"in": ids}}).update(properties)["graph"]


def by_update(mixed=False):
    """Flags written by update, True first; `mixed` writes an Int64 to one node and its
    flag back again, which leaves the same values in a property that has held two kinds."""
    g = nodes()
    for value in (True, False):
        g = write(g, ids_where(lambda f, v=value: f is v), {"flag": value})
    if mixed:
        g = write(g, [3], {"flag": 1})
        g = write(g, [3], {"flag": FLAGS[3]})
    return g


def by_load(mixed=False):
    """Flags given with the nodes; absent ones are left out of the frame."""
    g = mavel_graph.KnowledgeGraph()
    for with_flag in (True, False):
        ids = ids_where(lambda f, w=with_flag: (f is not None) == w)
        frame = pd.DataFrame({"id": ids, "name": [f"n{i}" for i in ids],
                              "size": [i % 5 for i in ids]})
        if with_flag:
            frame["flag"] = [FLAGS[i] for i in ids]
        g.add_nodes(frame, "N", "id", "name")
    if mixed:
        g = write(g, [3], {"flag": 1})
        g = write(g, [3], {"flag": FLAGS[3]})
    return g


def ids(sel):
    return [n["id"] for n in sel.get_nodes()]


READS = {
    "true": lambda g: ids(g.type_filter("N").filter({"flag": True})),
    "false": lambda g: ids(g.type_filter("N").filter({"flag": False})),
    "==": lambda g: ids(g.type_filter("N").filter({"flag": {"==": False}})),
    "!=": lambda g: ids(g.type_filter("N").filter({"flag": {"!=": True}})),
    "in": lambda g: ids(g.type_filter("N").filter({"flag": {"in": [False, 7]}})),
    "one": lambda g: ids(g.type_filter("N").filter({"flag": 1})),
    "is_null": lambda g: ids(g.type_filter("N").filter({"flag": {"is_null": True}})),
    "not_null": lambda g: ids(g.type_filter("N").filter({"flag": {"is_not_null": True}})),
    "and": lambda g: ids(g.type_filter("N").filter({"flag": True, "size": {">": 2}})),
    "sort": lambda g: ids(g.type_filter("N").sort("flag")),
    "sort down": lambda g: ids(g.type_filter("N").sort("flag", ascending=False)),
    "sort two": lambda g: ids(g.type_filter("N").sort([("flag", False), ("size", True)])),
    "sort limit": lambda g: ids(g.type_filter("N").sort("flag").max_nodes(20)),
    "nodes": lambda g: g.type_filter("N").get_nodes(),
    "properties": lambda g: g.type_filter("N").get_properties(["flag", "size"]),
    "to_df": lambda g: g.type_filter("N").to_df().to_dict("list"),
    "statistics": lambda g: g.type_filter("N").statistics("flag", None),
}


@pytest.mark.parametrize("build", [by_update, by_load], ids=["update", "load"])
@pytest.mark.parametrize("read", READS.values(), ids=READS.keys())
def test_reads_agree_with_a_property_of_two_kinds(build, read):
    assert read(build()) == read(build(mixed=True))


@pytest.mark.parametrize("build", [by_update, by_load], ids=["update", "load"])
def test_values_filters_and_order(build):
    g = build()
    flags = {n["id"]: n.get("flag") for n in g.type_filter("N").get_nodes()}
    assert flags == FLAGS
    assert all(type(f) is bool for f in flags.values() if f is not None)
    assert READS["true"](g) == ids_where(lambda f: f is True)
    assert READS["false"](g) == ids_where(lambda f: f is False)
    assert READS["is_null"](g) == ids_where(lambda f: f is None)
    # Keys keep the order they were first written in.
    first = g.type_filter("N").filter({"id": 3}).get_nodes()[0]
    assert list(first)[-2:] == ["size", "flag"]


# Writes that turn some flags into other kinds, next to the flags left alone.
CHANGES = [
    ({"flag": None}, [0, 1, 2, 3]),  # Null on absent and present flags
    ({"flag": "yes"}, [5, 6]),
    ({"flag": 2.5}, [199]),
    ({"flag": False}, [7, 8, 9]),  # stays Boolean
]


@pytest.mark.parametrize("properties, changed", CHANGES)
def test_update_to_other_kinds_keeps_every_other_flag(properties, changed):
    g = write(by_update(), changed, properties)
    got = {n["id"]: n.get("flag", "absent") for n in g.type_filter("N").get_nodes()}
    expected = {i: "absent" if f is None else f for i, f in FLAGS.items()}
    expected.update(dict.fromkeys(changed, properties["flag"]))
    assert got == expected
    assert READS["true"](g) == [i for i in ids_where(lambda f: f is True) if i not in changed]


def test_copies_keep_their_own_flags():
    g = by_update()
    before = g.type_filter("N").get_nodes()
    # Each write goes to a copy of the store the original shares.
    flipped = write(g, [1, 3], {"flag": False})
    texts = write(g, [4], {"flag": "x"})
    nulls = write(g, [6, 9], {"size": None})
    assert g.type_filter("N").get_nodes() == before
    assert READS["false"](flipped) == sorted(ids_where(lambda f: f is False) + [3])
    assert texts.type_filter("N").filter({"id": 4}).get_nodes()[0]["flag"] == "x"
    assert READS["true"](texts) == [i for i in ids_where(lambda f: f is True) if i != 4]
    assert READS["true"](nulls) == ids_where(lambda f: f is True)


def test_save_and_load_keep_flags_and_bytes(tmp_path):
    g = by_update()
    g.save(str(tmp_path / "flags.mg"))
    again = mavel_graph.load(str(tmp_path / "flags.mg"))
    assert again.type_filter("N").get_nodes() == g.type_filter("N").get_nodes()
    again.save(str(tmp_path / "again.mg"))
    assert (tmp_path / "again.mg").read_bytes() == (tmp_path / "flags.mg").read_bytes()
    # The loaded flags take further writes as the saved ones do.
    for graph in (g, again):
        graph = write(graph, [14], {"flag": True})
        assert READS["true"](graph) == sorted(ids_where(lambda f: f is True) + [14])
