"""Objects that share a store: a write through one of them, whatever it changes (node
properties, connections, nodes), leaves every other object's view exactly as it was, also
when the write runs out of memory half-way."""

import textwrap

import pytest

from child_python import run_python

SETUP = textwrap.dedent("""
    import pandas as pd, mavel_graph as m

    def build():
        g = m.KnowledgeGraph()
        g.add_nodes(pd.DataFrame({'id': range(8), 'name': [f'person {i}' for i in range(8)],
                                  'age': [20 + i for i in range(8)]}), 'Person', 'id', 'name')
        g.add_connections(pd.DataFrame({'s': [0, 0, 1, 2, 3, 5, 6], 't': [1, 2, 2, 3, 4, 6, 7],
                                        'w': [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5]}),
                          'KNOWS', 'Person', 's', 'Person', 't', columns=['w'])
        g.cypher('MATCH (a:Person)-[r]->(b) WHERE a.id = 0 AND b.id = 1 DELETE r')
        return g

    def view(g):
        nodes = sorted(map(str, g.type_filter('Person').get_nodes()))
        links = g.cypher('MATCH (a)-[r]->(b) RETURN a.id, type(r), b.id, r.w')
        return nodes, [tuple(row.values()) for row in links]
""")

WRITES = {
    "update": "lambda s: s.update({'flag': True})",
    "cypher set": "lambda s: s.cypher('MATCH (a:Person) WHERE a.age > 22 SET a.age = 1')",
    "add connections": ("lambda s: s.add_connections(pd.DataFrame({'s': [7], 't': [0]}), "
                        "'LIKES', 'Person', 's', 'Person', 't')"),
    "delete a connection": "lambda s: s.cypher('MATCH (a)-[r]->(b) WHERE a.id = 2 DELETE r')",
    "delete a node": "lambda s: s.cypher('MATCH (a:Person) WHERE a.id = 3 DETACH DELETE a')",
    "add nodes": ("lambda s: s.add_nodes(pd.DataFrame({'id': [8], 'name': ['new']}), "
                  "'Person', 'id', 'name')"),
    "create a node and a connection": (
        "lambda s: s.cypher(\"MATCH (a:Person) WHERE a.id = 0 "
        "CREATE (b:Person {id: 9, name: 'made'}) CREATE (a)-[:LIKES]->(b)\")"),
}


@pytest.mark.parametrize("name", list(WRITES))
def test_a_write_through_a_sharing_object_leaves_the_others_as_they_were(name):
    out = run_python(SETUP + textwrap.dedent(f"""
        write = {WRITES[name]}
        alone = build().type_filter('Person')
        write(alone)
        g = build()
        before = view(g)
        other = g.type_filter('Person')  # a third object on the same store
        writer = g.type_filter('Person')
        write(writer)
        assert view(g) == before and view(other) == before
        assert view(writer) == view(alone) != before
        write(other)  # the second writer now holds the store with g alone
        assert view(g) == before and view(other) == view(alone)
        print('ok')
    """))
    assert out.split() == ["ok"]


@pytest.mark.parametrize("name", list(WRITES))
def test_a_shared_write_that_runs_out_of_memory_leaves_every_object_intact(name):
    out = run_python(SETUP + textwrap.dedent(f"""
        write = {WRITES[name]}
        alone = build().type_filter('Person')
        write(alone)
        before = view(build())
        n = errors = 0
        while True:
            g = build()
            writer = g.type_filter('Person')
            m._fail_allocations(n)
            try:
                write(writer)
            except MemoryError:
                errors += 1
            fired = m._fail_allocations(-1)
            assert view(g) == before, n
            if not fired:
                assert view(writer) == view(alone), n
                break
            n += 1
        print(n, errors)
    """))
    allocations, errors = map(int, out.split())
    assert allocations > 0 and errors > 0

