"""Hostile Python around a call: daemon threads at interpreter exit, callbacks that
empty the lists a conversion walks, exceptions that must end a call, and texts that
cannot be stored. Cases that could crash run in a child interpreter."""

import textwrap

import pandas as pd
import pytest

from child_python import run_python
from mavel_graph import KnowledgeGraph


class PerCellFrame(pd.DataFrame):
    """Read cell by cell by the intake (not an exact pandas.DataFrame)."""

    @property
    def _constructor(self):
        return type(self)


READERS = {"bulk": lambda df: df, "per_cell": PerCellFrame}


@pytest.fixture(params=sorted(READERS))
def reader(request):
    return READERS[request.param]


def objects(*cells):
    return pd.Series(list(cells), dtype=object)


# ---------------------------------------------------------------------------
# Daemon threads inside a call when the interpreter exits


DAEMON_WORK = {
    "to_df": "g.type_filter('P').max_nodes(100).to_df()",
    "add_nodes": "g.add_nodes(df, 'Q', 'id')",
    "save_load": "g.save(path); m.load(path)",
}


@pytest.mark.parametrize("work", sorted(DAEMON_WORK))
def test_exit_with_daemon_threads_inside_calls_does_not_crash(work, tmp_path):
    script = textwrap.dedent(f"""
        import threading, time, pandas as pd, mavel_graph as m
        path = {str(tmp_path / 'g.mg')!r}
        df = pd.DataFrame({{'id': range(2000), 'v': ['x'] * 2000}})
        g = m.KnowledgeGraph(); g.add_nodes(df, 'P', 'id')
        def work():
            while True:
                {DAEMON_WORK[work]}
        for _ in range(3):
            threading.Thread(target=work, daemon=True).start()
        time.sleep(0.3)
        print('done')
    """)
    for _ in range(2):
        assert run_python(script).strip() == "done"


def test_calls_still_work_after_exit_handlers_ran_by_hand():
    out = run_python(textwrap.dedent("""
        import atexit, threading, pandas as pd, mavel_graph as m
        atexit._run_exitfuncs()
        g = m.KnowledgeGraph()
        t = threading.Thread(target=lambda: g.add_nodes(pd.DataFrame({'id': [1]}), 'P', 'id'))
        t.start(); t.join()
        print(g.type_filter('P').node_count())
    """))
    assert out.strip() == "1"


# ---------------------------------------------------------------------------
# Callbacks that empty the lists being read


def test_str_that_clears_every_list_it_is_in_does_not_crash():
    out = run_python(textwrap.dedent("""
        import gc, pandas as pd, mavel_graph as m

        class K:
            def __str__(self):
                for r in gc.get_referrers(self):
                    if isinstance(r, list): r.clear()
                return 'k'

        class PerCell(pd.DataFrame):
            @property
            def _constructor(self): return type(self)

        for make in (pd.DataFrame, PerCell):
            g = m.KnowledgeGraph()
            df = make({'id': [1, 2, 3], 'v': pd.Series([K(), 'a', 'b'], dtype=object)})
            g.add_nodes(df, 'T', 'id')
            print(sorted(str(n['v']) for n in g.get_nodes()))
    """))
    assert out.split("\n")[:2] == ["['a', 'b', 'k']"] * 2


def test_condition_operand_that_clears_the_items_list_keeps_every_condition():
    out = run_python(textwrap.dedent("""
        import gc, pandas as pd, mavel_graph as m

        class Wiper:
            def __index__(self):
                for r in gc.get_referrers(self):
                    for rr in gc.get_referrers(r):
                        if isinstance(rr, list): rr.clear()
                    if isinstance(r, list): r.clear()
                return 2

        g = m.KnowledgeGraph()
        g.add_nodes(pd.DataFrame({'id': [1, 2, 3], 'a': [1, 2, 2], 'b': [5, 5, 6]}), 'T', 'id')
        print(g.filter({'a': Wiper(), 'b': 5}).id_values())
        print(g.filter({'a': {'in': [Wiper(), 1]}, 'b': {'==': 5}}).id_values())
        print(g.filter({'a': {'between': [Wiper(), 9]}, 'b': 6}).id_values())
    """))
    assert out.split("\n")[:3] == ["[2]", "[1, 2]", "[3]"]


# The callbacks below reach the containers a call walks through the garbage
# collector's referrers: the caller's lists, and the items list that a dict's
# items() copy would be, which holds (key, value) tuples.
REACHING_CALLBACKS = """
    import gc, mavel_graph as m
    import pandas as pd

    def lists_holding(obj):
        found = [r for r in gc.get_referrers(obj) if isinstance(r, list)]
        for t in gc.get_referrers(obj):
            if isinstance(t, tuple):
                found += [r for r in gc.get_referrers(t) if isinstance(r, list)]
        return found

    class Emptier:
        def __index__(self):
            for r in lists_holding(self): r.clear()
            return 5

    class Overwriter:
        def __float__(self):
            for r in lists_holding(self): r[:] = [None] * len(r)
            return 1.5

    class SchemaKey:
        # Looked up as 'required': its __eq__ runs while the schema's entries are read.
        def __init__(self, owner): self.owner = owner
        def __hash__(self): return hash('required')
        def __eq__(self, other):
            for r in lists_holding(self.owner): r.clear()
            return False

    def clear_result_lists_in_json_loads():
        # List texts of Cypher results go through json.loads; this one empties
        # every list of the result's length while the result is being built.
        import json
        real = json.loads
        def loads(s, **kw):
            for o in gc.get_objects():
                if type(o) is list and len(o) == 37: o.clear()
            return real(s, **kw)
        json.loads = loads

    g = m.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({'id': [1, 2]}), 'T', 'id')
    LISTS = "UNWIND $p AS i RETURN [i] AS l"
"""

CONTAINER_WALKS = {
    "cypher_list_param_emptied": (
        "print(m.KnowledgeGraph().cypher('UNWIND $p AS x RETURN x', params={'p': [1, Emptier(), 2]}))",
        "[{'x': 1}, {'x': 5}, {'x': 2}]"),
    "cypher_nested_list_param_emptied": (
        "print(m.KnowledgeGraph().cypher('RETURN $p AS p', params={'p': [[Emptier(), 3], 4]}))",
        "[{'p': ['[5, 3]', 4]}]"),
    "cypher_params_items_overwritten": (
        "print(m.KnowledgeGraph().cypher('RETURN $a AS a, $b AS b', "
        "params={'a': Overwriter(), 'b': 2, 'c': 3}))",
        "[{'a': 1.5, 'b': 2}]"),
    "update_items_overwritten": (
        "r = g.type_filter('T').update({'a': Overwriter(), 'b': 2, 'c': 3})\n"
        "print(r['nodes_updated'], sorted(r['graph'].get_nodes()[0].items()))",
        "6 [('a', 1.5), ('b', 2), ('c', 3), ('id', 1), ('title', 1), ('type', 'T')]"),
    "cypher_rows_emptied_by_json_loads": (
        "clear_result_lists_in_json_loads()\n"
        "r = g.cypher(LISTS, params={'p': list(range(37))})\nprint(len(r), r[36])",
        "37 {'l': [36]}"),
    "cypher_frame_column_emptied_by_json_loads": (
        "clear_result_lists_in_json_loads()\n"
        "r = g.cypher(LISTS, params={'p': list(range(37))}, to_df=True)\nprint(len(r), r['l'][36])",
        "37 [36]"),
    "schema_entries_emptied": (
        "entry = {}; entry[SchemaKey(entry)] = 1; entry['required'] = ['x']\n"
        "s = g.define_schema({'nodes': {'A': entry, 'B': {'required': ['y']}, 'C': {}}})\n"
        "print(sorted(s.get_schema_definition()['nodes']))",
        "['A', 'B', 'C']"),
}


@pytest.mark.parametrize("case", sorted(CONTAINER_WALKS))
def test_callback_that_changes_a_walked_container_does_not_crash(case):
    code, expected = CONTAINER_WALKS[case]
    out = run_python(textwrap.dedent(REACHING_CALLBACKS) + code)
    assert out.strip() == expected


# ---------------------------------------------------------------------------
# Exceptions that end the call instead of emptying a cell


def raising(exc):
    class Cell:
        def __str__(self):
            raise exc

        def __float__(self):
            raise exc

        def __index__(self):
            raise exc

    return Cell()


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, MemoryError])
@pytest.mark.parametrize("hint", [None, "string", "float", "int", "bool", "id"])
def test_fatal_exception_in_a_cell_ends_the_load_unchanged(reader, exc, hint):
    g = KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [7]}), "T", "id")
    df = reader(pd.DataFrame({"id": [1, 2], "v": objects("a", raising(exc))}))
    with pytest.raises(exc):
        g.add_nodes(df, "T", "id", column_types={"v": hint} if hint else None)
    assert g.id_values() == [] or sorted(g.type_filter("T").id_values()) == [7]
    assert len(g.get_report_history()) == 1


def test_ordinary_exception_in_a_cell_still_gives_an_empty_cell(reader):
    g = KnowledgeGraph()
    df = reader(pd.DataFrame({"id": [1, 2], "v": objects(raising(ValueError("no")), "a")}))
    report = g.add_nodes(df, "T", "id")
    assert not report["has_errors"]
    assert sorted((n["id"], n.get("v")) for n in g.get_nodes()) == [(1, None), (2, "a")]


@pytest.mark.parametrize("exc", [KeyboardInterrupt, MemoryError])
def test_fatal_exception_in_an_operand_or_node_id_ends_the_call(exc):
    g = KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "a": [1, 2]}), "T", "id")
    with pytest.raises(exc):
        g.filter({"a": raising(exc)})
    with pytest.raises(exc):
        g.filter({"a": {"in": [1, raising(exc)]}})
    with pytest.raises(exc):
        g.get_node_by_id("T", raising(exc))
    assert g.filter({"a": 2}).id_values() == [2]


# ---------------------------------------------------------------------------
# Texts that cannot be stored


# A text cell that cannot be stored raises as the same text does in `update` (below): in a
# property, an id or a connection property, on either road of the intake, with nothing loaded.
SURROGATE_LOADS = {
    "node property": lambda g, r: g.add_nodes(
        r(pd.DataFrame({"id": [5, 6], "v": objects("ok", "x\udc00")})), "T", "id"),
    "node id": lambda g, r: g.add_nodes(
        r(pd.DataFrame({"id": objects("a", "b\ud800", "c")})), "T", "id"),
    "many cells": lambda g, r: g.add_nodes(
        r(pd.DataFrame({"id": range(30), "v": objects(*["\ud800"] * 30)})), "T", "id"),
    "int hint": lambda g, r: g.add_nodes(
        r(pd.DataFrame({"id": [5], "v": objects("1\ud800")})), "T", "id",
        column_types={"v": "int"}),
    "connection property": lambda g, r: g.add_connections(
        r(pd.DataFrame({"s": [1, 2], "t": [2, 1], "w": objects("fine", "\udfff")})),
        "R", "T", "s", "T", "t", columns=["w"]),
    "bulk nodes": lambda g, r: g.add_nodes_bulk([dict(
        node_type="T", unique_id_field="id", node_title_field="id",
        data=r(pd.DataFrame({"id": [5], "v": objects("\udfff")})))]),
}


@pytest.mark.parametrize("case", sorted(SURROGATE_LOADS))
def test_a_lone_surrogate_cell_raises_like_an_update_value(case, reader):
    g = KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2]}), "T", "id")
    g.add_connections(pd.DataFrame({"s": [1], "t": [2]}), "R", "T", "s", "T", "t")
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed") as update:
        g.type_filter("T").update({"v": "\udc00"})
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed") as raised:
        SURROGATE_LOADS[case](g, reader)
    assert raised.value.reason == update.value.reason
    assert g.graph_info()["node_count"] == 2 and g.graph_info()["edge_count"] == 1
    assert all(set(n) == {"id", "title", "type"} for n in g.get_nodes())


SURROGATE_INPUTS = {
    "cypher_param": lambda g: g.cypher("RETURN $p AS p", params={"p": "a\udcfd"}),
    "cypher_list_item": lambda g: g.cypher("RETURN $p AS p", params={"p": ["a", "\udcfd"]}),
    "cypher_nested_item": lambda g: g.cypher("RETURN $p AS p", params={"p": [["\udcfd"]]}),
    "cypher_tuple_item": lambda g: g.cypher("UNWIND $p AS x RETURN x", params={"p": (1, "\udcfd")}),
    "update_value": lambda g: g.type_filter("T").update({"v": "\udcfd"}),
    "condition_operand": lambda g: g.filter({"v": "\udcfd"}),
    "condition_in_item": lambda g: g.filter({"v": {"in": ["a", "\udcfd"]}}),
    "condition_between": lambda g: g.filter({"v": {"between": ["a", "\udcfd"]}}),
    "condition_unary": lambda g: g.filter({"v": {"starts_with": "\udcfd"}}),
}


@pytest.mark.parametrize("case", sorted(SURROGATE_INPUTS))
def test_lone_surrogate_in_a_stored_or_compared_text_raises_like_the_query_text(case):
    g = KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1], "v": ["a"]}), "T", "id")
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed") as query_text:
        g.cypher("RETURN '\udcfd' AS p")
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed") as raised:
        SURROGATE_INPUTS[case](g)
    assert raised.value.reason == query_text.value.reason
    assert g.get_nodes() == [{"id": 1, "title": 1, "type": "T", "v": "a"}]
    assert g.last_mutation_stats is None
