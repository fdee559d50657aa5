"""Cypher mutations: CREATE, SET, REMOVE, DELETE, DETACH DELETE and MERGE through cypher()."""

import pandas as pd
import pytest

import mavel_graph

KEYS = [
    "nodes_created",
    "relationships_created",
    "properties_set",
    "nodes_deleted",
    "relationships_deleted",
    "properties_removed",
]


def counts(**changes):
    out = dict.fromkeys(KEYS, 0)
    out.update(changes)
    return out


def people():
    g = mavel_graph.KnowledgeGraph()
    g.cypher(
        "CREATE (a:Person {name: 'Ann', age: 30}), (b:Person {name: 'Bo', age: 40}), "
        "(c:Person {name: 'Cy', age: 50}), (a)-[:KNOWS]->(b), (b)-[:KNOWS]->(c)"
    )
    return g


def names(g, node_type="Person"):
    return sorted(r["n"] for r in g.cypher(f"MATCH (n:{node_type}) RETURN n.name AS n"))


# --- CREATE ------------------------------------------------------------------------------


def test_create_counts_binds_and_reads_back():
    g = mavel_graph.KnowledgeGraph()
    out = g.cypher(
        "CREATE (a:X {v: 1}), (b:Y {w: a.v}), (a)-[r:R {k: 2}]->(b) RETURN b.w AS w, r.k AS k"
    )
    assert list(out) == ["rows", "stats"]
    assert out["rows"] == [{"w": 1, "k": 2}]
    assert out["stats"] == counts(nodes_created=2, relationships_created=1)
    assert g.last_mutation_stats == out["stats"]
    # The selection API sees what Cypher created.
    assert g.type_filter("Y").get_properties(["w"]) == {"Root": [(1,)]}
    # A read query keeps the counters of the last mutating one.
    g.cypher("MATCH (n) RETURN n")
    assert g.last_mutation_stats == out["stats"]


def test_create_titles_ids_and_incoming_direction():
    g = mavel_graph.KnowledgeGraph()
    g.cypher("CREATE (n)")
    g.cypher("CREATE (p:Person {title: 'Dr', name: 'Ann'})")
    g.cypher("CREATE (a:X)<-[:R]-(b:Y)")
    rows = g.cypher("MATCH (n) RETURN n.title AS t, id(n) AS i ORDER BY i")
    assert rows == [
        {"t": "Node_0", "i": 0},
        {"t": "Ann", "i": 1},
        {"t": "X_2", "i": 2},
        {"t": "Y_3", "i": 3},
    ]
    assert g.cypher("MATCH (a:Y)-[:R]->(b:X) RETURN count(*) AS c") == [{"c": 1}]


def test_create_per_row_and_once_from_the_start_row():
    g = people()
    out = g.cypher("MATCH (a:Person) CREATE (a)-[:OWNS]->(c:Car)")
    assert out["stats"] == counts(nodes_created=3, relationships_created=3)
    assert g.cypher("CREATE (b:X)")["stats"] == counts(nodes_created=1)
    assert g.cypher("MERGE (b:Z)")["stats"] == counts(nodes_created=1)


@pytest.mark.parametrize(
    "query",
    [
        "MATCH (a:Person) WHERE a.name = 'Nobody' CREATE (a)-[:R]->(b:Q)",
        "MATCH (a:Missing) CREATE (b:X)",
        "UNWIND [] AS x CREATE (:Y)",
        "MATCH (n:Missing) MERGE (:Z)",
        "UNWIND [] AS x MERGE (n:Person {name: 'New'}) ON CREATE SET n.v = 1",
        "MATCH (a:Person {name: 'Ann'}), (b:Missing) MERGE (a)-[:R]->(b)",
        "MATCH (n:Missing) SET n.v = 1",
        "MATCH (n:Missing) REMOVE n.v",
        "MATCH (n:Missing) DETACH DELETE n",
        "MATCH (a:Missing) CREATE (b:X) WITH b MERGE (c:Y)",
    ],
)
def test_a_mutation_that_receives_no_rows_writes_nothing(query):
    g = people()
    sizes = "MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN count(DISTINCT n) AS n, count(r) AS r"
    before = g.cypher(sizes)
    assert g.cypher(query)["stats"] == counts()
    assert g.cypher(sizes) == before


def test_create_never_gives_a_used_id():
    # Loaded ids 0..4 are UniqueIds far above the slots; ids after deletes stay unique too.
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3, 4, 5]}), "N", "id")
    g.cypher("CREATE (:N), (:N)")
    g.cypher("MATCH (n:N) WHERE id(n) = 2 DELETE n")
    g.cypher("CREATE (:N), (:N)")
    ids = [r["i"] for r in g.cypher("MATCH (n:N) RETURN id(n) AS i")]
    assert len(ids) == len(set(ids)) == 8


def created_id(g, node_type="N"):
    return g.cypher(f"CREATE (n:{node_type}) RETURN id(n) AS i")["rows"][0]["i"]


@pytest.mark.parametrize(
    "ids, kind, expected",
    [
        ([200, 201, 202], None, 203),  # loaded ids above the slots: past the largest
        ([200, 201, 202], "int64", 203),
        ([7.0, 2.0], None, 8),  # whole floats are the same ids
        ([-5, 2**40], "int64", 2),  # outside 0..4294967295: cannot collide, slot rule stands
        (["10", "x"], None, 2),  # texts never collide
    ],
)
def test_create_id_is_past_every_integer_id_the_type_held(ids, kind, expected):
    g = mavel_graph.KnowledgeGraph()
    frame = pd.DataFrame({"id": ids, "t": [str(i) for i in ids]})
    report = g.add_nodes(frame, "N", "id", "t", column_types={"id": kind} if kind else None)
    assert report["nodes_created"] == len(ids)
    assert created_id(g) == expected


def test_create_id_mark_survives_delete_copy_and_save(tmp_path):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [100, 101]}), "N", "id")
    g.add_nodes(pd.DataFrame({"id": [5]}), "M", "id")
    g.cypher("MATCH (n:N) WHERE id(n) = 101 DELETE n")
    assert created_id(g) == 102  # a removed id is not handed out again
    h = g.type_filter("N")  # shares the store; its own CREATE copies it
    assert created_id(h) == 103
    assert created_id(g) == 103  # g's store never saw h's node
    path = tmp_path / "g.mg"
    g.save(str(path))
    loaded = mavel_graph.load(str(path))
    assert created_id(loaded) == 104  # recomputed from the loaded nodes
    assert created_id(loaded, "M") == 6  # each type has its own mark


def test_create_id_probes_for_a_gap_once_the_largest_id_was_held():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 4294967295]}), "N", "id")
    assert created_id(g) == 2
    assert created_id(g) == 3


def test_create_edge_needs_named_ends_and_keeps_earlier_nodes():
    g = mavel_graph.KnowledgeGraph()
    with pytest.raises(RuntimeError, match="CREATE edge requires named source and target nodes"):
        g.cypher("CREATE (:A)-[:R]->(:B)")
    assert g.cypher("MATCH (n) RETURN count(n) AS c") == [{"c": 2}]
    assert g.last_mutation_stats is None


# --- SET and REMOVE ----------------------------------------------------------------------


def test_set_and_remove_counts_and_title_rules():
    g = people()
    assert g.cypher("MATCH (n:Person) SET n.age = 31")["stats"] == counts(properties_set=3)
    out = g.cypher(
        "MATCH (n:Person {name: 'Ann'}) SET n.name = 'Anna', n.title = 'Dr' RETURN n.name AS n"
    )
    assert out["stats"] == counts(properties_set=2)
    rows = g.cypher("MATCH (n:Person) WHERE n.age = 31 RETURN n.title AS t, n.name AS n")
    # Cypher reads name through the title; the property name holds the SET value.
    assert {"t": "Dr", "n": "Dr"} in rows
    props = g.type_filter("Person").filter({"title": "Dr"}).get_properties(["name"])
    assert props == {"Root": [("Anna",)]}
    out = g.cypher("MATCH (a:Person)-[:KNOWS]->(b) SET a.flag = true")
    assert out["stats"] == counts(properties_set=2)
    out = g.cypher("MATCH (n:Person) REMOVE n.flag, n.missing")
    assert out["stats"] == counts(properties_removed=2)


def test_set_reads_earlier_writes_and_null_is_stored():
    g = people()
    g.cypher("MATCH (n:Person {name: 'Bo'}) SET n.a = 1, n.b = n.a + 1, n.x = null")
    assert g.cypher("MATCH (n:Person {name: 'Bo'}) RETURN n.b AS b") == [{"b": 2}]
    out = g.cypher("MATCH (n:Person {name: 'Bo'}) REMOVE n.x")
    assert out["stats"] == counts(properties_removed=1)


@pytest.mark.parametrize(
    "query, message",
    [
        ("MATCH (n:Person) SET n:Other", "SET label (SET n:Other) is not yet supported"),
        ("MATCH (n:Person) SET n.id = 5", "Cannot SET node id — it is immutable"),
        ("MATCH (n:Person) SET n.type = 'X'", "Cannot SET node type via property assignment"),
        ("MATCH (a)-[r]->(b) SET r.w = 1", "Variable 'r' not bound to a node in SET"),
        (
            "MATCH (n:Person) REMOVE n:Person",
            "REMOVE label (REMOVE n:Person) is not supported — mavel_graph uses single node_type",
        ),
        ("MATCH (n:Person) REMOVE n.id", "Cannot REMOVE node id — it is immutable"),
        ("MATCH (n:Person) REMOVE n.label", "Cannot REMOVE node type"),
        (
            "MATCH (n:Person) WITH n, 1 AS k DELETE k",
            "Variable 'k' not bound to a node or relationship in DELETE",
        ),
        ("MERGE (a)-[:KNOWS]->(b)", "MERGE path: source node must be bound by prior MATCH"),
        (
            "MATCH (a:Person) MERGE (a)-[:KNOWS]->(b)",
            "MERGE path: target node must be bound by prior MATCH",
        ),
        (
            "MERGE (a:X)-[:R]->(b:Y)-[:R]->(c:Z)",
            "MERGE supports single-node or single-edge patterns only",
        ),
    ],
)
def test_mutation_errors(query, message):
    g = people()
    with pytest.raises(RuntimeError) as info:
        g.cypher(query)
    assert str(info.value) == f"Cypher execution error: {message}"


def test_failure_part_way_keeps_earlier_writes_and_no_counters():
    g = people()
    before = g.last_mutation_stats
    with pytest.raises(RuntimeError, match="Cannot SET node id"):
        g.cypher("MATCH (n:Person {name: 'Ann'}) SET n.a = 1, n.id = 5")
    assert g.cypher("MATCH (n:Person {name: 'Ann'}) RETURN n.a AS a") == [{"a": 1}]
    assert g.last_mutation_stats == before


def test_no_rows_reach_set_so_no_error():
    g = people()
    assert g.cypher("MATCH (n:Missing) SET n:Other")["stats"] == counts()


def crowd():
    g = people()
    i = range(1, 91)
    frame = pd.DataFrame(
        {
            "uid": [100 + k for k in i],
            "name": [f"p{k}" for k in i],
            "age": [k % 7 for k in i],
            "s": ["x" if k % 5 == 0 else k for k in i],
        }
    )
    g.add_nodes(frame, "Person", "uid", "name")
    g.cypher("MATCH (a:Person {name: 'p3'}), (b:Person {name: 'p4'}) CREATE (a)-[:KNOWS]->(b)")
    return g


def state(g):
    rows = g.cypher("MATCH (n) RETURN n.id AS id, n.title AS t, n.age AS a, n.s AS s, n.f AS f")
    return sorted(rows, key=lambda r: r["id"]), g.node_count()


def outcome(g, query):
    try:
        out = ("ok", g.cypher(query)["stats"])
    except RuntimeError as e:
        out = ("error", str(e))
    return out, state(g)


# A query that matches one node and then only writes reads the matches from a node list; the
# same query with `WITH n` before its writes keeps a row per match.
@pytest.mark.parametrize(
    "match, tail",
    [
        ("MATCH (n:Person) WHERE n.age > 2", "SET n.f = n.age * 2 + 1"),
        ("MATCH (n:Person)", "SET n.f = n.s, n.age = n.age + 1 SET n.f = n.f + n.age"),
        ("MATCH (n:Person {age: 3})", "SET n.name = 'same' REMOVE n.s"),
        ("MATCH (n:Person) WHERE n.s = 'x'", "SET n.title = n.age DELETE n"),
        ("MATCH (n:Person) WHERE n.age < 2", "DETACH DELETE n"),
        ("MATCH (n:Person) WHERE n.name STARTS WITH 'p'", "DELETE n"),
        ("MATCH (n:Person) WHERE n.age = 4", "SET n.f = 1, n.id = 5"),
        ("MATCH (n:Person)", "DETACH DELETE n SET n.f = 1"),
        ("MATCH (n:Nobody)", "SET n.f = 1"),
        ("MATCH (n)", "REMOVE n.age, n.f SET n.f = size(n.title)"),
    ],
)
def test_writes_after_a_one_node_match_equal_the_row_path(match, tail):
    listed, rows = crowd(), crowd()
    assert outcome(listed, f"{match} {tail}") == outcome(rows, f"{match} WITH n {tail}")


# --- DELETE ------------------------------------------------------------------------------


def test_delete_refuses_attached_node_and_removes_nothing():
    g = people()
    with pytest.raises(RuntimeError) as info:
        g.cypher("MATCH (n:Person {name: 'Ann'})-[r]-() DELETE r, n")
    want = "Cannot delete node 'String(\"Ann\")' because it still has relationships."
    assert want in str(info.value)
    assert g.cypher("MATCH ()-[r]->() RETURN count(r) AS c") == [{"c": 2}]


def test_detach_delete_with_self_loop_and_indexes_purged():
    g = people()
    g.create_index("Person", "age")
    g.cypher("MATCH (a:Person {name: 'Bo'}) CREATE (a)-[:SELF]->(a)")
    out = g.cypher("MATCH (n:Person {name: 'Bo'}) DETACH DELETE n")
    assert out["stats"] == counts(nodes_deleted=1, relationships_deleted=3)
    assert names(g) == ["Ann", "Cy"]
    assert g.type_filter("Person").filter({"age": 40}).node_count() == 0
    assert g.type_filter("Person").node_count() == 2


def test_same_node_in_two_rows_is_deleted_once():
    g = people()
    out = g.cypher("MATCH (n:Person), (m:Person) WHERE n.name = 'Cy' DETACH DELETE n")
    assert out["stats"] == counts(nodes_deleted=1, relationships_deleted=1)


def test_delete_keeps_the_type_order_counts_and_plan_estimates():
    g = mavel_graph.KnowledgeGraph()
    g.cypher("UNWIND $xs AS x CREATE (:T {name: x})", params={"xs": list("abcdef")})
    g.cypher("MATCH (n:T) WHERE n.name IN ['b', 'c', 'e'] DELETE n")
    g.cypher("CREATE (:T {name: 'g'})")  # takes a vacated slot, listed last
    expected = ["a", "d", "f", "g"]
    assert [r["n"] for r in g.cypher("MATCH (n:T) RETURN n.name AS n")] == expected
    assert g.type_filter("T").get_titles() == {"Root": expected}
    assert g.node_type_counts() == {"T": 4}
    assert g.type_filter("T").explain() == "TYPE_FILTER T (4 nodes)"
    g.cypher("MATCH (n:T) DELETE n")
    assert g.node_type_counts() == {}


def test_delete_parallel_and_incoming_connections_by_slot():
    g = mavel_graph.KnowledgeGraph()
    g.cypher(
        "CREATE (a:P {name: 'a'}), (b:P {name: 'b'}), "
        "(a)-[:K {n: 1}]->(b), (a)-[:K {n: 2}]->(b), (a)-[:K {n: 3}]->(b)"
    )
    # Only the bound parallel connection goes.
    out = g.cypher("MATCH (x)-[r:K]->(y) WHERE r.n = 2 DELETE r")
    assert out["stats"] == counts(relationships_deleted=1)
    left = g.cypher("MATCH ()-[r:K]->() RETURN r.n AS n ORDER BY n")
    assert left == [{"n": 1}, {"n": 3}]
    # Matched against its direction: the incoming pattern still deletes the bound connection.
    out = g.cypher("MATCH (b:P {name: 'b'})<-[r:K]-(a) WHERE r.n = 3 DELETE r")
    assert out["stats"] == counts(relationships_deleted=1)
    assert g.cypher("MATCH ()-[r:K]->() RETURN r.n AS n") == [{"n": 1}]


def test_slots_freed_by_a_query_are_not_reused_by_it():
    g = people()
    out = g.cypher(
        "MATCH (n:Person {name: 'Ann'}) DETACH DELETE n "
        "CREATE (m:Car {name: 'new'}) RETURN n.name AS old"
    )
    # The row's n still names the removed node, not the Car that a reused slot would hold.
    assert out["rows"] == [{"old": None}]
    assert names(g, "Car") == ["new"]


@pytest.mark.parametrize(
    "tail, message",
    [
        ("SET n.x = 1", "Variable 'n' refers to a deleted node in SET"),
        ("CREATE (n)-[:R]->(m:X)", "Variable 'n' refers to a deleted node in CREATE"),
        ("MERGE (n)", "Variable 'n' refers to a deleted node in MERGE"),
    ],
)
def test_stale_binding_is_an_error(tail, message):
    g = people()
    with pytest.raises(RuntimeError) as info:
        g.cypher(f"MATCH (n:Person {{name: 'Cy'}}) DETACH DELETE n {tail}")
    assert str(info.value) == f"Cypher execution error: {message}"
    assert names(g) == ["Ann", "Bo"]  # the delete before the error stays


# --- MERGE -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "query",
    [
        "MERGE (n:Person {name: 'Ann'})",
        "MERGE (n:Person {id: 5})",
        "MERGE (n:Person {k: 1, v: 'x'})",
        "MERGE (n:Person {name: 'A', title: 'B'})",
        "MERGE (n:Person {title: 'B', name: 'A'})",
        "MERGE (n:Person {title: 'B'})",
    ],
)
def test_merge_is_idempotent(query):
    g = mavel_graph.KnowledgeGraph()
    assert g.cypher(query)["stats"] == counts(nodes_created=1)
    assert g.cypher(query)["stats"] == counts()
    assert g.cypher("MATCH (n:Person) RETURN count(n) AS c") == [{"c": 1}]


def test_merge_on_create_on_match_and_strict_values():
    g = mavel_graph.KnowledgeGraph()
    q = "MERGE (n:Person {name: 'Ann'}) ON CREATE SET n.created = true ON MATCH SET n.seen = true"
    assert g.cypher(q)["stats"] == counts(nodes_created=1, properties_set=1)
    assert g.cypher(q)["stats"] == counts(properties_set=1)
    g.cypher("CREATE (:Person {name: 'Bo', age: 30.0})")
    assert g.cypher("MERGE (n:Person {age: 30})")["stats"] == counts(nodes_created=1)


def test_merge_uses_a_property_index_and_sees_its_own_creations():
    g = mavel_graph.KnowledgeGraph()
    g.create_index("T", "k")
    out = g.cypher("UNWIND [1, 2, 1, 3, 2] AS i MERGE (n:T {k: i})")
    assert out["stats"] == counts(nodes_created=3)
    out = g.cypher("UNWIND [1, 2, 1, 3, 2] AS i MERGE (n:T {k: i, j: 0})")
    assert out["stats"] == counts(nodes_created=3)


def merge_created(g, k):
    return g.cypher(f"MERGE (n:T {{k: {k}}})")["stats"]["nodes_created"]


def warm_merge_graph():
    """T nodes k = 0..4 and no index: a MERGE builds the store's lookup on k."""
    g = mavel_graph.KnowledgeGraph()
    g.cypher("UNWIND [0, 1, 2, 3, 4] AS i CREATE (:T {k: i})")
    assert merge_created(g, 1) == 0
    return g


def write_and_load(g, tmp_path):
    g.add_nodes(pd.DataFrame({"id": [1000], "k": [7]}), "T", "id")
    return g


def write_then_save_and_load(g, tmp_path):
    g.cypher("MATCH (n:T {k: 1}) SET n.k = 7")
    g.save(str(tmp_path / "g.mg"))
    return mavel_graph.load(str(tmp_path / "g.mg"))


def write_then_vacuum(g, tmp_path):
    g.cypher("MATCH (n:T) WHERE n.k IN [0, 1] DELETE n")
    g.vacuum()
    g.cypher("MATCH (n:T {k: 2}) SET n.k = 7")
    return g


def write_then_reindex(g, tmp_path):
    g.cypher("MATCH (n:T {k: 1}) SET n.k = 7")
    g.reindex()
    return g


def update_selection(g, tmp_path):
    return g.type_filter("T").filter({"k": 1}).update({"k": 7})["graph"]


def write_through_a_copy(g, tmp_path):
    h = g.type_filter("T")  # shares the store until one of them writes
    h.cypher("MATCH (n:T {k: 1}) SET n.k = 7")
    assert merge_created(h, 1) == 1 and merge_created(h, 7) == 0
    return g  # untouched: still holds k = 1, no 7


@pytest.mark.parametrize(
    "write, k_created",
    [
        (lambda g, _: g.cypher("MATCH (n:T {k: 1}) SET n.k = 7") and g, {1: 1, 7: 0}),
        (lambda g, _: g.cypher("MATCH (n:T {k: 1}) REMOVE n.k") and g, {1: 1, 7: 1}),
        (lambda g, _: g.cypher("MATCH (n:T {k: 1}) DELETE n") and g, {1: 1, 2: 0}),
        (lambda g, _: g.cypher("CREATE (:T {k: 7})") and g, {7: 0, 1: 0}),
        (write_and_load, {7: 0, 1: 0}),
        (write_then_save_and_load, {1: 1, 7: 0}),
        (write_then_vacuum, {0: 1, 1: 1, 2: 1, 3: 0, 7: 0}),
        (write_then_reindex, {1: 1, 7: 0}),
        (update_selection, {1: 1, 7: 0}),
        (write_through_a_copy, {1: 0, 7: 1}),
    ],
)
def test_merge_lookup_kept_across_queries_follows_every_write(write, k_created, tmp_path):
    g = write(warm_merge_graph(), tmp_path)
    for k, created in k_created.items():
        assert merge_created(g, k) == created, k
    for k in k_created:
        assert merge_created(g, k) == 0, k  # and finds what it created


def test_merge_lookup_follows_title_writes_and_duplicate_keys():
    g = mavel_graph.KnowledgeGraph()
    g.cypher("CREATE (:T {name: 'a', k: 1}), (:T {name: 'b', k: 1})")
    assert g.cypher("MERGE (n:T {k: 1}) RETURN n.name AS n")["rows"] == [{"n": "a"}]
    g.cypher("MATCH (n:T {name: 'a'}) DELETE n")  # the second holder of k = 1 comes first
    assert g.cypher("MERGE (n:T {k: 1}) RETURN n.name AS n")["rows"] == [{"n": "b"}]
    assert merge_created(g, 1) == 0
    g.cypher("MATCH (n:T {name: 'b'}) SET n.title = 'c'")
    assert g.cypher("MERGE (n:T {title: 'c'})")["stats"]["nodes_created"] == 0
    assert g.cypher("MERGE (n:T {name: 'b'})")["stats"]["nodes_created"] == 1


def test_merge_connection_once_and_bound_node():
    g = people()
    q = "MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Cy'}) MERGE (a)-[:KNOWS {w: 1}]->(b)"
    assert g.cypher(q)["stats"] == counts(relationships_created=1)
    assert g.cypher(q)["stats"] == counts()
    assert g.cypher("MATCH (a:Person) MERGE (a)")["stats"] == counts()


# --- The call ----------------------------------------------------------------------------


def test_copy_on_write_between_two_objects():
    g = people()
    h = g.type_filter("Person")  # shares the store
    g.cypher("CREATE (:Person {name: 'Dee'})")
    assert names(g) == ["Ann", "Bo", "Cy", "Dee"]
    assert sorted(h.get_titles()["Root"]) == ["Ann", "Bo", "Cy"]


def test_explain_of_create_changes_nothing():
    g = people()
    before = g.last_mutation_stats
    plan = g.cypher("EXPLAIN CREATE (n:X)")
    assert isinstance(plan, str)
    assert g.cypher("MATCH (n:X) RETURN count(n) AS c") == [{"c": 0}]
    assert g.last_mutation_stats == before


def test_selection_drops_removed_nodes():
    g = people()
    sel = g.type_filter("Person")
    sel.cypher("MATCH (n:Person {name: 'Bo'}) DETACH DELETE n")
    sel.cypher("CREATE (:Person {name: 'New'})")  # could refill Bo's slot
    assert sorted(sel.get_titles()["Root"]) == ["Ann", "Cy"]


def test_to_df_of_a_mutating_query():
    g = mavel_graph.KnowledgeGraph()
    df = g.cypher("CREATE (n:X {v: 1}) RETURN n.v AS v", to_df=True)
    assert list(df.columns) == ["v"] and df["v"].tolist() == [1]


def test_create_only_right_of_union_runs_read_only():
    g = people()
    with pytest.raises(RuntimeError) as info:
        g.cypher("MATCH (n:Person) RETURN n.name AS x UNION CREATE (m:X) RETURN m.name AS x")
    assert str(info.value) == (
        "Cypher execution error: Mutation clauses cannot be executed in read-only mode"
    )
    assert g.cypher("MATCH (n:X) RETURN count(n) AS c") == [{"c": 0}]


def test_bulk_set_and_remove_keep_indexes_equal_to_a_scan():
    g = mavel_graph.KnowledgeGraph()
    g.cypher("UNWIND $ids AS i CREATE (:T {k: i, flag: false})", params={"ids": list(range(500))})
    g.create_index("T", "flag")
    g.create_composite_index("T", ["flag", "k"])
    out = g.cypher(
        "MATCH (n:T) WHERE n.k >= 100 SET n.flag = true, "
        "n.flag = CASE WHEN n.k < 300 THEN true ELSE false END")
    assert out["stats"] == counts(properties_set=800)
    assert g.type_filter("T").filter({"flag": True}).node_count() == 200
    assert g.type_filter("T").filter({"flag": False}).node_count() == 300
    assert g.type_filter("T").filter({"flag": True, "k": 150}).node_count() == 1
    out = g.cypher("MATCH (n:T) WHERE n.k < 250 REMOVE n.flag")
    assert out["stats"] == counts(properties_removed=250)
    assert g.type_filter("T").filter({"flag": True}).node_count() == 50
    assert g.type_filter("T").filter({"flag": False}).node_count() == 200
    assert g.type_filter("T").filter({"flag": False, "k": 10}).node_count() == 0


def test_bulk_merge_on_set_keeps_indexes_equal_to_a_scan():
    g = mavel_graph.KnowledgeGraph()
    g.create_index("T", "k")
    g.create_index("T", "flag")
    ids = list(range(200))
    g.cypher("UNWIND $ids AS i CREATE (:T {k: i, flag: true})", params={"ids": ids[:100]})
    q = (
        "UNWIND $ids AS i MERGE (n:T {k: i}) "
        "ON CREATE SET n.flag = 'new' ON MATCH SET n.flag = false"
    )
    out = g.cypher(q, params={"ids": ids + ids})  # the second half matches what the first made
    assert out["stats"] == counts(nodes_created=100, properties_set=400)
    assert g.type_filter("T").filter({"flag": True}).node_count() == 0
    assert g.type_filter("T").filter({"flag": False}).node_count() == 200
    assert g.type_filter("T").filter({"flag": "new"}).node_count() == 0
    assert g.type_filter("T").filter({"k": 150}).node_count() == 1


@pytest.mark.parametrize("clause", ["CREATE (a:Q {name: 'q'})", "MERGE (a:Q {name: 'q'})"])
def test_create_binds_a_variable_optional_match_left_null(clause):
    # The unmatched variable is null until CREATE or MERGE makes its node; then it reads the node.
    g = mavel_graph.KnowledgeGraph()
    rows = g.cypher(f"OPTIONAL MATCH (a:Missing) {clause} RETURN a, a.name AS n")["rows"]
    assert rows == [{"a": "q", "n": "q"}]
