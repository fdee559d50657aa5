"""Running out of memory inside a call: the call ends in MemoryError (or succeeds) and the
store stays consistent. A test-only switch of the module makes its Nth allocation fail;
each sweep runs in a child interpreter, where a crash cannot take the test run down."""

import textwrap

import pytest

from child_python import run_python

# A small graph with a single and a composite index; `consistent` checks that indexed
# filters equal a scan and that a save and load round-trip gives the same nodes.
SETUP = textwrap.dedent("""
    import os, tempfile
    import pandas as pd, mavel_graph as m
    d = tempfile.mkdtemp()

    def build():
        g = m.KnowledgeGraph()
        g.add_nodes(pd.DataFrame({'id': range(12),
                                  'name': [f'person number {i:04d}' for i in range(12)],
                                  'age': [20 + i % 5 for i in range(12)],
                                  'group': [i % 3 for i in range(12)]}),
                    'Person', 'id', 'name')
        g.add_connections(pd.DataFrame({'s': range(11), 't': range(1, 12)}),
                          'KNOWS', 'Person', 's', 'Person', 't')
        g.create_index('Person', 'age')
        g.create_composite_index('Person', ['age', 'group'])
        return g

    build().save(os.path.join(d, 'base.mg'))

    def consistent(g):
        people = g.type_filter('Person')
        for age in (20, 21, 22, 30):
            scan = sorted(n['id'] for n in people.get_nodes() if n.get('age') == age)
            assert scan == sorted(n['id'] for n in people.filter({'age': age}).get_nodes()), age
        for age in (20, 21, 22, 30):
            for group in range(3):
                scan = sorted(n['id'] for n in people.get_nodes()
                              if n.get('age') == age and n.get('group') == group)
                found = people.filter({'age': age, 'group': group}).get_nodes()
                assert scan == sorted(n['id'] for n in found), (age, group)
        path = os.path.join(d, 'round_trip.mg')
        g.save(path)
        back = m.load(path).type_filter('Person').get_nodes()
        assert sorted(map(str, back)) == sorted(map(str, people.get_nodes()))

    def merge_again_after_a_failure(g):
        # The switch fails once: a MERGE run again after a MemoryError goes through, and must
        # find the node, not answer from a lookup left half built.
        q = "MERGE (x:Person {name: 'person number 0011'})"
        try:
            g.cypher(q)
        except MemoryError:
            g.cypher(q)
            assert len(g.type_filter('Person').get_nodes()) == 12
            raise

    def lookups_again_after_a_failure(g):
        # The id index and the title lookup are built into the store a selection shares on
        # first use: a lookup run again after a MemoryError must answer as the scan does.
        people = g.type_filter('Person')
        def ask():
            return (people.filter({'id': 3}).get_nodes(),
                    people.filter({'title': 'person number 0004'}).get_nodes(),
                    g.cypher("MATCH (a:Person)-[:KNOWS]->(b:Person {age: 22}) "
                             "WHERE id(a) IN [1, 2, 6] OR a.age > 20 RETURN a.name"))
        try:
            ask()
        except MemoryError:
            by_id, by_title, rows = ask()
            assert [n['id'] for n in by_id] == [3] and [n['id'] for n in by_title] == [4]
            assert rows == [{'a.name': 'person number 0001'},
                            {'a.name': 'person number 0006'}]
            raise

    def sweep(call):
        n = errors = 0
        while True:
            g = build()
            m._fail_allocations(n)
            try:
                call(g)
            except MemoryError:
                errors += 1
            fired = m._fail_allocations(-1)
            consistent(g)
            if not fired:
                return n, errors
            n += 1
""")

CALLS = {
    "load": "lambda g: m.load(os.path.join(d, 'base.mg'))",
    "cypher read with aggregation": (
        "lambda g: g.cypher('MATCH (a:Person)-[:KNOWS]->(b) WITH a.age AS age, "
        "collect(b.name) AS names RETURN age, size(names) ORDER BY age')"),
    "cypher mutation": (
        "lambda g: g.cypher(\"MATCH (a:Person) WHERE a.age = 21 SET a.age = 30, "
        "a.tag = 'a fairly long text value' "
        "CREATE (x:Person {id: 100, name: 'a new person with a long name', age: 22})\")"),
    "cypher set and create under a composite index": (
        "lambda g: g.cypher(\"MATCH (a:Person) WHERE a.id = 3 SET a.age = 31 "
        "CREATE (x:Person {id: 101, name: 'another person', age: 23, mood: 'calm'})\")"),
    # Writes to a store shared with a selection: the holder written (the cypher call) and the
    # one left alone (the update writes a copy for its selection) both stay consistent.
    "cypher title and property writes in a shared store": (
        "lambda g: (g.type_filter('Person'), g.cypher(\"MATCH (a:Person) WHERE a.age = 21 "
        "SET a.age = 30, a.name = 'a renamed person'\"))"),
    # A new node of an indexed type in a shared store: the copies the write makes of the
    # shared tables come before the node goes in, so a failure leaves no node unindexed.
    "cypher create in a shared store": (
        "lambda g: (g.type_filter('Person'), "
        "g.cypher(\"CREATE (x:Person {id: 100, name: 'n', age: 22})\"))"),
    # Removals with connections and indexes, one node and several: the freed slots, the
    # counts the graph file is written from and every index stay in step.
    # A MERGE builds the store's lookup of Person by name, then creates a node that the
    # lookup files: a failure there must not keep the node out of its type list.
    "cypher merge creating a node after a lookup": (
        "lambda g: g.cypher(\"MERGE (x:Person {name: 'a merged person', age: 22})\")"),
    "cypher merge of an existing node, run again after a failure": "merge_again_after_a_failure",
    "lookups built on first use, run again after a failure": "lookups_again_after_a_failure",
    "cypher detach delete": "lambda g: g.cypher('MATCH (a:Person) WHERE a.id = 3 DETACH DELETE a')",
    "cypher detach delete of several nodes in a shared store": (
        "lambda g: (g.type_filter('Person'), "
        "g.cypher('MATCH (a:Person) WHERE a.age = 21 DETACH DELETE a'))"),
    "update through a selection sharing the store": (
        "lambda g: g.type_filter('Person').update({'age': 30, 'tag': 'a fairly long text'})"),
    "algorithm": ("lambda g: (g.shortest_path('Person', 0, 'Person', 11), g.pagerank(), "
                  "g.connected_components())"),
    "export": "lambda g: g.export(os.path.join(d, 'out.graphml'))",
    "node dicts": "lambda g: g.type_filter('Person').get_nodes()",
    # A load clears the selection: the graph must keep a level to select from.
    "add_nodes": ("lambda g: g.add_nodes(pd.DataFrame({'id': [50, 51], 'name': ['p', 'q'], "
                  "'age': [22, 23]}), 'Person', 'id', 'name')"),
}

@pytest.mark.parametrize("name", list(CALLS))
def test_every_allocation_failure_ends_in_memory_error_with_a_consistent_store(name):
    out = run_python(SETUP + f"\nprint(*sweep({CALLS[name]}))\n")
    allocations, errors = map(int, out.split())
    assert allocations > 0 and errors > 0


def test_the_switch_is_inert_until_armed_and_fails_once():
    out = run_python(textwrap.dedent("""
        import mavel_graph as m
        print(m._fail_allocations(-1))
        g = m.KnowledgeGraph()
        g.cypher("CREATE (n:P {name: 'x'})")
        m._fail_allocations(0)
        try:
            g.cypher("CREATE (n:P {name: 'y'})")
            print('no-error')
        except MemoryError:
            print('MemoryError')
        print(m._fail_allocations(-1))
        g.cypher("CREATE (n:P {name: 'z'})")
        print(len(g.cypher('MATCH (n:P) RETURN n.name')))
    """))
    assert out.split() == ["False", "MemoryError", "True", "2"]


def test_a_value_copy_that_runs_out_of_memory_raises_memory_error():
    # Texts collected into ever larger lists until the address space runs out: each copy
    # of a text allocates, and a copy that fails must leave a whole value behind.
    out = run_python(textwrap.dedent("""
        import resource, pandas as pd, mavel_graph as m
        g = m.KnowledgeGraph()
        g.add_nodes(pd.DataFrame({'id': range(50),
                                  'name': [f'person with a long name {i}' for i in range(50)]}),
                    'Person', 'id', 'name')
        resource.setrlimit(resource.RLIMIT_AS, (3_000_000 << 10, 3_000_000 << 10))
        q = ('MATCH (a:Person) WITH collect(a.name) AS l '
             + 'MATCH (b:Person) WITH collect(l) AS l ' * 4 + 'RETURN size(l)')
        try:
            g.cypher(q)
            print('finished')
        except MemoryError:
            print('MemoryError')
    """))
    assert out.strip() in ("MemoryError", "finished")


# Calls that once aborted the interpreter under the switch (a hash table whose first growth
# failed freed a static block; a binder error text, a syntax tree's destructor and an index
# filing run from a destructor threw where nothing could catch), each swept over every N on
# a three-node graph: s holds the nodes, t the nodes their connections reach.
THREE_NODES = textwrap.dedent("""
    import pandas as pd, mavel_graph as m

    def three_nodes():
        g = m.KnowledgeGraph()
        g.add_nodes(pd.DataFrame({'id': range(3), 'age': [20, 21, 22]}), 'P', 'id')
        g.add_connections(pd.DataFrame({'s': [0, 1], 't': [1, 2], 'w': [0.5, 1.5]}),
                          'E', 'P', 's', 'P', 't')
        s = g.type_filter('P')
        return g, s, s.traverse('E', direction='outgoing')

    def people(n):
        g = m.KnowledgeGraph()
        g.add_nodes(pd.DataFrame({'id': range(n), 'age': [20 + i % 5 for i in range(n)],
                                  'group': [i % 3 for i in range(n)]}), 'Person', 'id')
        g.add_connections(pd.DataFrame({'s': range(n - 1), 't': range(1, n)}),
                          'KNOWS', 'Person', 's', 'Person', 't')
        g.create_index('Person', 'age')
        return g

    def missing_arguments(g, s, t):
        for call in (g.cypher, s.count, lambda: s.statistics('age')):
            try:
                call()
            except TypeError:
                pass

    def sweep(prep, call):
        n = errors = 0
        while True:
            state = prep()
            m._fail_allocations(n)
            try:
                call(*state)
            except MemoryError:
                errors += 1
            if not m._fail_allocations(-1):
                return n, errors
            g = state[0]
            for age in (20, 21, 30, 31):
                people = g.type_filter(g.node_types[0])
                scan = sorted(x['id'] for x in people.get_nodes() if x.get('age') == age)
                assert scan == sorted(x['id'] for x in people.filter({'age': age}).get_nodes())
            n += 1
""")

THREE_NODE_CALLS = {
    "to_df": "lambda g, s, t: s.to_df()",
    "calculate": "lambda g, s, t: s.calculate('age / 2')",
    "calculate with store_as": "lambda g, s, t: s.calculate('age / 2', store_as='h')",
    "calculate over a traversal": "lambda g, s, t: t.calculate('sum(age)')",
    "calculate over connections": (
        "lambda g, s, t: t.calculate('sum(w)', aggregate_connections=True)"),
    "unique_values": (
        "lambda g, s, t: s.unique_values('age', False, None, None, None, None, None)"),
    "to_subgraph": "lambda g, s, t: s.to_subgraph()",
    "set operations": "lambda g, s, t: (s.union(t), s.intersection(t), s.difference(t))",
    "validate_schema": (
        "lambda g, s, t: g.define_schema({'nodes': {'P': {'required': ['age']}}})"
        ".validate_schema()"),
    "a text into a float connection property": (
        "lambda g, s, t: g.add_connections(pd.DataFrame({'s': [0], 't': [1], 'w': ['x']}), "
        "'E', 'P', 's', 'P', 't')"),
    "missing arguments": "missing_arguments",
    "a Cypher expression run before": (
        "lambda g, s, t: g.cypher('RETURN 20 + (5 / 30) AS s')"),
    "a Cypher CREATE with an expression": (
        "lambda g, s, t: g.cypher('CREATE (p:P {name: \"n\" + toString(5)})')"),
}

PREPS = {
    "a Cypher expression run before": (
        "lambda: (lambda st: (st[0].cypher('RETURN 20 + (5 / 30) AS s'), st)[1])(three_nodes())"),
}


@pytest.mark.parametrize("name", list(THREE_NODE_CALLS))
def test_calls_that_aborted_end_in_memory_error(name):
    prep = PREPS.get(name, "three_nodes")
    out = run_python(THREE_NODES + f"\nprint(*sweep({prep}, {THREE_NODE_CALLS[name]}))\n")
    allocations, errors = map(int, out.split())
    assert allocations > 0 and errors > 0


@pytest.mark.parametrize("query", [
    "MATCH (a:Person) SET a.age = a.age + 10, a.group = 2 - a.group",
    "MATCH (a:Person) REMOVE a.age",
    "MATCH (b:Person) MERGE (a:Person {id: b.id}) ON MATCH SET a.age = a.age + 1",
    "MATCH (a:Person) WHERE a.id < 40 DETACH DELETE a",
])
def test_writes_of_many_rows_under_an_index_end_in_memory_error(query):
    # 64 rows or more file their index entries together at the clause's end.
    out = run_python(THREE_NODES + f"\nprint(*sweep(lambda: (people(64),), "
                                   f"lambda g: g.cypher({query!r})))\n")
    allocations, errors = map(int, out.split())
    assert allocations > 0 and errors > 0
