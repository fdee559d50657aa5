"""Equalities on the id, the title or an indexed property, found by lookup in every syntax,
and chains walked from their cheaper last end: the same answers, in the same order, as the
scan and the forward walk, at a cost that does not grow with the graph."""

from __future__ import annotations

import math
import random

import numpy as np
import pandas as pd
import pytest

import mavel_graph as mg


@pytest.fixture(autouse=True)
def lookups_on():
    mg._lookup_report(False)
    yield
    mg._lookup_report(False)


def both_ways(call):
    """(answer with lookups, its report, answer of the scan and forward walk)."""
    mg._lookup_report(False)
    answer = call()
    report = mg._lookup_report(True)
    scanned = call()
    mg._lookup_report(False)
    return answer, report, scanned


# ---- Cost at two sizes ------------------------------------------------------------------


def chain_graph(n: int) -> mg.KnowledgeGraph:
    ids = np.arange(n, dtype=np.int64)
    g = mg.KnowledgeGraph()
    g.add_nodes(
        pd.DataFrame({"id": ids, "title": [f"n{i}" for i in ids], "k": ids, "u": ids}),
        "P", "id", "title", column_types={"id": "int"},
    )
    g.add_connections(
        pd.DataFrame({"s": np.concatenate([ids, ids]),
                      "t": np.concatenate([(ids + 1) % n, (ids * 7 + 3) % n])}),
        "E", "P", "s", "P", "t",
    )
    g.create_index("P", "k")
    return g


CALLS = {
    "filter id": lambda g: g.type_filter("P").filter({"id": 77}).get_nodes(),
    "filter id float": lambda g: g.type_filter("P").filter({"id": 77.0}).get_nodes(),
    "filter title": lambda g: g.type_filter("P").filter({"title": "n77"}).get_nodes(),
    "filter k": lambda g: g.type_filter("P").filter({"k": 77, "u": {">": 5}}).get_nodes(),
    "filter id after sort": lambda g: g.type_filter("P").sort("u", ascending=False).filter(
        {"id": 77}).get_nodes(),
    "filter k after filter": lambda g: g.type_filter("P").filter({"u": {">": 5}}).filter(
        {"k": 77.0}).get_nodes(),
    "filter id in": lambda g: g.type_filter("P").filter(
        {"id": {"in": [78.0, 77, 3, 77, -1, "x", 2.5]}}).get_nodes(),
    "filter id in on a fresh graph": lambda g: g.filter({"id": {"in": [78.0, 77, 3]}}).get_nodes(),
    "filter title in": lambda g: g.type_filter("P").filter(
        {"title": {"in": ["n77", "n3", "zz"]}}).get_nodes(),
    "filter k in": lambda g: g.type_filter("P").filter(
        {"k": {"in": [77, 78.0, 3]}, "u": {">": 5}}).get_nodes(),
    "filter id in after sort": lambda g: g.type_filter("P").sort("u", ascending=False).filter(
        {"id": {"in": [77, 3, 78]}}).get_nodes(),
    "pattern id": lambda g: g.match_pattern("(n:P {id: 77})-[:E]->(m)"),
    "pattern name": lambda g: g.match_pattern("(n:P {name: 'n77'})-[:E]->(m)"),
    "cypher where k": lambda g: g.cypher("MATCH (n:P) WHERE n.k = 77 RETURN n.title"),
    "cypher where k param": lambda g: g.cypher(
        "MATCH (n:P) WHERE n.k = $v AND n.u > 1 RETURN n.title", params={"v": 77}),
    "cypher where id": lambda g: g.cypher("MATCH (n:P) WHERE n.id = 77.0 RETURN n.title"),
    "cypher where title": lambda g: g.cypher(
        "MATCH (a:P)-[:E]->(n:P) WHERE n.title = 'n77' RETURN a.title, n.k"),
    "cypher inline name": lambda g: g.cypher("MATCH (n:P {name: 'n77'}) RETURN n.k"),
    "cypher where k in": lambda g: g.cypher(
        "MATCH (n:P) WHERE n.u > 1 AND n.k IN [77, 78.0, 'x'] RETURN n.title"),
    "cypher where id()": lambda g: g.cypher("MATCH (n:P) WHERE id(n) = 77 RETURN n.title"),
    "cypher where id() param": lambda g: g.cypher(
        "MATCH (a:P)-[:E]->(n:P) WHERE $v = ID(n) RETURN a.title", params={"v": 77}),
}

CHAINS = {
    "pattern last k": lambda g: g.match_pattern("(n:P)-[:E]->(m:P {k: 77})"),
    "pattern last both": lambda g: g.match_pattern("(n:P)-[e:E]-(m:P {id: 77})"),
    "pattern two hops": lambda g: g.match_pattern("(a:P)-[:E]->(b)<-[:E]-(c:P {k: 77})"),
    "cypher last k": lambda g: g.cypher("MATCH (n:P)-[:E]->(m:P {k: 77}) RETURN n.title"),
    "cypher last where id": lambda g: g.cypher(
        "MATCH (n:P)-[:E]->(m:P) WHERE m.id = 77 RETURN n.title, m.u"),
    # conditions that are no equality: a function, a text test, a range (tested per candidate)
    "cypher last where function": lambda g: g.cypher(
        "MATCH (n:P)-[:E]->(m:P) WHERE toUpper(m.title) = 'N77' RETURN n.title, m.u"),
    "cypher last where text test": lambda g: g.cypher(
        "MATCH (n:P)<-[:E]-(m:P) WHERE toLower(m.title) CONTAINS 'n7' AND m.u < 500 "
        "RETURN n.title, m.u"),
    "cypher two hops last where range": lambda g: g.cypher(
        "MATCH (a:P)-[:E]->(b)-[:E]-(m:P) WHERE m.k > 10 AND m.k < 14 RETURN a.u, b.u, m.u"),
}


def assert_same_counts_at_two_sizes(call, counted, graph=chain_graph):
    """`call(g)` answers as the scan does on graphs of 500 and 20,000 nodes, takes the `counted`
    road at least once, and the report's counts are the same at both sizes."""
    reports = []
    for n in (500, 20_000):
        g = graph(n)
        answer, report, reference = both_ways(lambda: call(g))
        assert answer == reference and answer
        assert report[counted] >= 1
        reports.append(report)
    assert reports[0] == reports[1]


@pytest.mark.parametrize("name", sorted(CALLS))
def test_an_equality_is_found_by_lookup_at_a_cost_that_does_not_grow(name):
    assert_same_counts_at_two_sizes(CALLS[name], "lookups")


@pytest.mark.parametrize("name", sorted(CHAINS))
def test_a_chain_is_walked_from_its_selective_last_end(name):
    assert_same_counts_at_two_sizes(CHAINS[name], "reversed_chains")


def shared_id_graph(n: int) -> mg.KnowledgeGraph:
    """n `P` nodes whose ids 0..n/2-1 are each held by two nodes; some of them connected."""
    u = np.arange(n, dtype=np.int64)
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": u // 2, "title": [f"n{i}" for i in u], "u": u}), "P", "id",
                "title", column_types={"id": "int"})
    g.create_index("P", "u")
    for a in range(100, 200):
        for b in (a + 1, (a * 7 + 3) % 400):
            g.cypher("MATCH (a:P), (b:P) WHERE a.u = $a AND b.u = $b CREATE (a)-[:E]->(b)",
                     params={"a": a, "b": b})
    return g


SHARED_ID_CALLS = {
    "filter id": lambda g: g.type_filter("P").filter({"id": 77}).get_nodes(),
    "filter id float": lambda g: g.type_filter("P").filter({"id": 77.0}).get_nodes(),
    "pattern id": lambda g: g.match_pattern("(n:P {id: 77})-[:E]->(m)"),
    "cypher where id": lambda g: g.cypher("MATCH (n:P) WHERE n.id = 77 RETURN n.title"),
    "cypher inline id": lambda g: g.cypher("MATCH (n:P {id: 77}) RETURN n.title"),
    "cypher where id in": lambda g: g.cypher(
        "MATCH (n:P) WHERE n.id IN [77, 78.0] RETURN n.title"),
    "cypher chain last id": lambda g: g.cypher(
        "MATCH (a:P)-[:E]->(n:P) WHERE n.id = 77 RETURN a.title, n.title"),
}
# The chain's last end is found by lookup, not walked to: the report counts the lookup.


@pytest.mark.parametrize("name", sorted(SHARED_ID_CALLS))
def test_ids_held_by_several_nodes_are_found_by_lookup_at_a_cost_that_does_not_grow(name):
    assert_same_counts_at_two_sizes(SHARED_ID_CALLS[name], "lookups", shared_id_graph)


def test_the_id_index_a_lookup_builds_serves_every_object_sharing_the_store():
    g = chain_graph(300)
    first = g.type_filter("P")
    assert first.filter({"id": 5}).get_nodes()[0]["title"] == "n5"
    # Built into the shared store: a later object finds it, and writes keep it current.
    g.add_nodes(pd.DataFrame({"id": [1000], "title": ["late"], "k": [5]}), "P", "id", "title")
    assert [n["title"] for n in g.type_filter("P").filter({"id": 1000}).get_nodes()] == ["late"]
    assert g.cypher("MATCH (n:P {k: 5}) RETURN n.title") == [{"n.title": "n5"},
                                                              {"n.title": "late"}]
    g.cypher("MATCH (n:P) WHERE n.title = 'late' DETACH DELETE n")
    assert g.type_filter("P").filter({"id": 1000}).get_nodes() == []
    assert first.filter({"id": 5}).node_count() == 1


@pytest.mark.parametrize("query", [
    "MATCH (n:P) WITH n WHERE n.id = 77 RETURN n.title",
    "MATCH (n:P) WITH n WHERE n.name = 'n77' AND n.u > 3 RETURN n.title",
    "MATCH (n:P) WITH n WHERE n.k = 77.0 RETURN n.title",
])
def test_a_where_after_with_narrows_its_rows_by_lookup(query):
    g = chain_graph(500)
    answer, report, scanned = both_ways(lambda: g.cypher(query))
    assert answer == scanned == [{"n.title": "n77"}]
    assert report["lookups"] == 1


def test_a_type_list_with_removal_marks_is_still_answered_by_lookup():
    g = chain_graph(300)
    g.cypher("MATCH (n:P) WHERE n.u IN [3, 10, 11] DETACH DELETE n")
    g.add_nodes(pd.DataFrame({"id": [3], "title": ["again"]}), "P", "id", "title",
                column_types={"id": "int"})
    for key, value, titles in [("id", 3, ["again"]), ("id", 10, []), ("title", "n12", ["n12"])]:
        answer, report, scanned = both_ways(
            lambda: g.type_filter("P").filter({key: value}).get_nodes())
        assert [n["title"] for n in answer] == titles
        assert answer == scanned and report["lookups"] == 1


def test_a_self_loop_on_a_two_way_hop_keeps_both_of_its_matches_in_order():
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3], "k": [0, 7, 0]}), "P", "id")
    g.add_connections(pd.DataFrame({"s": [1, 2, 2, 3], "t": [2, 2, 3, 2]}), "E", "P", "s", "P",
                      "t")
    g.create_index("P", "k")
    answer, _, walked = both_ways(lambda: g.match_pattern("(a:P)-[e:E]-(b:P {k: 7})"))
    assert answer == walked
    assert len(answer) == 5  # the loop at 2 is met once from each side


# ---- Random differential ----------------------------------------------------------------


def literal(v) -> str:
    if isinstance(v, str):
        return "'" + v + "'"
    return repr(v)


def random_graph(rng: random.Random, indexed: bool) -> tuple[mg.KnowledgeGraph, list]:
    g = mg.KnowledgeGraph()
    values = []
    next_u = 0
    for batch in range(5):
        n = rng.randint(3, 12)
        id_kind = rng.choice(["uniqueid", "int", "float", "string"])
        # Repeated ids and titles in some batches, each one once in others.
        raw = ([rng.randint(0, 9) for _ in range(n)] if rng.random() < 0.5
               else rng.sample(range(10 * batch, 10 * batch + 12), n))
        ids = [str(i) if id_kind == "string" else float(i) if id_kind == "float" else i
               for i in raw]
        titles = [rng.choice(["a", "b", f"t{i}", i]) for i in raw]
        ks = [rng.choice([1, 2, 3, None]) for _ in raw]
        k_kind = rng.choice(["int", "float", "string"])
        frame = pd.DataFrame({
            "id": pd.Series(ids, dtype=object if id_kind == "string" else None),
            "title": pd.Series([str(t) if isinstance(t, str) or batch % 2 else t
                                for t in titles], dtype=object),
            "k": pd.Series([None if k is None else (str(k) if k_kind == "string" else k)
                            for k in ks], dtype=object if k_kind == "string" else "float64"),
            "u": list(range(next_u, next_u + n)),
        })
        next_u += n
        types = {"id": id_kind}
        if k_kind == "int":
            types["k"] = "int"
        node_type = "P" if batch < 4 else "Q"
        g.add_nodes(frame, node_type, "id", "title", column_types=types,
                    conflict_handling="skip" if batch == 2 else "update")
        values += ids + titles + [k for k in ks if k is not None]
    live = g.cypher("MATCH (n) RETURN n.u AS u")
    us = [r["u"] for r in live]
    src = [rng.choice(us) for _ in range(40)]
    dst = [rng.choice(us) for _ in range(40)]
    g.cypher("UNWIND $pairs AS p MATCH (a), (b) WHERE a.u = p[0] AND b.u = p[1] "
             "CREATE (a)-[:E]->(b)",
             params={"pairs": [[a, b] for a, b in zip(src, dst)]})
    doomed = rng.sample(us, 4)
    g.cypher(f"MATCH (n) WHERE n.u IN {doomed} DETACH DELETE n")
    g.add_nodes(pd.DataFrame({"id": [3, 4], "title": ["a", "late"], "k": [2.0, 3.0],
                              "u": [next_u, next_u + 1]}), "P", "id", "title")
    if indexed:
        g.create_index("P", "k")
        g.create_index("P", "title")
    values += [3, 4, 2.0, "late", 1.0, 7, "7"]
    return g, values


def queries(g, v):
    lit = literal(v)
    return [
        lambda: g.type_filter("P").filter({"id": v}).get_nodes(),
        lambda: g.type_filter("P").filter({"title": v}).get_nodes(),
        lambda: g.type_filter("P").filter({"k": v}).get_nodes(),
        lambda: g.type_filter("P").filter({"k": v, "u": {">": 3}}).get_nodes(),
        lambda: g.type_filter("P").sort("u", ascending=False).filter({"id": v}).get_nodes(),
        lambda: g.type_filter("P").filter({"u": {"<": 30}}).filter({"k": v}).get_nodes(),
        lambda: g.match_pattern(f"(n:P {{id: {lit}}})"),
        lambda: g.match_pattern(f"(n:P {{name: {lit}}})-[:E]-(m)"),
        lambda: g.match_pattern(f"(n:P {{k: {lit}}})"),
        lambda: g.match_pattern(f"(n)-[:E]->(m:P {{k: {lit}}})"),
        lambda: g.match_pattern(f"(n:Q)-[:E]-(x)-[e:E]-(m:P {{id: {lit}}})"),
        lambda: g.cypher(f"MATCH (n:P) WHERE n.id = {lit} RETURN n.u"),
        lambda: g.cypher(f"MATCH (n:P) WHERE n.k = {lit} AND n.u >= 0 RETURN n.u"),
        lambda: g.cypher("MATCH (n:P) WHERE n.title = $v RETURN n.u", params={"v": v}),
        lambda: g.cypher(f"MATCH (n:P {{title: {lit}}}) RETURN n.u"),
        lambda: g.cypher(f"MATCH (a)-[:E]->(n:P) WHERE n.k = {lit} RETURN a.u, n.u"),
        lambda: g.cypher(f"MATCH (a:P)<-[:E]-(b)-[:E]-(n:P {{name: {lit}}}) RETURN a.u, b.u"),
        lambda: g.cypher(f"MATCH (n:P) WHERE n.k IN [{lit}, 2] RETURN n.u"),
        lambda: g.cypher(f"MATCH (n:P) WHERE n.title IN [{lit}, 'a'] OR n.u = 1 RETURN n.u"),
        lambda: g.cypher(f"MATCH (a)-[:E]-(n:P) WHERE id(n) = {lit} RETURN a.u, n.u"),
        lambda: g.cypher(f"MATCH (n:P) WHERE n.id IN [{lit}] AND n.k IN [1, 3.0] RETURN n.u"),
        lambda: g.cypher("MATCH (n) UNWIND [1, 2, 3] AS x WITH n, x "
                         f"WHERE n.k = {lit} AND x > 1 RETURN n.u, x"),
        lambda: g.cypher("MATCH (n:P) UNWIND [1, 2, 3] AS x WITH n, x "
                         f"WHERE {lit} = n.id OR x = 9 RETURN n.u, x"),
        lambda: g.cypher("MATCH (n:P) UNWIND [1, 2, 3] AS x WITH n, x "
                         f"WHERE n.name = {lit} RETURN n.u, x"),
    ]


@pytest.mark.parametrize("seed", range(12))
def test_lookups_and_the_chain_end_answer_like_the_scan_and_the_forward_walk(seed):
    rng = random.Random(seed)
    g, values = random_graph(rng, indexed=seed % 3 != 0)
    mg._lookup_report()
    for v in rng.sample(values, min(len(values), 12)):
        if isinstance(v, float) and math.isnan(v):
            continue
        for k, call in enumerate(queries(g, v)):
            answer, _, scanned = both_ways(call)
            assert answer == scanned, (seed, v, k)


def narrowing_chain(rng: random.Random, values: list) -> list:
    """Random narrowing calls from a type filter on, with writes to the same object between
    them and a filter with a lookup after each."""
    steps = [("type_filter", rng.choice([{}, {}, {"sort": "u"}, {"max_nodes": 9},
                                         {"sort": [("k", False)], "max_nodes": 12}]))]
    for _ in range(rng.randint(2, 6)):
        v = rng.choice(values)
        steps.append(rng.choice([
            ("filter", {"u": {rng.choice([">", "<"]): rng.randint(0, 40)}}),
            ("filter", {rng.choice(["id", "title", "k"]): v}),
            ("filter", {"k": v, "u": {">": rng.randint(0, 20)}}),
            ("sort", rng.choice(["u", "k", "title"]), rng.random() < 0.5),
            ("max_nodes", rng.randint(0, 25)),
            ("filter_orphans", rng.random() < 0.5),
            ("cypher", f"CREATE (:P {{id: {literal(v)}, title: 'made', k: 2, u: 99}})"),
            ("cypher", f"MATCH (n:P) WHERE n.u = {rng.randint(0, 40)} DETACH DELETE n"),
            ("cypher", f"MATCH (n) WHERE n.u = {rng.randint(0, 40)} SET n.k = {literal(v)}"),
        ]))
    return steps


def run_chain(seed: int, steps: list, probes: list) -> list:
    g, _ = random_graph(random.Random(seed), indexed=seed % 3 != 0)
    x, seen = g, []
    for name, *args in steps:
        if name == "cypher":
            x.cypher(args[0])  # on the object itself: its selection stays
        elif name == "type_filter":
            x = x.type_filter("P", **args[0])
        elif name == "sort":
            x = x.sort(args[0], ascending=args[1])
        else:
            x = getattr(x, name)(args[0])
        seen.append((x.get_nodes(), x.explain()))
        for probe in probes:
            y = x.filter(probe)
            seen.append((y.get_nodes(), y.node_count(), y.explain()))
    return seen


@pytest.mark.parametrize("seed", range(16))
def test_chains_with_writes_between_calls_answer_like_the_scan(seed):
    rng = random.Random(1000 + seed)
    _, values = random_graph(random.Random(seed), indexed=seed % 3 != 0)
    values = [v for v in values if not (isinstance(v, float) and math.isnan(v))]
    for _ in range(6):
        steps = narrowing_chain(rng, values)
        probes = [{key: rng.choice(values)} for key in ("id", "title", "k")]
        mg._lookup_report(False)
        answer = run_chain(seed, steps, probes)
        mg._lookup_report(True)
        scanned = run_chain(seed, steps, probes)
        mg._lookup_report(False)
        assert answer == scanned, (seed, steps, probes)


@pytest.mark.parametrize("query, plan", [
    ("MATCH (n:P) WHERE n.k IN [1, 2] RETURN n",
     ["NodeScan (MATCH) :P", "Filter (WHERE)", "Projection (RETURN) [n]"]),
    ("MATCH (n:P) WHERE id(n) = 3 RETURN n",
     ["NodeScan (MATCH) :P", "Filter (WHERE)", "Projection (RETURN) [n]"]),
    ("MATCH (n:P) WHERE n.k = 3 RETURN n", ["NodeScan (MATCH) :P", "Projection (RETURN) [n]"]),
])
def test_explain_is_the_same_whatever_a_lookup_answers(query, plan):
    g = chain_graph(50)
    lines = [f"  {k}. {text}" for k, text in enumerate(plan, 1)]
    assert g.cypher("EXPLAIN " + query) == "\n".join(["Query Plan:"] + lines)


def test_a_membership_with_null_or_a_missing_property_keeps_the_scan():
    g = chain_graph(50)
    g.add_nodes(pd.DataFrame({"id": [900], "title": ["bare"]}), "P", "id", "title")
    # A missing property reads as null in a WHERE: null in the list finds the bare node.
    rows = g.cypher("MATCH (n:P) WHERE n.k IN [3, null] RETURN n.title")
    assert rows == [{"n.title": "n3"}, {"n.title": "bare"}]
