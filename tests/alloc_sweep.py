"""The child side of the allocation-failure sweep (tests/test_reliability_sweep.py).

`python -c "import alloc_sweep; alloc_sweep.main()" CASE STRIDE` loads a small graph with
single and composite indexes, then for N = 0, STRIDE, 2 * STRIDE, ... arms the module's
switch so that its (N+1)-th allocation fails, runs the case's call and checks that the call
either finished or raised MemoryError (a call given a missing argument may also raise its
TypeError) and that the store is consistent: every index answers like a scan and the graph
survives a save and a load. The sweep ends with the first N at which no allocation failed.
The calls of WHOLE_CASES are checked further, row by row (store_rows): after MemoryError
the store is the one before the call, after success the one the call leaves when nothing
fails. It prints the number of runs and of MemoryErrors; the N being run goes to standard
error first, so a crash names it.
"""

import os
import sys
import tempfile

import mavel_graph as m
import pandas as pd

PEOPLE = 12
MEMBERS = 70  # above the batch size of Cypher writes under an index (64)
CITIES = 3
SCHEMA = {
    "nodes": {"Person": {"required": ["age"], "types": {"age": "integer"}}},
    "connections": {"KNOWS": {"source": "Person", "target": "Person"}},
}


def _square(lat, lon):
    corners = [(lon - 0.2, lat - 0.2), (lon + 0.2, lat - 0.2), (lon + 0.2, lat + 0.2),
               (lon - 0.2, lat + 0.2), (lon - 0.2, lat - 0.2)]
    return "POLYGON((" + ", ".join(f"{x} {y}" for x, y in corners) + "))"


def build():
    """The sweep's graph: people with coordinates, shapes and validity dates, a chain of
    KNOWS connections with a float weight, cities, and members enough for batched writes."""
    g = m.KnowledgeGraph()
    lat = [60.0 + i * 0.05 for i in range(PEOPLE)]
    lon = [5.0 + i * 0.05 for i in range(PEOPLE)]
    g.add_nodes(pd.DataFrame({
        "id": range(PEOPLE), "name": [f"person number {i:04d}" for i in range(PEOPLE)],
        "age": [20 + i % 5 for i in range(PEOPLE)], "group": [i % 3 for i in range(PEOPLE)],
        "latitude": lat, "longitude": lon,
        "geometry": [_square(a, b) for a, b in zip(lat, lon)],
        "date_from": ["2020-01-01"] * PEOPLE, "date_to": ["2021-01-01"] * PEOPLE,
    }), "Person", "id", "name", column_types={"date_from": "datetime", "date_to": "datetime"})
    g.add_connections(pd.DataFrame({"s": range(PEOPLE - 1), "t": range(1, PEOPLE),
                                    "w": [0.5 + i for i in range(PEOPLE - 1)]}),
                      "KNOWS", "Person", "s", "Person", "t", columns=["w"])
    g.add_nodes(pd.DataFrame({"id": range(CITIES), "name": [f"city {i}" for i in range(CITIES)]}),
                "City", "id", "name")
    g.add_connections(pd.DataFrame({"s": range(PEOPLE), "t": [i % CITIES for i in range(PEOPLE)]}),
                      "LIVES_IN", "Person", "s", "City", "t")
    g.add_nodes(pd.DataFrame({
        "id": range(MEMBERS), "name": [f"member {i}" for i in range(MEMBERS)],
        "age": [20 + i % 5 for i in range(MEMBERS)], "group": [i % 3 for i in range(MEMBERS)],
    }), "Member", "id", "name")
    g.add_connections(pd.DataFrame({"s": range(MEMBERS - 1), "t": range(1, MEMBERS)}),
                      "LINKS", "Member", "s", "Member", "t")
    g.create_index("Person", "age")
    g.create_composite_index("Person", ["age", "group"])
    return g


def member_indexes(g, kind):
    """Gives Member no index, a single-property one or a composite one."""
    if kind == "single":
        g.create_index("Member", "age")
    elif kind == "composite":
        g.create_composite_index("Member", ["age", "group"])


def _keys(node, props):
    return tuple(node.get(p) for p in props)


def consistent(g, folder):
    """Every index of the store answers like a scan; a save and a load keep every node.
    Clears the selection of `g` first (it may be a narrowed object)."""
    g.clear()
    indexes = [(i["type"], [i["property"]]) for i in g.list_indexes()]
    indexes += [(i["type"], list(i["properties"])) for i in g.list_composite_indexes()]
    for node_type, props in indexes:
        nodes = g.type_filter(node_type).get_nodes()
        wanted = sorted({_keys(n, props) for n in nodes if None not in _keys(n, props)})
        for key in wanted[:3] + [tuple(999 for _ in props)]:
            scan = sorted((n["id"] for n in nodes if _keys(n, props) == key), key=repr)
            found = g.type_filter(node_type).filter(dict(zip(props, key))).get_nodes()
            assert scan == sorted((n["id"] for n in found), key=repr), (node_type, props, key)
    path = os.path.join(folder, "round_trip.mg")
    g.save(path)
    back = m.load(path)
    for node_type in g.node_types:
        before = sorted(map(str, g.type_filter(node_type).get_nodes()))
        assert sorted(map(str, back.type_filter(node_type).get_nodes())) == before, node_type
    assert back.node_type_counts() == g.node_type_counts()


def store_rows(g):
    """The store row by row: every node with its id, title, type and properties, every
    connection with its ends and properties, every index with its entries and the type
    metadata; and the index of the object's last report."""
    g.clear()
    nodes = {t: sorted(repr(sorted(n.items())) for n in g.type_filter(t).get_nodes())
             for t in g.node_types}
    ends = sorted(map(repr, g.cypher("MATCH (a)-[r]->(b) RETURN labels(a) AS a, a.id AS i, "
                                     "type(r) AS t, labels(b) AS b, b.id AS j")))
    properties = {t: repr(g.type_filter(t).get_connections(include_node_properties=False))
                  for t in g.node_types}
    indexes = [g.index_stats(i["type"], i["property"]) for i in g.list_indexes()]
    indexes += [g.composite_index_stats(i["type"], i["properties"])
                for i in g.list_composite_indexes()]
    return (nodes, ends, properties, sorted(map(repr, indexes)), g.node_type_counts(),
            g.get_schema(), g.get_operation_index())


def _spec(name, prep, call, missing_args=False):
    return name, (prep, call, missing_args)


# Cases: name -> (preparation run before the switch is armed, the call, whether a TypeError
# is the call's expected answer). Each runs with g (the whole graph), s (its people),
# t (the people their KNOWS connections reach), folder (a scratch folder), pd and m.
# A name before ":" is the method the case calls; every method has at least one case.
_PERSONS = "pd.DataFrame({'id': [50, 51], 'name': ['p', 'q'], 'age': [22, 23], 'group': [0, 1]})"
_VISITS = ("[{'source_type': 'Person', 'target_type': 'City', 'connection_name': 'VISITS', "
           "'data': pd.DataFrame({'source_id': [0, 1, 2], 'target_id': [0, 1, 2]})}]")
_DELETE_SOME = "g.cypher('MATCH (n:Person) WHERE n.id < 3 DETACH DELETE n')"

METHOD_CASES = dict([
    _spec("add_nodes", "", f"g.add_nodes({_PERSONS}, 'Person', 'id', 'name')"),
    _spec("add_nodes: update existing", "",
          "g.add_nodes(pd.DataFrame({'id': [1, 2], 'age': [40, 41], 'mood': ['x', 'y']}), "
          "'Person', 'id')"),
    _spec("add_connections", "",
          "g.add_connections(pd.DataFrame({'s': [0, 5], 't': [7, 9], 'w': [1.5, 2.5]}), "
          "'KNOWS', 'Person', 's', 'Person', 't')"),
    _spec("add_connections: a text into a float property", "",
          "g.add_connections(pd.DataFrame({'s': [0], 't': [1], 'w': ['a text']}), "
          "'KNOWS', 'Person', 's', 'Person', 't')"),
    _spec("node_types", "", "g.node_types"),
    _spec("add_nodes_bulk", "",
          "g.add_nodes_bulk([{'node_type': 'City', 'unique_id_field': 'id', "
          "'node_title_field': 'name', 'data': pd.DataFrame({'id': [7, 8], "
          "'name': ['x', 'y']})}])"),
    _spec("add_connections_bulk", "", f"g.add_connections_bulk({_VISITS})"),
    _spec("add_connections_from_source", "", f"g.add_connections_from_source({_VISITS})"),
    _spec("add_connections_internal", "", f"g.add_connections_internal({_VISITS}, False)"),
    _spec("type_filter", "", "g.type_filter('Person', sort='age', max_nodes=5)"),
    _spec("filter", "", "s.filter({'age': 21}, sort='name')"),
    _spec("filter: composite", "", "s.filter({'age': 21, 'group': 1})"),
    _spec("filter_orphans", "", "g.filter_orphans(include_orphans=True)"),
    _spec("sort", "", "s.sort('age', ascending=False)"),
    _spec("max_nodes", "", "t.max_nodes(1)"),
    _spec("valid_at", "", "s.valid_at('2020-06-01')"),
    _spec("valid_during", "", "s.valid_during('2020-03-01', '2020-09-01')"),
    _spec("update", "", "s.update({'age': 30, 'tag': 'a fairly long text'})"),
    _spec("get_nodes", "", "t.get_nodes()"),
    _spec("to_df", "", "s.to_df()"),
    _spec("node_count", "", "s.node_count()"),
    _spec("indices", "", "s.indices()"),
    _spec("get_ids", "", "s.get_ids()"),
    _spec("id_values", "", "s.id_values()"),
    _spec("get_node_by_id", "", "g.get_node_by_id('Person', 3)"),
    _spec("build_id_indices", "", "g.build_id_indices(['Person', 'City'])"),
    _spec("reindex", _DELETE_SOME, "g.reindex()"),
    _spec("vacuum", _DELETE_SOME, "g.vacuum()"),
    _spec("graph_info", "", "g.graph_info()"),
    _spec("node_type_counts", "", "g.node_type_counts()"),
    _spec("get_connections", "", "t.get_connections(include_node_properties=True)"),
    _spec("get_titles", "", "t.get_titles()"),
    _spec("explain", "", "t.explain()"),
    _spec("get_properties", "", "t.get_properties(['age', 'name'])"),
    _spec("unique_values", "", "s.unique_values('age', False, None, None, None, None, None)"),
    _spec("unique_values: store_as", "",
          "t.unique_values('age', True, None, None, 'u', None, None)"),
    _spec("traverse", "",
          "s.traverse('KNOWS', direction='outgoing', filter_target={'age': 21}, "
          "sort_target='age')"),
    _spec("selection_to_new_connections", "", "t.selection_to_new_connections('LEADS', None, None)"),
    _spec("children_properties_to_list", "", "t.children_properties_to_list('name')"),
    _spec("children_properties_to_list: store_as", "",
          "t.children_properties_to_list('name', store_as='kids')"),
    _spec("statistics", "", "t.statistics('age', None)"),
    _spec("calculate", "", "s.calculate('age / 2')"),
    _spec("calculate: store_as", "", "s.calculate('age / 2', store_as='h')"),
    _spec("calculate: over a traversal", "", "t.calculate('sum(age)')"),
    _spec("calculate: connections", "", "t.calculate('sum(w)', aggregate_connections=True)"),
    _spec("count", "", "t.count(None, True, None, None)"),
    _spec("count: store_as", "", "t.count(None, True, 'c', None)"),
    _spec("get_schema", "", "g.get_schema()"),
    _spec("get_selection", "", "t.get_selection()"),
    _spec("clear", "", "t.clear()"),
    _spec("save", "", "g.save(os.path.join(folder, 'saved.mg'))"),
    _spec("get_last_report", f"g.add_nodes({_PERSONS}, 'Person', 'id')", "g.get_last_report()"),
    _spec("get_operation_index", "", "g.get_operation_index()"),
    _spec("get_report_history", f"g.add_nodes({_PERSONS}, 'Person', 'id')",
          "g.get_report_history()"),
    _spec("union", "", "s.union(t)"),
    _spec("intersection", "", "s.intersection(t)"),
    _spec("difference", "", "s.difference(t)"),
    _spec("symmetric_difference", "", "s.symmetric_difference(t)"),
    _spec("define_schema", "", f"g.define_schema({SCHEMA!r})"),
    _spec("validate_schema", f"g = g.define_schema({SCHEMA!r})", "g.validate_schema()"),
    _spec("has_schema", f"g = g.define_schema({SCHEMA!r})", "g.has_schema()"),
    _spec("clear_schema", f"g = g.define_schema({SCHEMA!r})", "g.clear_schema()"),
    _spec("get_schema_definition", f"g = g.define_schema({SCHEMA!r})",
          "g.get_schema_definition()"),
    _spec("shortest_path", "", "g.shortest_path('Person', 0, 'Person', 11)"),
    _spec("shortest_path_length", "", "g.shortest_path_length('Person', 0, 'Person', 11)"),
    _spec("shortest_path_lengths_batch", "",
          "g.shortest_path_lengths_batch('Person', [(0, 5), (2, 9), (3, 1)])"),
    _spec("shortest_path_ids", "", "g.shortest_path_ids('Person', 0, 'Person', 11)"),
    _spec("shortest_path_indices", "", "g.shortest_path_indices('Person', 0, 'Person', 11)"),
    _spec("all_paths", "", "g.all_paths('Person', 0, 'Person', 4, 5)"),
    _spec("connected_components", "", "g.connected_components()"),
    _spec("are_connected", "", "g.are_connected('Person', 0, 'Person', 11)"),
    _spec("get_degrees", "", "s.get_degrees()"),
    _spec("betweenness_centrality", "", "g.betweenness_centrality()"),
    _spec("pagerank", "", "g.pagerank()"),
    _spec("degree_centrality", "", "g.degree_centrality()"),
    _spec("closeness_centrality", "", "g.closeness_centrality()"),
    _spec("louvain_communities", "", "g.louvain_communities(weight_property='w')"),
    _spec("label_propagation", "", "g.label_propagation()"),
    _spec("expand", "", "t.max_nodes(1).expand(hops=2)"),
    _spec("to_subgraph", "", "s.to_subgraph()"),
    _spec("subgraph_stats", "", "t.subgraph_stats()"),
    _spec("export", "", "g.export(os.path.join(folder, 'out.graphml'))"),
    _spec("export_string", "",
          "[g.export_string(f) for f in ('graphml', 'gexf', 'd3', 'json')]"),
    _spec("create_index", "", "g.create_index('Person', 'group')"),
    _spec("drop_index", "", "g.drop_index('Person', 'age')"),
    _spec("list_indexes", "", "g.list_indexes()"),
    _spec("has_index", "", "g.has_index('Person', 'age')"),
    _spec("index_stats", "", "g.index_stats('Person', 'age')"),
    _spec("rebuild_indexes", "", "g.rebuild_indexes()"),
    _spec("create_composite_index", "", "g.create_composite_index('Person', ['group', 'name'])"),
    _spec("drop_composite_index", "", "g.drop_composite_index('Person', ['age', 'group'])"),
    _spec("list_composite_indexes", "", "g.list_composite_indexes()"),
    _spec("has_composite_index", "", "g.has_composite_index('Person', ['age', 'group'])"),
    _spec("composite_index_stats", "", "g.composite_index_stats('Person', ['age', 'group'])"),
    _spec("match_pattern", "", "g.match_pattern('(a:Person)-[:KNOWS]->(b:Person {group: 1})')"),
    _spec("cypher", "",
          "g.cypher('MATCH (a:Person)-[:KNOWS]->(b) WITH a.age AS age, collect(b.name) AS names "
          "RETURN age, size(names) ORDER BY age')"),
    _spec("cypher: to_df", "", "g.cypher('MATCH (a:Person) RETURN a.name, a.age', to_df=True)"),
    _spec("last_mutation_stats", "g.cypher(\"CREATE (x:City {id: 9, name: 'c'})\")",
          "g.last_mutation_stats"),
    _spec("within_bounds", "", "s.within_bounds(60.1, 60.4, 5.0, 5.4)"),
    _spec("near_point", "", "s.near_point(60.2, 5.2, 0.2)"),
    _spec("near_point_km", "", "s.near_point_km(60.2, 5.2, 20.0)"),
    _spec("near_point_km_from_wkt", "", "s.near_point_km_from_wkt(60.2, 5.2, 20.0)"),
    _spec("contains_point", "", "s.contains_point(60.2, 5.2)"),
    _spec("intersects_geometry", "",
          "s.intersects_geometry('POLYGON((5 60, 5.3 60, 5.3 60.3, 5 60.3, 5 60))')"),
    _spec("get_bounds", "", "s.get_bounds()"),
    _spec("get_centroid", "", "s.get_centroid()"),
    _spec("wkt_centroid", "", "g.wkt_centroid('POLYGON((0 0, 4 0, 4 4, 0 4, 0 0))')"),
    # Python dicts and lists made into the engine's tables, several entries each.
    _spec("filter: operator conditions", "",
          "s.filter({'age': {'>': 20}, 'group': {'in': [0, 1, 5]}, 'name': {'starts_with': 'p'}, "
          "'latitude': {'between': [60.0, 60.4]}, 'mood': {'is_null': True}, 'id': {'!=': 3}})"),
    _spec("add_nodes: column types", "",
          "g.add_nodes(pd.DataFrame({'id': ['7', '8'], 'name': ['x', 'y'], 'day': ['2020-01-02', "
          "'2020-02-03'], 'n': [1, 2], 'f': [1.5, 2.5]}), 'City', 'id', 'name', column_types="
          "{'id': 'string', 'day': 'datetime', 'n': 'integer', 'f': 'float', 'name': 'string'})"),
    _spec("add_nodes_bulk: several specifications", "",
          "g.add_nodes_bulk([{'node_type': t, 'unique_id_field': 'id', 'node_title_field': 'name', "
          "'data': pd.DataFrame({'id': [97, 98], 'name': ['x', 'y']})} "
          "for t in ('City', 'Member', 'Person')])"),
    _spec("add_connections_bulk: several specifications", "",
          "g.add_connections_bulk([{'source_type': 'Person', 'target_type': 'City', "
          "'connection_name': c, 'data': pd.DataFrame({'source_id': [0, 1], 'target_id': [0, 1]})} "
          "for c in ('A', 'B', 'C')])"),
    _spec("define_schema: several types", "",
          "g.define_schema({'nodes': {t: {'required': ['age'], 'optional': ['group', 'name'], "
          "'types': {'age': 'integer', 'group': 'integer', 'name': 'string'}} "
          "for t in ('Person', 'Member', 'City')}, 'connections': {c: {'source': 'Person', "
          "'target': 'Person', 'cardinality': 'many-to-many', 'required_properties': ['w'], "
          "'property_types': {'w': 'float', 'v': 'string'}} for c in ('KNOWS', 'LIKES')}})"),
    _spec("match_pattern: properties of several kinds", "",
          "g.match_pattern(\"(a:Person {age: 21, group: 1, name: 'person number 0001'})"
          "-[:KNOWS]->(b:Person {latitude: 60.1})\")"),
])


def _missing_argument_calls():
    """Every method with a required parameter, called without arguments."""
    out = []
    for name in dir(m.KnowledgeGraph):
        member = getattr(m.KnowledgeGraph, name)
        sig = getattr(member, "__text_signature__", None)
        if name.startswith("_") or not sig:
            continue
        params = [p.strip() for p in sig.strip("()").split(",")[1:]]
        if any(p and p != "*" and "=" not in p for p in params):
            out.append(name)
    return out


def _cypher_cases():
    cases = [
        _spec("cypher: an expression run before", "g.cypher('RETURN 20 + (5 / 30) AS s')",
              "g.cypher('RETURN 20 + (5 / 30) AS s')"),
        _spec("cypher: expressions", "",
              "g.cypher('MATCH (a:Person)-[k:KNOWS]->(b) WHERE a.age > 20 "
              "RETURN a.name + \"/\" + b.name AS pair, k.w * 2 AS w2, toString(a.age) AS t, "
              "CASE WHEN b.age > 22 THEN \"old\" ELSE \"young\" END AS c ORDER BY pair LIMIT 5')"),
        _spec("cypher: create with expressions", "",
              "g.cypher('CREATE (p:Person {id: 100, name: \"n\" + toString(5), age: 20 + 3, "
              "group: 7 - 3})')"),
        _spec("cypher: create connected nodes", "",
              "g.cypher(\"MATCH (a:Person {id: 1}) CREATE (a)-[:KNOWS {w: 2.5}]->"
              "(x:Person {id: 101, name: 'x', age: 22, group: 1})\")"),
        _spec("cypher: detach delete of people", "",
              "g.cypher('MATCH (a:Person) WHERE a.age = 21 DETACH DELETE a')"),
        # Aggregates over chains without their matches: over every node, and from a selective end.
        _spec("cypher: chain aggregate", "",
              "g.cypher('MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
              "RETURN a.group AS k, count(*) AS n, avg(c.age) AS v, max(b.age) AS m ORDER BY k')"),
        _spec("cypher: chain aggregate from a selective end", "",
              "g.cypher('MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person {age: 22}) "
              "RETURN a.name AS k, count(*) AS n ORDER BY n DESC, k LIMIT 3')"),
    ]
    for kind in ("none", "single", "composite"):
        prep = f"member_indexes(g, {kind!r})"
        for rows in (5, MEMBERS):
            where = f"WHERE a.id < {rows} "
            cases += [
                _spec(f"cypher: SET of {rows} rows, {kind} index", prep,
                      f"g.cypher('MATCH (a:Member) {where}SET a.age = a.age + 10, "
                      "a.group = 2 - a.group')"),
                _spec(f"cypher: REMOVE of {rows} rows, {kind} index", prep,
                      f"g.cypher('MATCH (a:Member) {where}REMOVE a.age')"),
                _spec(f"cypher: MERGE matching {rows} rows, {kind} index", prep,
                      f"g.cypher('MATCH (b:Member) {where.replace('a.', 'b.')}"
                      "MERGE (a:Member {name: b.name}) ON MATCH SET a.age = a.age + 1')"),
                _spec(f"cypher: MERGE creating {rows} rows, {kind} index", prep,
                      f"g.cypher('MATCH (b:Member) {where.replace('a.', 'b.')}"
                      "MERGE (a:Member {id: b.id + 100, age: b.age, group: b.group})')"),
            ]
        cases.append(_spec(f"cypher: DETACH DELETE of many connected nodes, {kind} index", prep,
                           "g.cypher('MATCH (a:Member) WHERE a.id < 40 DETACH DELETE a')"))
    return dict(cases)


def _parameter_cases():
    """Cypher with parameter maps of every size and kind of value."""
    kinds = ("{'i': 7, 'f': 2.5, 't': 'a text of some length', 'b': True, 'n': None, "
             "'l': [1, 'two', 3.0], 'nested': [[1, 2], ['a', [None]]], 'empty': []}")
    return dict([
        _spec("cypher: four parameters, none used", "",
              "g.cypher('RETURN 1 AS x', params={'a': 1, 'b': 2, 'c': 3, 'd': 4})"),
        _spec("cypher: parameters of every kind", "",
              f"g.cypher('RETURN $i AS i, $f AS f, $t AS t, $b AS b, $n AS n, $l AS l, "
              f"$nested AS nested, $empty AS e', params={kinds})"),
        _spec("cypher: many parameters", "",
              "g.cypher('RETURN $p0 + $p39 AS s', params={f'p{i}': i for i in range(40)})"),
        _spec("cypher: parameters in a match", "",
              "g.cypher('MATCH (a:Person) WHERE a.age = $age AND a.name STARTS WITH $prefix "
              "AND a.group < $top RETURN a.id ORDER BY a.id', "
              "params={'age': 21, 'prefix': 'person', 'top': 2})"),
        _spec("cypher: CREATE from parameters", "",
              "g.cypher('CREATE (x:City {id: $id, name: $name, tags: $tags})', "
              "params={'id': 20, 'name': 'new city', 'tags': ['a', 'b']})"),
    ])


CYPHER_CASES = {**_cypher_cases(), **_parameter_cases()}

# Calls that are all or nothing: after MemoryError the store is the one before, row by row
# (store_rows), and after success it is the one the same call leaves when nothing fails.
WHOLE_CASES = dict([
    _spec("add_nodes: one new row", "",
          "g.add_nodes(pd.DataFrame({'id': [50], 'name': ['p'], 'age': [22], 'group': [1]}), "
          "'Person', 'id', 'name')"),
    _spec("add_nodes: one row updating a node", "",
          "g.add_nodes(pd.DataFrame({'id': [3], 'name': ['q'], 'age': [40], 'mood': ['x']}), "
          "'Person', 'id', 'name')"),
    _spec("add_nodes: one row of a new type", "",
          "g.add_nodes(pd.DataFrame({'id': [1], 'name': ['z'], 'size': [2.5]}), 'Zone', 'id', "
          "'name')"),
    _spec("cypher: DETACH DELETE of one node", "",
          "g.cypher('MATCH (a:Person) WHERE a.id = 5 DETACH DELETE a')"),
    _spec("cypher: DETACH DELETE of one selected member, composite index",
          "member_indexes(g, 'composite'); g = g.type_filter('Member')",
          "g.cypher('MATCH (a:Member) WHERE a.name = \"member 7\" DETACH DELETE a')"),
    _spec("cypher: SET of one node from parameters", "",
          "g.cypher('MATCH (n:Person) WHERE n.id = $i SET n.f = $v', params={'i': 3, 'v': [1.5, 'x']})"),
    _spec("add_connections: one new row with titles", "",
          "g.add_connections(pd.DataFrame({'s': [0], 't': [5], 'w': [1.5], 'a': ['from'], "
          "'b': ['to']}), 'KNOWS', 'Person', 's', 'Person', 't', 'a', 'b', columns=['w'])"),
    _spec("add_connections: one row updating a connection", "",
          "g.add_connections(pd.DataFrame({'s': [2], 't': [3], 'w': [9.5], 'v': ['x']}), "
          "'KNOWS', 'Person', 's', 'Person', 't', columns=['w', 'v'])"),
    _spec("add_connections: one row of a new type", "",
          "g.add_connections(pd.DataFrame({'s': [1], 't': [2], 'since': [2001]}), 'VISITS', "
          "'Person', 's', 'City', 't', columns=['since'])"),
    _spec("update: an existing property of one node",
          "g = g.type_filter('Person').filter({'age': 23, 'group': 0})", "g.update({'age': 40})"),
    _spec("update: one property of one node", "g = g.type_filter('Person').filter({'age': 23, 'group': 0})",
          "g.update({'mood': 'a fairly long text'})"),
])
MISSING_ARGUMENTS = "every method without its required arguments"


def all_cases():
    return [*METHOD_CASES, *CYPHER_CASES, *WHOLE_CASES, MISSING_ARGUMENTS]


def _run_once(case, g, folder):
    s = g.type_filter("Person")
    t = s.traverse("KNOWS", direction="outgoing")
    env = {"g": g, "s": s, "t": t, "folder": folder, "pd": pd, "m": m, "os": os,
           "member_indexes": member_indexes}
    if case == MISSING_ARGUMENTS:
        return env, None, [f"g.{name}()" for name in _missing_argument_calls()], True
    prep, call, missing = {**METHOD_CASES, **CYPHER_CASES, **WHOLE_CASES}[case]
    return env, prep, [call], missing


def _prepared(case, base, folder):
    env, prep, calls, missing = _run_once(case, m.load(base), folder)
    if prep:
        exec(prep, env)
    return env, calls, missing


def sweep(case, stride):
    folder = tempfile.mkdtemp()
    base = os.path.join(folder, "base.mg")
    build().save(base)
    whole = case in WHOLE_CASES
    if whole:  # the store before the call, and the one it leaves when nothing fails
        env, calls, _ = _prepared(case, base, folder)
        before = store_rows(env["g"])
        # Read apart: store_rows clears the selection that the call may work on.
        env, calls, _ = _prepared(case, base, folder)
        exec(calls[0], env)
        after = store_rows(env["g"])
        assert after != before, "the call changes nothing"
    n = runs = errors = 0
    while True:
        # Read apart: reading the store builds its lookups, and the armed call must meet
        # the store as loaded.
        env, calls, missing = _prepared(case, base, folder)
        print(f"{case}: N = {n}", file=sys.stderr, flush=True)
        fired = False
        for call in calls:  # one armed call each: the case of several sweeps them together
            m._fail_allocations(n)
            try:
                exec(call, env)
                failed = False
            except MemoryError:
                errors += 1
                failed = True
            except TypeError:
                if not missing:
                    raise
            fired |= m._fail_allocations(-1)
            if whole:
                assert store_rows(env["g"]) == (before if failed else after), (
                    "a MemoryError after a write" if failed else "a success with a write missing")
        consistent(env["g"], folder)
        consistent(env["s"], folder)
        runs += 1
        if not fired:
            return runs, errors
        n += stride


def main():
    case, stride = sys.argv[1], int(sys.argv[2])
    runs, errors = sweep(case, stride)
    print(runs, errors)
