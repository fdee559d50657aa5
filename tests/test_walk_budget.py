"""A variable-length walk holds an entry per (node, depth) it reaches, so a deep walk over a
ring grows with its hop count, not with the graph. In a child whose address space is
limited, every form of such a walk ends quickly in a MemoryError that names the walk, not in
a bare MemoryError from an allocation the count did not see coming."""

import textwrap

import pytest

from child_python import run_python

CHILD = textwrap.dedent("""
    import os, resource
    import pandas as pd
    import mavel_graph as m

    n = 50
    g = m.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({{'id': range(n), 'name': [f'n{{i}}' for i in range(n)]}}),
                'N', 'id', 'name')
    g.add_connections(pd.DataFrame({{'s': range(n), 't': [(i + 1) % n for i in range(n)]}}),
                      'K', 'N', 's', 'N', 't')
    vm = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')
    resource.setrlimit(resource.RLIMIT_AS, (vm + (768 << 20), vm + (768 << 20)))
    try:
        print('ok', repr({call}))
    except MemoryError as e:
        print('MemoryError', str(e))
""")

WALK_ERROR = "Pattern search: a variable-length walk needs more than "


@pytest.mark.parametrize("call", [
    "g.cypher('MATCH (a)-[:K*100000000]->(b) RETURN count(*)')",
    "g.cypher('MATCH (a)-[:K*4294967295]->(b) RETURN count(*)')",
    "g.cypher('MATCH (a)-[:K*1..100000000]->(b) RETURN count(*)')",
    "g.cypher('MATCH p = (a)-[:K*100000000]->(b) RETURN a.name, b.name')",
    "g.match_pattern('(a)-[:K*100000000]->(b)')",
])
def test_a_deep_walk_ends_in_the_budgets_memory_error(call):
    out = run_python(CHILD.format(call=call)).strip()
    assert out.startswith("MemoryError "), out
    assert WALK_ERROR in out and "lower its maximum hop count" in out, out


def test_a_deep_walk_that_fits_still_answers():
    out = run_python(CHILD.format(
        call="g.cypher('MATCH (a {name: \"n0\"})-[:K*1000000]->(b) RETURN b.name')")).strip()
    assert out == "ok [{'b.name': 'n0'}]"
