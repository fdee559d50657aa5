"""One equality of values across the numeric kinds, exact and transitive, used alike by
grouping, DISTINCT, IN, lookups and fluent filters, with and without an index: an integer
equals a float only when the float is exactly that integer."""

from __future__ import annotations

import json
import math
import os
import subprocess
import sys

import pandas as pd
import pytest

import mavel_graph as mg

TWO53 = 2**53

# (stored value, probe value, equal?)
PAIRS = [
    (TWO53, float(TWO53), True),
    (TWO53 + 1, float(TWO53), False),  # its nearest double, not the same number
    (2**63 - 1, float(2**63), False),  # past Int64
    (-(2**63), -float(2**63), True),
    (0, -0.0, True),
    (1, math.nan, False),
    (math.nan, math.nan, False),
    (2**63 - 1, 1e300, False),
    (0, 0.5, False),
    (0.5, 0.5, True),
]
PAIR_IDS = [f"{a!r}~{b!r}" for a, b, _ in PAIRS]


def literal(x) -> str:
    """A Cypher literal of a number (the grammar has no exponents)."""
    return str(x) if isinstance(x, int) else f"{x:f}"


def graph(values, index: bool) -> mg.KnowledgeGraph:
    """Nodes of type N named a, b, ... with `k` the given values, in that order."""
    g = mg.KnowledgeGraph()
    for i, v in enumerate(values):
        g.cypher("CREATE (:N {name: $t, k: $v})", params={"t": "abc"[i], "v": v})
    if index:
        g.create_index("N", "k")
    return g


def ids(selection) -> list:
    return [n["id"] for n in selection.get_nodes()]


def names(selection) -> list:
    return [n["title"] for n in selection.get_nodes()]


@pytest.mark.parametrize("index", [False, True], ids=["scan", "index"])
@pytest.mark.parametrize("stored, probe, equal", PAIRS, ids=PAIR_IDS)
def test_filters_in_and_where_agree_on_the_pair(stored, probe, equal, index):
    g = graph([stored, "x"], index)
    want = ["a"] if equal else []
    padded = ["y"] * 9 + [probe]  # long enough to be held as a set
    for conditions in ({"k": probe}, {"k": {"in": [probe]}}, {"k": {"in": padded}}):
        assert names(g.type_filter("N").filter(conditions)) == want, conditions
        assert names(g.filter(conditions)) == want, conditions
    queries = [("MATCH (n:N) WHERE n.k = $p RETURN n.name AS t", {"p": probe}),
               ("MATCH (n:N) WHERE n.k IN [$p, 'y'] RETURN n.name AS t", {"p": probe})]
    if not math.isnan(probe):
        items = ", ".join(["'y'"] * 9 + [literal(probe)])
        queries.append((f"MATCH (n:N) WHERE n.k IN [{items}] RETURN n.name AS t", None))
    for query, params in queries:
        assert [r["t"] for r in g.cypher(query, params=params)] == want, query


@pytest.mark.parametrize("stored, probe, equal",
                         [p for p in PAIRS if isinstance(p[0], int)],
                         ids=[i for i, p in zip(PAIR_IDS, PAIRS) if isinstance(p[0], int)])
def test_id_lookups_agree_on_the_pair(stored, probe, equal):
    g = mg.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [stored, 7]}), "N", "id", column_types={"id": "int"})
    want = [stored] if equal else []
    for conditions in ({"id": probe}, {"id": {"in": [probe]}}, {"id": {"in": [8] * 9 + [probe]}}):
        assert ids(g.type_filter("N").filter(conditions)) == want, conditions
    if not math.isnan(probe):
        items = ", ".join(["8"] * 9 + [literal(probe)])
        rows = g.cypher(f"MATCH (n:N) WHERE n.id IN [{items}] RETURN n.title AS i")
        assert [r["i"] for r in rows] == want


@pytest.mark.parametrize("stored, probe, equal", PAIRS, ids=PAIR_IDS)
def test_grouping_and_distinct_agree_on_the_pair(stored, probe, equal):
    # All NaNs make one key, though NaN equals nothing.
    one_key = equal or (isinstance(stored, float) and math.isnan(stored) and math.isnan(probe))
    g = graph([stored, probe, stored], index=False)
    counts = [3] if one_key else [2, 1]
    for mode in (0, 1, 2, 3):
        mg._cypher_strategies(mode)
        try:
            rows = g.cypher("MATCH (n:N) RETURN n.k AS k, count(*) AS c")
            assert [r["c"] for r in rows] == counts, mode
            assert len(g.cypher("MATCH (n:N) RETURN DISTINCT n.k AS k")) == len(counts)
            rows = g.cypher("MATCH (n:N) RETURN count(DISTINCT n.k) AS c")
            assert rows[0]["c"] == len(counts)
        finally:
            mg._cypher_strategies(0)


def test_grouping_past_2_53_is_the_same_in_every_process_and_strategy():
    # Int64 2^53 and Float64 2^53 are one group, Int64 2^53 + 1 another. The float once
    # joined whichever integer group the hash table met first: answers changed between
    # processes (the table's layout follows its address) and between strategies.
    script = """
import json, mavel_graph as mg
g = mg.KnowledgeGraph()
g.cypher("UNWIND [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20] AS i CREATE (:N {k: i})")
for k in ["9007199254740992", "9007199254740993", "9007199254740992.0"]:
    g.cypher("CREATE (:N {k: " + k + "})")
out = []
for mode in (0, 1, 2, 3):
    mg._cypher_strategies(mode)
    out.append(g.cypher("MATCH (n:N) WHERE n.k > 100 RETURN n.k AS k, count(*) AS c"))
    out.append(g.cypher("MATCH (n:N) RETURN n.k AS k, count(*) AS c")[-2:])
    out.append(g.cypher("MATCH (n:N) WITH n.k AS k RETURN k, count(*) AS c")[-2:])
print(json.dumps(out))
"""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    procs = [subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env)
             for _ in range(16)]
    want = [[{"k": TWO53, "c": 2}, {"k": TWO53 + 1, "c": 1}]] * 12
    for p in procs:
        out, err = p.communicate(timeout=120)
        assert p.returncode == 0, err
        assert json.loads(out) == want

