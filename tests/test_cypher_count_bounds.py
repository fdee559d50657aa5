"""Aggregates over chains with more matches than Int64 holds: a count that does not fit ends
the query with an error naming the aggregate, never a wrapped number, and the groups, sums,
minima and maxima of such chains stay right. Also the key a group shows when the chain is
aggregated apart from the rows: the value of the first row that made the group."""

import json
import random

import pandas as pd
import pytest

import mavel_graph
from child_python import run_python

INT64_MAX = 2**63 - 1

# One node with two loops: a chain of h hops from it has 2^h matches.
LOOPS = """
import json, mavel_graph
g = mavel_graph.KnowledgeGraph()
g.cypher("CREATE (a:N {x: 1})-[:E]->(a), (a)-[:E]->(a)")
def chain(h, last="(:N)"):
    return "MATCH (a:N)" + "-[:E]->(:N)" * (h - 1) + "-[:E]->" + last
"""


def overflow(aggregate):
    return ["error", "RuntimeError", f"Cypher execution error: {aggregate} overflows Int64"]


# (hops, the chain's far end, what follows the MATCH, the answer)
CASES = [
    (62, "(:N)", "RETURN count(*) AS c", [{"c": 2**62}]),
    (63, "(:N)", "RETURN count(*) AS c", overflow("count(*)")),
    (64, "(:N)", "RETURN count(*) AS c, sum(a.x) AS s", overflow("count(*)")),
    (64, "(:N)", "RETURN a.x AS k, count(*)", overflow("count(*)")),
    (64, "(b:N)", "RETURN a.x AS k, COUNT(b.x) AS c", overflow("COUNT(b.x)")),
    (64, "(:N)", "RETURN sum(a.x) AS s, avg(a.x) AS v", [{"s": 2.0**64, "v": 1.0}]),
    (64, "(:N)", "RETURN min(a.x) AS lo, max(a.x) AS hi", [{"lo": 1, "hi": 1}]),
    (64, "(:N)", "RETURN a.x AS k, min(a.x) AS lo", [{"k": 1, "lo": 1}]),
    (64, "(b:N)", "RETURN a.x AS k, sum(b.x) AS s, max(b.x) AS hi",
     [{"k": 1, "s": 2.0**64, "hi": 1}]),
    (200, "(b:N)", "RETURN a.x AS k, sum(b.x) AS s, avg(b.x) AS v",
     [{"k": 1, "s": 2.0**200, "v": 1.0}]),
    (200, "(b:N)", "RETURN b.x AS k, sum(a.x) AS s", [{"k": 1, "s": 2.0**200}]),
]


@pytest.mark.parametrize("mode", [0, 2, 3])
def test_chains_past_int64(mode):
    # Run in a child: a chain handed to the rows would make 2^64 of them.
    script = LOOPS + f"""
out = []
for hops, last, tail in {[(h, last, tail) for h, last, tail, _ in CASES]!r}:
    mavel_graph._cypher_strategies({mode})
    try:
        got = g.cypher(chain(hops, last) + " " + tail)
    except Exception as e:
        got = ["error", type(e).__name__, str(e)]
    out.append([got, mavel_graph._cypher_strategies(0)])
print(json.dumps(out))
"""
    results = json.loads(run_python(script, timeout=600))
    for (hops, last, tail, want), (got, strategy) in zip(CASES, results):
        assert got == want, (hops, tail)
        if got[0] != "error":  # (a query that fails notes no strategy)
            assert strategy == "chain", (hops, tail)


def test_counts_on_a_random_graph_match_exact_counts():
    rng = random.Random(7)
    n, m = 1000, 5000
    pairs = set()
    while len(pairs) < m:
        s, t = rng.randrange(n), rng.randrange(n)
        if s != t:
            pairs.add((s, t))
    pairs = sorted(pairs)
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(n), "x": [i % 5 for i in range(n)]}), "N", "id", "id")
    g.add_connections(pd.DataFrame({"s": [p[0] for p in pairs], "t": [p[1] for p in pairs]}),
                      "E", "N", "s", "N", "t")

    def exact(hops):
        # walks without direction per end node, and the sum of the end's x over them
        paths = [1] * n
        for _ in range(hops):
            nxt = [0] * n
            for s, t in pairs:
                nxt[t] += paths[s]
                nxt[s] += paths[t]
            paths = nxt
        return sum(paths), sum(p * (i % 5) for i, p in enumerate(paths))

    for hops in (8, 16):
        count, total = exact(hops)
        query = "MATCH (a:N)" + "-[:E]-(:N)" * (hops - 1) + "-[:E]-(b:N)"
        if count <= INT64_MAX:
            assert g.cypher(query + " RETURN count(*) AS c") == [{"c": count}]
        else:
            with pytest.raises(RuntimeError, match=r"^Cypher execution error: count\(\*\) "
                                                   r"overflows Int64$"):
                g.cypher(query + " RETURN count(*) AS c")
        [row] = g.cypher(query + " RETURN sum(b.x) AS s, avg(b.x) AS v")
        assert row["s"] == pytest.approx(total, rel=1e-9)
        assert row["v"] == pytest.approx(total / count, rel=1e-9)
    assert exact(16)[0] > 2**64  # the store's 16-hop chain did not fit


def test_walked_group_shows_the_key_of_its_first_row():
    # The group of 2 and 2.0: its first row (in match order) holds 2.0 on a node made before
    # the one holding 2, which took a lower slot vacated by a removal. Many other nodes make
    # the walk from the selective last end the cheaper road.
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(20_000)}), "Other", "id", "id")
    g.cypher("CREATE (:A {name: 'gone'}), (:A {name: 'first', k: 2.0}), (:A {name: 'm', k: 1})")
    g.cypher("MATCH (a:A {name: 'gone'}) DELETE a")
    g.cypher("CREATE (:A {name: 'later', k: 2}), (:C {name: 'c1'}), (:C {name: 'c2'})")
    for a in ("first", "later", "m"):
        g.cypher(f"MATCH (a:A {{name: '{a}'}}), (c:C) CREATE (a)-[:S]->(c)")
    query = ("MATCH (a:A)-[:S]->(c:C {name: 'c1'}) RETURN a.k AS k, count(*) AS n "
             "ORDER BY k LIMIT 5")
    mavel_graph._cypher_strategies(1)
    want = g.cypher(query)
    mavel_graph._cypher_strategies(0)
    assert repr(want) == repr([{"k": 1, "n": 1}, {"k": 2.0, "n": 2}])
    for mode in (0, 2, 3):
        mavel_graph._cypher_strategies(mode)
        got = g.cypher(query)
        assert mavel_graph._cypher_strategies(0).split(",")[-1] == "chain", mode
        assert repr(got) == repr(want), mode
