"""The physical plan of a Cypher query: which rule chose each step, what each step covers, and
that switching any one rule off (or all of them, the reference mode) changes no answer, no row
order and no error."""

import random

import pandas as pd
import pytest

import mavel_graph
from test_cypher_engine_diff import random_graph, random_query, run, same_rows

RULES = ["listed_nodes", "chain_aggregate", "count_rows", "group_as_made", "stop_at_limit",
         "group_held", "distinct_rows", "match_top_k", "project_top_k", "sort_top_k",
         "project_as_made"]

CHAIN_TOP = ("MATCH (a)-[:R]->(b)-[:S]->(c) RETURN b.name AS k, sum(a.v) AS s "
             "ORDER BY s DESC SKIP 1 LIMIT 2")
ORDERED = "MATCH (a:A) WHERE a.k > 0 RETURN a.name AS n ORDER BY a.v SKIP 1 LIMIT $l"
LISTED = "MATCH (a:A) WHERE a.k = 1 SET a.seen = true REMOVE a.v"
SORT_TAIL = "Skip: SKIP (plain)\nLimit: LIMIT (plain)\n"


@pytest.fixture(autouse=True)
def all_rules_on():
    yield
    mavel_graph._cypher_rules_off("")
    mavel_graph._cypher_strategies(0)


@pytest.mark.parametrize("query, off, plan", [
    # Counting and grouping while matching.
    ("MATCH (a:A)-[:R]->(b) RETURN count(*) AS n", "",
     "Match/ChainAggregate: MATCH RETURN (chain_aggregate)\n"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.k > 1 RETURN count(b) AS n, count(*)", "chain_aggregate",
     "Match/CountRows: MATCH WHERE RETURN (count_rows)\n"),
    ("MATCH (a:A), (b) WHERE a.k > 1 WITH count(a) AS n WHERE n > 1 RETURN n", "",
     "Match/CountRows: MATCH WHERE WITH (count_rows)\nProject: RETURN (plain)\n"),
    ("MATCH (a:A), (b) WHERE a.k > 1 WITH count(a) AS n WHERE n > 1 RETURN n", "count_rows",
     "Match/Rows: MATCH WHERE (plain)\nAggregate: WITH (plain)\nProject: RETURN (plain)\n"),
    (CHAIN_TOP, "",
     "Match/ChainAggregate: MATCH RETURN; reads ORDER BY SKIP LIMIT (chain_aggregate)\n"
     "Sort: ORDER BY; reads SKIP LIMIT (sort_top_k)\n" + SORT_TAIL),
    (CHAIN_TOP, "chain_aggregate",
     "Match/GroupAsMade: MATCH RETURN; reads ORDER BY SKIP LIMIT (group_as_made)\n"
     "Sort: ORDER BY; reads SKIP LIMIT (sort_top_k)\n" + SORT_TAIL),
    (CHAIN_TOP, "chain_aggregate,group_as_made",
     "Match/GroupHeld: MATCH RETURN; reads ORDER BY SKIP LIMIT (group_held)\n"
     "Sort: ORDER BY; reads SKIP LIMIT (sort_top_k)\n" + SORT_TAIL),
    (CHAIN_TOP, "chain_aggregate,group_as_made,group_held,sort_top_k",
     "Match/Rows: MATCH (plain)\nTopK: RETURN ORDER BY; reads SKIP LIMIT (project_top_k)\n"
     + SORT_TAIL),
    ("MATCH (a:A) RETURN a.k AS k, collect(a.name) AS c", "",
     "Match/GroupHeld: MATCH RETURN (group_held)\n"),
    # DISTINCT, top-k, LIMIT.
    ("MATCH (a:A) RETURN DISTINCT a.k AS k", "", "Match/Distinct: MATCH RETURN (distinct_rows)\n"),
    ("MATCH (a:A) RETURN DISTINCT a.k AS k", "distinct_rows",
     "Match/Rows: MATCH (plain)\nDistinct: RETURN (plain)\n"),
    ("MATCH (a:A) RETURN DISTINCT a.name AS n LIMIT 3", "distinct_rows",
     "Match/Rows: MATCH (plain)\nDistinct: RETURN (plain)\nLimit: LIMIT (plain)\n"),
    (ORDERED, "",
     "Match/TopK: MATCH WHERE RETURN ORDER BY; reads SKIP LIMIT (match_top_k)\n" + SORT_TAIL),
    (ORDERED, "match_top_k",
     "Match/Rows: MATCH WHERE (plain)\nTopK: RETURN ORDER BY; reads SKIP LIMIT (project_top_k)\n"
     + SORT_TAIL),
    (ORDERED, "match_top_k,project_top_k",
     "Match/Rows: MATCH WHERE (plain)\nProject: RETURN (plain)\n"
     "Sort: ORDER BY; reads SKIP LIMIT (sort_top_k)\n" + SORT_TAIL),
    ("MATCH (a:A) RETURN a.name AS n ORDER BY a.v LIMIT a.k", "",
     "Match/Rows: MATCH (plain)\nProject: RETURN (plain)\nSort: ORDER BY (plain)\n"
     "Limit: LIMIT (plain)\n"),
    ("MATCH (a:A) RETURN a.name AS n SKIP 2 LIMIT 3", "",
     "Match/StopAtLimit: MATCH; reads SKIP LIMIT (stop_at_limit)\nProject: RETURN (plain)\n"
     + SORT_TAIL),
    ("MATCH (a:A) RETURN a.name AS n SKIP 2 LIMIT 3", "stop_at_limit",
     "Match/ProjectAsMade: MATCH RETURN (project_as_made)\n" + SORT_TAIL),
    ("MATCH (a:A) RETURN a.name AS n SKIP 2 LIMIT 3", "stop_at_limit,project_as_made",
     "Match/Rows: MATCH (plain)\nProject: RETURN (plain)\n" + SORT_TAIL),
    # Plain projections made as the matches come; not before an ORDER BY (which may read
    # names the RETURN does not keep), nor over several patterns.
    ("MATCH (a:A) WHERE a.k > 0 WITH a, a.v * 2 AS x WHERE x > 1 RETURN a.name AS n, x", "",
     "Match/ProjectAsMade: MATCH WHERE WITH (project_as_made)\nProject: RETURN (plain)\n"),
    ("MATCH (a:A)-[r]->(b) RETURN a.name AS n, r.w AS w UNION MATCH (c) RETURN c AS n, 1 AS w",
     "", "Match/ProjectAsMade: MATCH RETURN (project_as_made)\nUnion: UNION (plain)\n"
     "Match/ProjectAsMade: MATCH RETURN (project_as_made)\n"),
    ("MATCH (a:A) WITH a WHERE a.id = 7 RETURN a.name AS n", "",  # the WHERE looks the id up
     "Match/Rows: MATCH (plain)\nProject: WITH (plain)\nProject: RETURN (plain)\n"),
    ("MATCH (a:A) RETURN a.name AS n ORDER BY a.v", "",
     "Match/Rows: MATCH (plain)\nProject: RETURN (plain)\nSort: ORDER BY (plain)\n"),
    ("MATCH (a:A), (b:B) RETURN a.name AS n", "",
     "Match/Rows: MATCH (plain)\nProject: RETURN (plain)\n"),
    # Plain steps, a UNION chain.
    ("UNWIND [1, 2] AS x MATCH (a:A) WHERE a.id = x OPTIONAL MATCH (a)-[:R]->(b) "
     "RETURN x, b.name AS n", "",
     "Unwind: UNWIND (plain)\nMatch/Rows: MATCH WHERE (plain)\n"
     "OptionalMatch: OPTIONAL MATCH (plain)\nProject: RETURN (plain)\n"),
    ("MATCH (a:A) RETURN count(*) AS c UNION ALL MATCH (b:B) RETURN b.name AS c LIMIT 1", "",
     "Match/ChainAggregate: MATCH RETURN (chain_aggregate)\nUnion: UNION (plain)\n"
     "Match/StopAtLimit: MATCH; reads LIMIT (stop_at_limit)\nProject: RETURN (plain)\n"
     "Limit: LIMIT (plain)\n"),
    # Queries that write: the writing executor takes the counting rules but no top-k,
    # DISTINCT or held grouping, and lists the nodes whose writes end the query.
    (LISTED, "", "Match/ListedNodes: MATCH SET REMOVE (listed_nodes)\n"),
    (LISTED, "listed_nodes", "Match/Rows: MATCH (plain)\nSet: SET (plain)\nRemove: REMOVE (plain)\n"),
    ("MATCH (a:A)-[:R]->(b) SET b.seen = true WITH a MATCH (a)-[:R]->(c) "
     "RETURN a.name AS n, count(*) AS c ORDER BY c LIMIT 1", "",
     "Match/Rows: MATCH (plain)\nSet: SET (plain)\nProject: WITH (plain)\n"
     "Match/ChainAggregate: MATCH RETURN; reads ORDER BY LIMIT (chain_aggregate)\n"
     "Sort: ORDER BY (plain)\nLimit: LIMIT (plain)\n"),
    ("CREATE (n:A {id: 99}) WITH n MATCH (m:A) RETURN DISTINCT m.k AS k ORDER BY k LIMIT 1", "",
     "Create: CREATE (plain)\nProject: WITH (plain)\nMatch/Rows: MATCH (plain)\n"
     "Distinct: RETURN (plain)\nSort: ORDER BY (plain)\nLimit: LIMIT (plain)\n"),
])
def test_plan_text(query, off, plan):
    mavel_graph._cypher_rules_off(off)
    assert mavel_graph._cypher_physical_plan(query, {"l": 2}) == plan


@pytest.mark.parametrize("query", [CHAIN_TOP, ORDERED, LISTED])
def test_reference_mode_turns_every_rule_off(query):
    mavel_graph._cypher_strategies(1)
    plan = mavel_graph._cypher_physical_plan(query, {"l": 2})
    mavel_graph._cypher_strategies(0)
    assert all(line.endswith(" (plain)") for line in plan.splitlines()), plan
    assert mavel_graph._cypher_physical_plan(query, {"l": 2}) != plan


def test_rule_names_are_checked():
    q = "MATCH (a:A)-[:R]->(b) RETURN count(*) AS n"
    mavel_graph._cypher_rules_off("chain_aggregate")
    with pytest.raises(ValueError, match="Unknown plan rule: nope"):
        mavel_graph._cypher_rules_off("count_rows,nope")
    # The refused call changed nothing; an empty text turns every rule on again.
    assert "(count_rows)" in mavel_graph._cypher_physical_plan(q)
    mavel_graph._cypher_rules_off("")
    assert "(chain_aggregate)" in mavel_graph._cypher_physical_plan(q)


def answer(g, query, off):
    mavel_graph._cypher_rules_off(off)
    try:
        return run(g, query, False)
    finally:
        mavel_graph._cypher_rules_off("")


@pytest.mark.parametrize("rule", RULES)
def test_each_rule_off_agrees(rule):
    """Every generated query with one rule off answers as with all on and as the reference
    mode: the steps the other rules choose instead (or the plain ones) give the same rows in
    the same order, and the same errors."""
    rng = random.Random(RULES.index(rule) * 7 + 3)
    found = []
    for _ in range(3):
        g = random_graph(rng)
        for _ in range(120):
            q = random_query(rng)
            ref, on, off = run(g, q, True), run(g, q, False), answer(g, q, rule)
            for got in (on, off):
                if ref[0] != got[0] or (ref[0] == "error" and ref != got) or \
                        (ref[0] == "rows" and not same_rows(ref[1], got[1])):
                    found.append((q, ref, got))
    assert not found, found[:3]


@pytest.fixture(scope="module")
def path_graph():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(6), "name": [f"n{i}" for i in range(6)],
                              "k": [i % 3 for i in range(6)]}), "N", "id", "name")
    g.add_connections(pd.DataFrame({"s": range(5), "t": range(1, 6)}), "E", "N", "s", "N", "t")
    return g


@pytest.mark.parametrize("query, limit, rule, ran, rows", [
    # The chain aggregation declines input rows: the step is chosen again without its rule.
    ("UNWIND [1, 2] AS x MATCH (a:N)-[:E]->(b) RETURN count(*) AS n", 2, "chain_aggregate",
     "count", [{"n": 10}]),
    ("UNWIND [1, 2] AS x MATCH (a:N)-[:E]->(b) RETURN a.k AS k, count(*) AS n", 2,
     "chain_aggregate", "groups", [{"k": 0, "n": 4}, {"k": 1, "n": 4}, {"k": 2, "n": 2}]),
    ("MATCH (a:N)-[:E]->(b) RETURN a.k AS k, count(*) AS n", 2, "chain_aggregate", "chain",
     [{"k": 0, "n": 2}, {"k": 1, "n": 2}, {"k": 2, "n": 1}]),
    # A LIMIT that fails is read when the step runs: the top-k declines, the LIMIT reports.
    ("MATCH (a:N) RETURN a.name AS n ORDER BY a.k LIMIT $l", 2, "match_top_k", "",
     [{"n": "n0"}, {"n": "n3"}]),
    ("MATCH (a:N) RETURN a.name AS n ORDER BY a.k LIMIT $l", -1, "match_top_k", "rows",
     "LIMIT requires a non-negative integer"),
])
def test_a_step_that_declines_is_chosen_again(path_graph, query, limit, rule, ran, rows):
    assert f"({rule})" in mavel_graph._cypher_physical_plan(query)
    mavel_graph._cypher_strategies(0)
    try:
        got = path_graph.cypher(query, params={"l": limit})
    except RuntimeError as e:  # the executor's errors
        got = str(e)
    assert mavel_graph._cypher_strategies(0) == ran
    assert got == rows if isinstance(rows, list) else rows in got
