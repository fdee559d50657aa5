"""Pattern runs kept from row to row within a query while the query writes between the rows
(MERGE evaluates its ON CREATE items row by row): each row's run must see the store as it is
then, as the reference mode (a run made afresh for each row) does."""

import itertools

import pytest

import mavel_graph

QUERIES = [
    # A property name the store learns after the first row's test (KEY: a name never used
    # before in the process, as names are known process-wide).
    "UNWIND [11, 12, 13] AS i MERGE (n:T {v: i}) ON CREATE SET "
    "n.hit = CASE WHEN EXISTS { (m:T {KEY: 1}) } THEN 1 ELSE 0 END, n.KEY = 1 "
    "RETURN n.v AS v, n.hit AS hit",
    # Connections added between the rows, on a variable-length walk from the row's node and
    # on a chain walked from the row's node at its last end.
    "MATCH (s:T {v: 100}), (b:T) WHERE b.v < 100 MERGE (s)-[:L]->(b) "
    "ON CREATE SET b.hit = CASE WHEN EXISTS { (s)-[:L*1..2]->(:T {v: 3}) } THEN 1 ELSE 0 END "
    "RETURN b.v AS v, b.hit AS hit",
    "MATCH (s:T {v: 100}), (b:T) WHERE b.v < 100 MERGE (s)-[:L]->(b) "
    "ON CREATE SET b.hit = CASE WHEN EXISTS { (:T {v: 4})<-[:L]-()-[:L]->(b) } THEN 1 ELSE 0 "
    "END RETURN b.v AS v, b.hit AS hit",
]


FRESH = itertools.count()


def run(query, rules_off):
    query = query.replace("KEY", f"kept_runs_key_{next(FRESH)}")
    g = mavel_graph.KnowledgeGraph()
    g.cypher("UNWIND [100, 101, 102, 1, 2, 3, 4, 5, 6] AS i CREATE (:T {v: i})")
    mavel_graph._cypher_strategies(1 if rules_off else 0)
    try:
        return g.cypher(query)["rows"]
    finally:
        mavel_graph._cypher_strategies(0)


@pytest.mark.parametrize("query", QUERIES)
def test_runs_kept_between_writes_see_the_store_as_it_is(query):
    got = run(query, False)
    want = run(query, True)
    assert any(r["hit"] for r in want) and not all(r["hit"] for r in want)
    assert got == want
