"""Calls that build many Python dicts and lists while memory runs out end in MemoryError
or succeed; none dies of a signal. Each sweep runs in a child interpreter."""

import importlib.util
import textwrap

import pytest

from child_python import run_python

# A chain S -> P0 -> ... -> P{n-1} -> T: paths of n + 2 node dicts between two one-node
# types, so the results are large while the id lookups of the path calls stay tiny.
GRAPH = """
    import resource, pandas as pd, mavel_graph as m
    n = {n}
    g = m.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({{'id': range(n), 'w': [1.5] * n, 'v': ['x'] * n}}), 'P', 'id')
    g.add_nodes(pd.DataFrame({{'id': [0]}}), 'S', 'id')
    g.add_nodes(pd.DataFrame({{'id': [0]}}), 'T', 'id')
    g.add_connections(pd.DataFrame({{'s': range(n - 1), 't': range(1, n)}}), 'R', 'P', 's', 'P', 't')
    g.add_connections(pd.DataFrame({{'s': [0], 't': [0]}}), 'R', 'S', 's', 'P', 't')
    g.add_connections(pd.DataFrame({{'s': [n - 1], 't': [0]}}), 'R', 'P', 's', 'T', 't')
"""

CALLS = {
    "shortest_path": "g.shortest_path('S', 0, 'T', 0)",
    "all_paths": "g.all_paths('S', 0, 'T', 0, max_hops=n + 2)",
    "match_pattern": "g.match_pattern('(a:S)-[:R*1..400]->(b:T)')",
    "match_pattern_nodes": "g.match_pattern('(a:P)-[:R]->(b:P)')",
    "get_nodes": "g.type_filter('P').get_nodes()",
    "get_connections": "g.type_filter('P').get_connections()",
    "get_ids": "g.type_filter('P').get_ids()",
    "get_properties": "g.type_filter('P').get_properties(['w', 'v'])",
    "get_titles": "g.type_filter('P').traverse('R').get_titles()",
    "graph_info": "g.graph_info()",
    "shortest_path_lengths_batch": "g.shortest_path_lengths_batch('P', [(0, 3), (1, 2)])",
    "statistics": "g.type_filter('P').statistics('w', 0)",
    "calculate": "g.type_filter('P').calculate('w * 2')",
    "cypher": "g.cypher('MATCH (a:P)-[:R]->(b) RETURN a.id, collect(b.id) AS c')",
    "pagerank": "g.pagerank()",
    "connected_components": "g.connected_components()",
    "louvain_communities": "g.louvain_communities()",
    "report_history": "g.get_report_history()",
}


def sweep(prelude: str, body: str) -> list[str]:
    """Runs `body` (which tries `call` under some memory shortage and adds its outcome to
    `seen`) for every call of the table in one child; returns the printed outcome lines."""
    lines = [f"CALLS = {{{', '.join(f'{k!r}: lambda: {v}' for k, v in CALLS.items())}}}"]
    lines.append("for name, call in CALLS.items():")
    lines.append("    seen = set()")
    lines.append(textwrap.indent(textwrap.dedent(body), "    "))
    lines.append("    print(name, sorted(seen), flush=True)")
    return run_python(textwrap.dedent(prelude) + "\n".join(lines)).splitlines()


def expected_lines() -> list[str]:
    return [f"{name} ['MemoryError', 'ok']" for name in CALLS]


@pytest.mark.skipif(importlib.util.find_spec("_testcapi") is None,
                    reason="the interpreter's test module is not installed")
def test_each_failing_python_allocation_ends_in_memory_error():
    # The Nth allocation of the interpreter fails, for every N the call makes. Lists held
    # meanwhile keep the interpreter's free list of list objects empty, so that new empty
    # lists are allocated too.
    body = """
        import _testcapi
        for nth in range(1, 4000):
            hold = [[] for _ in range(200)]
            _testcapi.set_nomemory(nth, nth + 1)
            try:
                call()
                seen.add('ok')
            except MemoryError:
                seen.add('MemoryError')
            finally:
                _testcapi.remove_mem_hooks()
    """
    assert sweep(GRAPH.format(n=6), body) == expected_lines()


def test_calls_under_a_nearly_full_address_space_end_in_memory_error():
    # The address space is capped at what the process holds, the free heap is filled with
    # bytes objects, and then a growing share of it is handed back before the call.
    body = """
        call()
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        for free in range(0, 120):
            big, small = [], []
            with open('/proc/self/statm') as f:
                held = int(f.read().split()[0]) * resource.getpagesize()
            resource.setrlimit(resource.RLIMIT_AS, (held, hard))
            try:
                for size, into in [(4000, big), (1000, small)] + [(s, small) for s in range(512, 0, -16)]:
                    try:
                        while True:
                            into.append(bytes(size))
                    except MemoryError:
                        pass
                k = free  # handed back without allocating anything
                while k and big:
                    big.pop()
                    k -= 1
                try:
                    call()
                    seen.add('ok')
                except MemoryError:
                    seen.add('MemoryError')
            finally:
                big = small = None
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    """
    lines = sweep(GRAPH.format(n=300), body)
    # Where a call first runs short depends on the heap's layout, so only the shape of
    # the outcomes is fixed: never another error, and the shortage did bite.
    assert [line.split(" ", 1)[0] for line in lines] == list(CALLS)
    assert {line.split(" ", 1)[1] for line in lines} <= {
        "['MemoryError', 'ok']", "['MemoryError']", "['ok']"}
    assert any("MemoryError" in line for line in lines)
