"""Calls whose working set grows with what they ask for, not with what the graph holds:
rows of a cross product, a text that doubles, every path up to a large hop limit, the
errors of a graph that breaks its schema everywhere. Each ends in a MemoryError that says
what grew, in a child whose address space is limited; a LIMIT over a plain projection makes
only the rows it keeps, and results that fit still come back whole."""

import textwrap

import pandas as pd
import pytest

from child_python import run_python
from mavel_graph import KnowledgeGraph

# A child with `limit_mb` megabytes of address space beyond what it maps already (none:
# no limit); `setup` builds `g`, then `call` runs and its result or MemoryError is printed.
CHILD = """
import os, resource
import pandas as pd
import mavel_graph as m

def nodes(n, kind='N'):
    g = m.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({{'id': range(n), 'name': [f'n{{i}}' for i in range(n)]}}),
                kind, 'id', 'name')
    return g

def complete(n):
    g = nodes(n)
    pairs = [(a, b) for a in range(n) for b in range(a + 1, n)]
    g.add_connections(pd.DataFrame(pairs, columns=['s', 't']), 'E', 'N', 's', 'N', 't')
    return g

{setup}
limit_mb = {limit_mb}
if limit_mb is not None:
    vm = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')
    resource.setrlimit(resource.RLIMIT_AS, (vm + (limit_mb << 20), vm + (limit_mb << 20)))
try:
    result = {call}
    print('ok', repr(result))
except MemoryError as e:
    print('MemoryError', str(e))
"""


def run_child(setup, call, limit_mb):
    return run_python(CHILD.format(setup=setup, call=call, limit_mb=limit_mb)).strip()


def doubled(times):
    return "WITH 'aaaaaaaa' AS s " + "WITH s + s AS s " * times


HUNDRED = "[" + ", ".join(str(i) for i in range(100)) + "]"
TEN_KB = "'" + "x" * 10_000 + "'"

# name -> (setup, call, start of the MemoryError's message)
BOMBS = {
    "match_rows": ("g = nodes(55)",
                   "g.cypher('MATCH (a), (b), (c), (d), (e) RETURN a.name')",
                   "Cypher rows need more than "),
    "match_rows_of_a_mutation": ("g = nodes(55)",
                                 "g.cypher('MATCH (a), (b), (c), (d), (e) SET a.x = 1')",
                                 "Cypher rows need more than "),
    "match_rows_ordered_before_limit": (
        "g = nodes(55)",
        "g.cypher('MATCH (a), (b), (c), (d), (e) RETURN a.name ORDER BY a.name LIMIT 1')",
        "Cypher rows need more than "),
    "unwind_rows": ("g = nodes(1)",
                    f"g.cypher('WITH {HUNDRED} AS l UNWIND l AS a UNWIND l AS b "
                    "UNWIND l AS c UNWIND l AS d RETURN a')",
                    "Cypher rows need more than "),
    "doubling_text": ("g = nodes(1)", f"g.cypher({doubled(40) + 'RETURN size(s) AS n'!r})",
                      "A Cypher text needs "),
    "collected_text": ("g = nodes(55)",
                       "g.cypher(%r)" % (f"MATCH (a), (b), (c) WITH collect(a.name + {TEN_KB}) "
                                         "AS l RETURN size(l)"),
                       "A Cypher text needs "),
    "list_literal_text": ("g = nodes(1)",
                          "g.cypher(%r)" % (doubled(17) + "RETURN size([" +
                                            ", ".join(["s"] * 2000) + "])"),
                          "A Cypher text needs "),
    "all_paths": ("g = complete(55)", "g.all_paths('N', 0, 'N', 54, 1000)", "all_paths: the "),
    "validate_schema": (
        "g = nodes(1_000_000, 'P').define_schema("
        "{'nodes': {'P': {'required': ['a', 'b', 'c', 'd', 'e']}}})",
        "g.validate_schema()", "validate_schema: the "),
}


@pytest.mark.parametrize("name", sorted(BOMBS))
def test_runaway_growth_ends_in_a_memory_error_that_names_it(name):
    setup, call, start = BOMBS[name]
    out = run_child(setup, call, limit_mb=768)
    assert out.startswith("MemoryError " + start), out
    assert "bytes of memory" in out


def test_all_paths_without_a_memory_limit_ends_in_a_memory_error():
    # Its dicts are counted before they are made, so the refusal comes long before the
    # process holds much: no address-space limit is needed to see it.
    out = run_child("g = complete(55)", "g.all_paths('N', 0, 'N', 54, 1000)", limit_mb=None)
    assert out.startswith("MemoryError all_paths: the "), out


@pytest.mark.parametrize("limit_mb", [None, 768])
def test_limit_over_a_cross_product_returns_its_row(limit_mb):
    out = run_child("g = nodes(55)",
                    "g.cypher('MATCH (a), (b), (c), (d), (e) RETURN a.name LIMIT 1')", limit_mb)
    assert out == "ok [{'a.name': 'n0'}]"


# Large results that fit the same limit come back whole: a budget too tight would refuse them.
FITTING = {
    "match_rows": ("g = nodes(55)",
                   "len(g.cypher('MATCH (a), (b), (c) RETURN a.name, b.name, c.name'))",
                   "166375"),
    "text": ("g = nodes(1)", f"g.cypher({doubled(22) + 'RETURN size(s) AS n'!r})[0]['n']",
             str(8 << 22)),
    "all_paths": ("g = complete(55)", "len(g.all_paths('N', 0, 'N', 54, 3))",
                  str(1 + 53 + 53 * 52)),
    "validate_schema": ("g = nodes(100_000, 'P').define_schema("
                        "{'nodes': {'P': {'required': ['a', 'b', 'c', 'd', 'e']}}})",
                        "len(g.validate_schema())", "500000"),
}


@pytest.mark.parametrize("name", sorted(FITTING))
def test_large_results_that_fit_come_back_whole(name):
    setup, call, expected = FITTING[name]
    assert run_child(setup, call, limit_mb=768) == "ok " + expected


@pytest.fixture(scope="module")
def small():
    g = KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(6), "name": list("abcdef"), "v": [3, 1, 4, 1, 5, 9]}),
                "N", "id", "name")
    return g


# Streamed (LIMIT right after a plain projection) and full runs give the same rows.
@pytest.mark.parametrize("query", [
    "MATCH (a), (b) RETURN a.name, b.name",
    "MATCH (a), (b) WHERE a.v < b.v RETURN a.name, b.name",
    "MATCH (a), (b), (c) WITH a, c RETURN a.name, c.name",
    "MATCH (a {v: 1}), (b) RETURN a.id, b.name",
])
@pytest.mark.parametrize("skip,limit", [(0, 0), (0, 1), (3, 4), (0, 500), (40, 3)])
def test_limit_after_a_plain_projection_gives_the_rows_of_the_full_run(small, query, skip,
                                                                         limit):
    full = small.cypher(query)
    streamed = small.cypher(f"{query} SKIP {skip} LIMIT {limit}")
    assert streamed == full[skip:skip + limit]


def test_limit_parameter_streams_like_a_literal(small):
    query = "MATCH (a), (b) RETURN a.name, b.name"
    assert small.cypher(query + " LIMIT $n", params={"n": 3}) == small.cypher(query)[:3]
