"""WHERE conditions tested where the matcher binds their names, equalities with a value of the
input row sought through a lookup, and UNION branches planned like the first query: each query
gives the rows, in the same order, and the errors of the reference mode (every rule off)."""

import random

import mavel_graph
import pandas as pd
import pytest

from row_compare import rows_match


def outcome(g, query, params=None, reference=False, mode=0):
    """The rows or the error of `query`; `mode` 4 marks the ends of every hop with a compiled
    condition before walking (whatever the sample of the condition says)."""
    mavel_graph._cypher_strategies(1 if reference else mode)
    try:
        return g.cypher(query, params=params or {})
    except Exception as e:  # noqa: BLE001 - the error is the answer compared
        return f"{type(e).__name__}: {e}"
    finally:
        mavel_graph._cypher_strategies(0)


def same_outcome(g, query, params=None, mode=0):
    got = outcome(g, query, params, mode=mode)
    want = outcome(g, query, params, reference=True)
    if isinstance(want, str) or isinstance(got, str):
        assert got == want, query
    else:
        assert rows_match(got, want), (query, got[:5], want[:5])
    return got


def build(seed, n=90):
    """P and Q nodes with nulls and mixed kinds, K and L connections with weights, an index
    on P.tag, and a few deleted nodes and connections."""
    rng = random.Random(seed)
    g = mavel_graph.KnowledgeGraph()
    # Two thirds with integer ages and text tags, a third with float ages and integer tags.
    cut = 2 * n // 3
    ints = [rng.choice([None, *range(20)]) for _ in range(cut)]
    g.add_nodes(pd.DataFrame({"id": range(cut), "name": [f"p{i}" for i in range(cut)],
                              "age": pd.Series(ints, dtype="Int64"),
                              "tag": [rng.choice([None, "ab", "abc", "b", "ca"])
                                      for _ in range(cut)]}), "P", "id", "name")
    g.add_nodes(pd.DataFrame({"id": range(cut, n), "name": [f"p{i}" for i in range(cut, n)],
                              "age": [rng.choice([float("nan"), 3.0, 7.5, 12.0, 0.5])
                                      for _ in range(cut, n)],
                              "tag": [rng.choice([5, 6]) for _ in range(cut, n)]}),
                "P", "id", "name")
    g.add_nodes(pd.DataFrame({"id": range(n, n + 20), "name": [f"q{i}" for i in range(20)],
                              "age": [rng.randrange(20) for _ in range(20)]}), "Q", "id", "name")
    for rel, m in (("K", 4 * n), ("L", n)):
        s = [rng.randrange(n + 20) for _ in range(m)]
        t = [rng.randrange(n + 20) for _ in range(m)]
        w = [rng.choice([None, 1, 2.5, 4]) for _ in range(m)]
        for st, tt in (("P", "P"), ("P", "Q"), ("Q", "P")):
            df = pd.DataFrame({"s": s, "t": t, "w": pd.Series(w, dtype=object)})
            lo = {"P": (0, n), "Q": (n, n + 20)}
            df = df[df.s.between(lo[st][0], lo[st][1] - 1) & df.t.between(lo[tt][0], lo[tt][1] - 1)]
            g.add_connections(df, rel, st, "s", tt, "t", columns=["w"])
    g.create_index("P", "tag")
    g.cypher("MATCH (n:P) WHERE n.id IN [4, 17, 33] DETACH DELETE n")
    g.cypher("MATCH (:P)-[r:K]->(b:P) WHERE b.id IN [5, 6] DELETE r")
    return g


def reuse_slots(g, seed):
    """Nodes and connections added after the deletes, into the slots they freed."""
    rng = random.Random(seed)
    g.add_nodes(pd.DataFrame({"id": range(200, 206), "name": [f"r{i}" for i in range(6)],
                              "age": [rng.randrange(20) for _ in range(6)]}), "P", "id", "name")
    s = [rng.choice([*range(200, 206), *range(0, 60)]) for _ in range(40)]
    t = [rng.choice([*range(200, 206), *range(0, 60)]) for _ in range(40)]
    g.add_connections(pd.DataFrame({"s": s, "t": t, "w": [rng.choice([1, 4]) for _ in s]}),
                      "K", "P", "s", "P", "t", columns=["w"])
    return g


@pytest.fixture(scope="module")
def graphs():
    return [build(seed) for seed in range(3)] + [reuse_slots(build(7), 7)]


QUERIES = [
    # one node, a range, text tests, IN, IS NULL, general expressions
    "MATCH (a:P) WHERE a.age < 5 RETURN a.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE a.age >= 10 AND b.tag STARTS WITH 'a' RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b)-[:K]->(c) WHERE a.tag ENDS WITH 'b' AND c.name CONTAINS '1' "
    "RETURN a.id, b.id, c.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE b.name =~ 'p1.*' AND a.tag IN ['ab', 5, null] "
    "RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE a.age IS NULL AND b.age IS NOT NULL RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P)-[:K]->(c:P) WHERE a.age * 2 > c.age AND NOT b.age = 3 "
    "RETURN a.id, b.id, c.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE a.age = 3 OR b.tag = 5 RETURN a.id, b.id",
    "MATCH (a)-[r]->(b) WHERE r.w > 2 AND type(r) = 'K' AND id(a) < id(b) RETURN a.id, b.id",
    "MATCH (a:P)-[r:K]->(b)-[s:L]->(c) WHERE r.w = s.w AND c.age < 10 RETURN a.id, c.id",
    # scalar functions: null for a value they do not take, moved like the reads they wrap
    "MATCH (a:P)-[r:K]->(b:P) WHERE toString(r.w) = '4' AND size(b.tag) = 2 RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE coalesce(b.age, a.age) > toInteger('15') RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b) WHERE toFloat(b.tag) IS NULL AND toUpper(b.name) ENDS WITH '1' "
    "AND labels(b) CONTAINS 'Q' RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE toLower(a.tag) = 'ab' AND [1][b.age] = 1 AND "
    "toUpper(b.tag) = 'CA' RETURN a.id, b.id",
    # joins: comma patterns and consecutive MATCH clauses, a cycle
    "MATCH (a:P)-[:K]->(b:P), (b)-[:K]->(c:P) WHERE a.age < 3 RETURN a.id, b.id, c.id",
    "MATCH (a:P)-[:K]->(b:P), (b)-[:K]->(c:P) WHERE a.age < 0 RETURN count(*)",
    "MATCH (a:P), (b:Q) WHERE a.age = b.age AND a.tag = 'b' RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b) MATCH (b)-[:L]->(c) WHERE c.age > a.age RETURN a.id, b.id, c.id",
    "MATCH (a:P)-[:K]->(b:P)-[:K]->(c:P)-[:K]->(a) WHERE a.id < b.id RETURN a.id, b.id, c.id",
    "MATCH (a:P)-[:K]->(b:P)<-[:K]-(c:P) WHERE c.age > 15 AND a.age < 4 RETURN a.id, c.id",
    # a later pattern that ends (or passes) on a node the row binds
    "MATCH (a:P)-[:K]->(b:P), (c:P)-[:K]->(b) WHERE a.age < 4 AND c.age > 12 "
    "RETURN a.id, b.id, c.id",
    "MATCH (a:P)-[:K]->(b) WITH a, b MATCH (c)-[r]-(b) RETURN a.id, b.id, c.id, r.w",
    "MATCH (a:P)-[:K]->(b:P) WHERE a.age < 5 MATCH (c:P)-[:K]->(d)-[:L]->(b) "
    "RETURN a.id, b.id, c.id, d.id",
    "MATCH (a:Q)-[:K]->(b:P), (c:P {id: 3})-[:K]->(b) RETURN a.id, c.id",
    "MATCH (a:P)-[:K]->(b:P), (c:P)-[:K]->(b) WHERE a.age < 6 RETURN a.id, c.id LIMIT 5",
    "MATCH (a:Q)-[:K]->(b:P), (c:P)-[:K]->(b)-[:L]->(d) RETURN a.id, c.id, d.id",
    # cycles closed on an earlier node or on nodes bound before, over parallel connections,
    # loops and both directions
    "MATCH (a)-[r:K]-(b)-[s]-(a) RETURN a.id, b.id, r.w, s.w",
    "MATCH (a:P)-[r]->(a) RETURN a.id, r.w",
    "MATCH (a:P)-[:K]->(b:P) WITH a, b MATCH (a)-[r]-(b) RETURN a.id, b.id, r.w",
    "MATCH (a:P)-[:K]->(b:P) WITH a, b MATCH (b)<-[r]-(a) RETURN a.id, b.id, r.w",
    # conditions on the input row alone, or on names of a pattern of a later clause
    "UNWIND [1, 2] AS k MATCH (a:P) WHERE k = 2 AND a.age < k RETURN k, a.id",
    "MATCH (a:P) WHERE a.age < 2 WITH a MATCH (a)-[:K]->(b) WHERE b.age > a.age "
    "RETURN a.id, b.id",
    "OPTIONAL MATCH (x:Nope) MATCH (a:P) WHERE a.age < 1 AND x IS NULL RETURN a.id",
    # EXISTS, a path, a variable-length connection, shortcuts that count, group and stop
    "MATCH (a:P)-[:K]->(b:P) WHERE a.age < 6 AND EXISTS { (b)-[:L]->(:Q) } RETURN a.id, b.id",
    "MATCH (a:P) WHERE NOT EXISTS { (a)-[:K]->() } AND a.age > 10 RETURN a.id",
    "MATCH p = (a:P)-[:K]->(b) WHERE a.age < 3 AND length(p) = 1 RETURN a.id, b.id",
    "MATCH (a:P)-[e:K*1..2]->(b:P) WHERE a.age < 2 AND b.age > 17 RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P)-[:K]->(c) WHERE b.age < 5 RETURN count(*)",
    "MATCH (a:P)-[:K]->(b:P) WHERE b.age > 15 RETURN a.tag, count(*), sum(b.age)",
    "MATCH (a:P)-[:K]->(b)-[:K]->(c) WHERE a.age < 2 AND c.age > b.age RETURN c.tag, count(*)",
    "MATCH (a:P)-[:K]->(b:P)-[:K]->(c:P) WHERE c.age < a.age RETURN a.id, c.id LIMIT 7",
    # equalities with a value of the row: sought by id, title, indexed or plain property
    "UNWIND [3, 5.0, 90, null, 'p3', 4] AS i MATCH (p:P) WHERE p.id = i RETURN i, p.name",
    "UNWIND ['p3', 'p8', 'q2', 3] AS t MATCH (p) WHERE p.name = t RETURN t, p.id",
    "UNWIND ['ab', 5, 'zz', 5.0] AS t MATCH (p:P) WHERE p.tag = t RETURN t, p.id",
    "UNWIND [3, 3.0, 7.5] AS v MATCH (p:P) WHERE v = p.age RETURN v, p.id",
    "UNWIND [[3, 1], [8, 2], ['x', 3]] AS r MATCH (p:P)-[:K]->(q) WHERE p.id = r[0] "
    "RETURN r[1], q.id",
    "UNWIND [1, 2, 9] AS i MATCH (a:P)-[:K]->(b:P) WHERE id(b) = i + 1 AND a.age > 3 "
    "RETURN i, a.id",
    "MATCH (s:Q) WITH s.age AS v MATCH (p:P) WHERE p.age = v RETURN v, p.id",
    "UNWIND $ids AS i MATCH (p:P {tag: 'ab'}) WHERE p.id = i RETURN p.id",
]


@pytest.mark.parametrize("query", QUERIES)
def test_rules_keep_rows_and_order(graphs, query):
    for g in graphs:
        same_outcome(g, query, {"ids": list(range(0, 90, 3))})


@pytest.mark.parametrize("query", [
    # a condition that fails is met on the rows where the WHERE met it, before or after
    # conditions that move
    "MATCH (a:P)-[:K]->(b:P) WHERE [1, 2][b.name] = 1 AND a.age < 0 RETURN a.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE a.age < 0 AND [1, 2][b.name] = 1 RETURN a.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE a.id = 1 AND nosuch(b) = 1 AND b.age < 0 RETURN a.id",
    "UNWIND ['x', 1] AS r MATCH (p:P) WHERE p.id = [1, 2][r] RETURN p.id",
    "UNWIND [1] AS r MATCH (p:P) WHERE p.id = r AND [1][p.name] = 0 RETURN p.id",
])
def test_errors_come_as_in_the_written_order(graphs, query):
    same_outcome(graphs[0], query)


def test_union_branches_are_planned(graphs):
    g = graphs[0]
    query = "MATCH (n:P) WHERE n.id = 5 RETURN n.id UNION ALL MATCH (n:P) WHERE n.id = 6 RETURN n.id"
    same_outcome(g, query)
    mavel_graph._lookup_report()
    assert [r["n.id"] for r in g.cypher(query)] == [5, 6]
    assert mavel_graph._lookup_report()["lookups"] == 2


def test_a_seek_per_input_row(graphs):
    g = graphs[0]
    query = "UNWIND $ids AS i MATCH (p:P) WHERE p.id = i RETURN p.id"
    ids = [1, 2, None, 8, 1000]
    same_outcome(g, query, {"ids": ids})
    mavel_graph._lookup_report()
    g.cypher(query, params={"ids": ids})
    report = mavel_graph._lookup_report()
    assert report["lookups"] == 4 and report["candidates"] == 3


def node_values(g):
    rows = g.cypher("MATCH (p:P) OPTIONAL MATCH (p)-[r:K]->(q:P) RETURN p.id, p.v, q.id, r.w "
                    "ORDER BY p.id, q.id, r.w")
    return rows


@pytest.mark.parametrize("query, params", [
    ("UNWIND $rows AS r MATCH (p:P) WHERE p.id = r[0] SET p.v = r[1]",
     {"rows": [[1, 10], [2, 20], [2, 21], [4, 40], [None, 0]]}),
    ("UNWIND $pairs AS x MATCH (a:P) WHERE a.id = x[0] MATCH (b:P) WHERE b.id = x[1] "
     "CREATE (a)-[:K {w: 9.0}]->(b)", {"pairs": [[1, 2], [2, 1], [3, 33], [5, 5]]}),
])
def test_mutations_through_seeks_write_what_the_rows_write(query, params):
    got, want = build(7), build(7)
    mavel_graph._lookup_report()
    outcome(got, query, params)
    assert mavel_graph._lookup_report()["lookups"] > 0
    outcome(want, query, params, reference=True)
    assert node_values(got) == node_values(want)


@pytest.fixture(scope="module")
def kinds():
    """One property `v` holding every kind on T (mixed), only integers on U, only floats on W,
    only booleans on B; ids and titles of several kinds; R connections carrying the same
    values as `w`; and nodes and connections deleted and added again into their slots."""
    big = 2**53
    mixed = [0, -0.0, 1, 1.5, big + 1, float(big), "x", "ab", None, True, float("nan"), "10",
             -3, 2**63 - 1, "", "abx"]
    g = mavel_graph.KnowledgeGraph()
    create = "UNWIND $rows AS r CREATE (:{} {{id: r[0], title: r[1], v: r[2]}})"
    g.cypher(create.format("T"), params={"rows": [[i, f"t{i}", v] for i, v in enumerate(mixed)]})
    g.cypher(create.format("U"), params={"rows": [[100 + i, i, v] for i, v in
                                                  enumerate([0, 1, -3, big + 1, big, 10])]})
    g.cypher(create.format("W"), params={"rows": [[f"w{i}", f"x{i}", v] for i, v in
                                                  enumerate([0.0, -0.0, 1.0, 1.5, float(big),
                                                             float("nan"), -3.0])]})
    g.cypher(create.format("B"), params={"rows": [[200 + i, "b", v] for i, v in
                                                  enumerate([True, False, True])]})
    g.cypher("CREATE (:E {id: 300, title: 'e'})")
    g.cypher("MATCH (a), (b) WHERE id(a) <> id(b) AND (a.id = 2 OR b.id = 2 OR a.title = b.v) "
             "CREATE (a)-[:R {w: a.v}]->(b)")
    g.cypher("MATCH (a:T)-[r:R]->(b:U) CREATE (b)-[:S {w: r.w, k: 1}]->(a)")
    g.cypher("MATCH (a:T) WHERE a.id IN [3, 7] DETACH DELETE a")
    g.cypher("UNWIND [[3, 2.5], [7, 'ab']] AS r CREATE (:T {id: r[0], title: 'again', v: r[1]})")
    g.cypher("MATCH (a:T {id: 3}), (b:U) CREATE (a)-[:R {w: 2}]->(b)")
    return g


KIND_PARAMS = {"zero": 0, "negzero": -0.0, "nan": float("nan"), "big": 2**53 + 1,
               "bigf": float(2**53), "s": "ab", "none": None, "t": True, "list": [1]}
OPERANDS = ["0", "-0.0", "1", "1.5", "-3", "9007199254740993", "9007199254740992.0", "'x'",
            "'ab'", "''", "null", "true", "$zero", "$negzero", "$nan", "$big", "$bigf", "$s",
            "$none", "$t", "$list"]
NODE_READS = ["a.v", "a.id", "a.title", "a.name", "a.type", "id(a)", "a.missing",
              "a.never_written_anywhere",
              # arithmetic: kinds mixed, division by zero, Int64 overflow, texts joined
              "a.v * 2 - a.id", "-a.v + 1.5", "a.v / 0", "a.id * 4611686018427387904 * 2",
              "a.v + a.title"]
CONNECTION_READS = ["r.w", "r.k", "type(r)", "r.type", "r.connection_type", "r.missing",
                    "r.w * 2 + r.k", "r.k / 0.0 - r.missing"]


def compiled_forms(x):
    """Conditions on the one read `x` of every form the walk tests on the slot."""
    out = []
    for op in ("=", "<>", "<", "<=", ">", ">="):
        out += [f"{x} {op} {c}" for c in OPERANDS] + [f"{c} {op} {x}" for c in OPERANDS[::4]]
    for test in ("STARTS WITH", "ENDS WITH", "CONTAINS"):
        out += [f"{x} {test} {c}" for c in ("'a'", "''", "'x'", "$s", "1", "null")]
        out.append(f"'abx' {test} {x}")
    out += [f"{x} =~ {c}" for c in ("'a.*'", "'^t1'", "'('", "1", "null", "$s")]
    out += [f"{x} IN {lst}" for lst in (
        "[]", "[1, 'ab', null]", "[-0.0, 9007199254740992.0]", "[$nan, $big, $s, $t]",
        "[0, 1, 2, 3, 4, 5, 6, 7, 8, 'x', -3]", "[1.5, 2.5, 'ab', 'x', null, true, 0.0, -1, 10]",
        "[9007199254740993, 't1', 'w1', 100, 'R', 'T', 'U', 'S']")]
    out += [f"{x} IS NULL", f"{x} IS NOT NULL", f"NOT {x} IS NULL"]
    out += [f"{x} > 0 AND {x} < 10", f"{x} < 0 OR {x} = 'ab' OR {x} IS NULL",
            f"NOT ({x} = 1 OR {x} STARTS WITH 'a')", f"({x} >= 1 OR {x} IS NULL) AND NOT {x} = 10",
            f"{x} <> {x}", f"{x} = {x} AND ({x} IN [1, 'x'] OR NOT {x} <= 1.5)"]
    return out


@pytest.mark.parametrize("x", NODE_READS)
def test_conditions_on_a_node_slot(kinds, x):
    for cond in compiled_forms(x):
        # a scan, the far end of a hop, a node met again for every row of an earlier
        # pattern, and the aggregation of a chain
        for query in (f"MATCH (a) WHERE {cond} RETURN a.id",
                      f"MATCH (b:U)-[:R]->(a:T) WHERE {cond} AND b.v > -5 RETURN b.id, a.id",
                      f"MATCH (x:T), (a) WHERE {cond} RETURN x.id, a.id",
                      f"MATCH (a)-[:R]->(b:T) WHERE {cond} RETURN b.id, count(*)"):
            same_outcome(kinds, query, KIND_PARAMS)


@pytest.mark.parametrize("x", CONNECTION_READS)
def test_conditions_on_a_connection_slot(kinds, x):
    for cond in compiled_forms(x):
        for query in (f"MATCH (a)-[r]->(b) WHERE {cond} RETURN a.id, b.id",
                      f"MATCH (a:T)<-[r]-(b:U) WHERE {cond} RETURN a.id, b.id"):
            same_outcome(kinds, query, KIND_PARAMS)
            same_outcome(kinds, query, KIND_PARAMS, mode=4)


def hop_chain_query(rng):
    """A chain of one to three hops of any direction and type (Z has no connections), with
    conditions on some connections, maybe closing on its first node (self-loops, cycles), maybe
    once per input row, ending in rows, a LIMIT or a count."""
    hops = rng.randint(1, 3)
    nodes = [f"n{i}" for i in range(hops + 1)]
    if rng.random() < 0.2:
        nodes[-1] = "n0"
    text, conds = f"(n0{rng.choice(['', ':P', ':Q'])})", []
    for h in range(hops):
        r = f"r{h}"
        kind = rng.choice(["", ":K", ":K", ":L", ":Z"])
        arrow = rng.choice([("-", "->"), ("<-", "-"), ("-", "-")])
        label = "" if nodes[h + 1] == "n0" else rng.choice(["", "", ":P"])
        text += f"{arrow[0]}[{r}{kind}]{arrow[1]}({nodes[h + 1]}{label})"
        if h == 0 or rng.random() < 0.5:
            conds.append(rng.choice([f"{r}.w > 2", f"{r}.w = 1", f"{r}.w IS NULL",
                                     f"{r}.w IN [1, 4]", f"type({r}) = 'L'", f"{r}.w <> 4",
                                     f"{r}.w >= 1 AND {r}.w < 3", f"NOT {r}.w = 2.5"]))
    if rng.random() < 0.3:
        conds.append(f"{nodes[-1]}.age < {rng.randint(3, 15)}")
    rng.shuffle(conds)
    items = ", ".join([f"{n}.id" for n in dict.fromkeys(nodes)] +
                      [f"r{h}.w" for h in range(hops)])
    end = rng.choice([f"RETURN {items}", f"RETURN {items}", f"RETURN {items} LIMIT 4",
                      "RETURN count(*)", f"RETURN {nodes[0]}.id, count(*)"])
    lead = "UNWIND [1, 2] AS k " if rng.random() < 0.2 else ""
    return f"{lead}MATCH {text} WHERE {' AND '.join(conds)} {end}"


@pytest.mark.parametrize("seed", range(4))
def test_marked_hop_ends_keep_rows_and_order(graphs, seed):
    """Conditions on connections at every hop position, both directions and undirected, over
    parallel connections, self-loops, missing and mixed weights and reused slots: the walk
    that takes only the nodes the conditions' connections mark gives the reference rows."""
    rng = random.Random(seed)
    for _ in range(60):
        query = hop_chain_query(rng)
        for g in graphs:
            same_outcome(g, query, mode=4)
            same_outcome(g, query)


@pytest.fixture(scope="module")
def columns():
    """F and G nodes (enough of each for typed columns) with floats holding NaN, -0.0 and
    gaps (`x`), floats about 2^53 (`bf`), integers with gaps and past 2^53 (`r`, `big`), a
    float column turned mixed by one later integer (`x2`), a mixed column (`m`); some F nodes
    removed and their slots taken again by G and F nodes, so the live slots of the two types
    interleave."""
    n = 300
    g = mavel_graph.KnowledgeGraph()
    big = 2**53
    g.add_nodes(pd.DataFrame({
        "id": range(n), "name": [f"f{i}" for i in range(n)],
        "x": pd.array([None if i % 9 == 0 else float("nan") if i % 17 == 0 else
                       -0.0 if i % 13 == 0 else (i % 41) * 0.025 - 0.2 for i in range(n)],
                      dtype="Float64"),
        "r": pd.array([None if i % 11 == 0 else i % 23 - 5 for i in range(n)], dtype="Int64"),
        "big": [big + (i % 5) - 2 for i in range(n)],
        "x2": [(i % 7) * 0.5 for i in range(n)],
        "bf": pd.array([[float(big), -float(big), 2.0 * big, 0.5, None, float("nan"), 3.0][i % 7]
                        for i in range(n)], dtype="Float64"),
        "m": [[1, 0.5, "a", None, True, float("nan"), big + 1, -0.0][i % 8] for i in range(n)],
    }), "F", "id", "name")
    g.add_nodes(pd.DataFrame({"id": range(n, 2 * n), "name": [f"g{i}" for i in range(n)],
                              "x": [(i % 19) * 0.1 - 0.5 for i in range(n)],
                              "r": [i % 13 for i in range(n)]}), "G", "id", "name")
    g.add_connections(pd.DataFrame({"s": [i % n for i in range(2 * n)],
                                    "t": [n + (i * 7) % n for i in range(2 * n)]}),
                      "L", "F", "s", "G", "t")
    g.cypher(f"MATCH (a:F) WHERE a.id IN {list(range(3, n, 10))} DETACH DELETE a")
    g.cypher("UNWIND $i AS i CREATE (:G {id: 1000 + i, title: 'again', x: i * 0.1, "
             "r: i})", params={"i": list(range(15))})
    g.cypher("UNWIND $i AS i CREATE (:F {id: 2000 + i, title: 'again', x: i * 0.1 - 0.5, "
             "r: i - 7, big: 9007199254740992 + i - 7, x2: i * 0.5})", params={"i": list(range(15))})
    g.cypher("CREATE (:F {id: 3000, title: 'mixed', x2: 3, m: 'b'})")
    return g


SCAN_READS = ["n.x", "n.r", "n.big", "n.x2", "n.bf", "n.m", "n.missing"]
SCAN_CONSTANTS = ["0", "-0.0", "0.5", "-3", "0.15", "9007199254740992", "9007199254740993",
                  "9007199254740992.0", "$nan", "$big", "'a'", "null"]


def scan_conditions(x):
    out = []
    for op in ("=", "<>", "<", "<=", ">", ">="):
        out += [f"{x} {op} {c}" for c in SCAN_CONSTANTS]
        out += [f"{c} {op} {x}" for c in SCAN_CONSTANTS[::3]]
    out += [f"{x} > 0.1 AND n.r < 5", f"n.r >= 0 AND {x} <= 0.3 AND n.x2 > 1",
            f"{x} > 0 AND n.name STARTS WITH 'f1'", f"{x} < 1 AND size(n.name) > 3",
            f"{x} > 0 OR n.r = 3", f"NOT {x} > 0.2", f"{x} IN [0.5, 'a', -3, null]",
            f"{x} IS NULL", f"{x} IS NOT NULL AND n.name =~ 'f1.*'", f"{x} STARTS WITH 'a'"]
    return out


@pytest.mark.parametrize("x", SCAN_READS)
def test_conditions_on_a_scanned_type(columns, x):
    # Scans of one type and chains whose node conditions are tested over all nodes at once.
    for cond in scan_conditions(x):
        other = cond.replace("n.", "m.")
        for query in (f"MATCH (n:F) WHERE {cond} RETURN n.id",
                      f"MATCH (n:F) WHERE {cond} RETURN count(*)",
                      f"MATCH (n:F) WHERE {cond} RETURN count(n) AS c, COUNT(*) AS d",
                      f"MATCH (n:F) WHERE {cond} RETURN n.id LIMIT 4",
                      f"MATCH (n:F) WHERE {cond} RETURN n.id SKIP 100 LIMIT 60",
                      f"MATCH (n:F) WHERE {cond} RETURN n.id AS id UNION ALL "
                      f"MATCH (n:G) WHERE {cond} RETURN n.id AS id",
                      f"MATCH (n:G) WHERE {cond} RETURN n.r AS id UNION "
                      f"MATCH (n:F) WHERE {cond} RETURN n.r AS id",
                      f"MATCH (k:F)-[:L]->(m:G) WHERE {other} RETURN count(*), sum(k.r)",
                      # the first node of longer patterns narrowed the same way
                      f"MATCH (n:F)-[:L]->(m:G) WHERE {cond} RETURN n.id, m.id",
                      f"MATCH (n:F)-[:L]->(m:G)<-[:L]-(k:F) WHERE {cond} "
                      f"RETURN n.id, m.id, k.id LIMIT 9",
                      f"UNWIND [1, 2] AS u MATCH (n:F)-[:L*1..2]-(m) WHERE {cond} "
                      f"RETURN u, n.id, m.id",
                      f"MATCH (n:F)-[:L]->(m:G), (k:F)-[:L]->(m) WHERE {cond} AND k.r > 4 "
                      f"RETURN n.id, k.id"):
            same_outcome(columns, query, KIND_PARAMS)


@pytest.mark.parametrize("query", [
    # counted once per input row; a row binding the node, or holding it as null; conditions
    # read before the walk, one that fails, and one left for the complete rows
    "UNWIND [1, 2, 3] AS k MATCH (n:F) WHERE {c} RETURN count(*)",
    "UNWIND [1, 2] AS k MATCH (n:F) WHERE {c} RETURN k, count(*) AS c",
    "MATCH (n:F) WITH n LIMIT 9 MATCH (n:F) WHERE {c} RETURN count(*)",
    "OPTIONAL MATCH (n:Nothing) WITH n MATCH (n:F) WHERE {c} RETURN count(*)",
    "UNWIND [true, false, null] AS k MATCH (n:F) WHERE k AND {c} RETURN count(*)",
    "WITH 0 AS k MATCH (n:F) WHERE {c} AND 1 / k > 0 RETURN count(*)",
    "WITH 0 AS k MATCH (n:F) WHERE 1 / k > 0 AND {c} RETURN count(*)",
    "UNWIND [0, 1] AS k MATCH (n:F) WHERE {c} AND n.r > k RETURN count(*)",
    "MATCH (n:F) WHERE {c} WITH count(*) AS c RETURN c",
    "MATCH (n:F) WHERE {c} RETURN count(*) AS c, count(n) ORDER BY c SKIP 1",
])
def test_counts_of_a_scanned_type_per_input_row(columns, query):
    for c in ("n.x > 0", "n.x >= -0.0", "n.r < 3 AND n.r >= -3", "n.r <> 0", "n.x2 = 1.5",
              "n.m > 0.5", "n.name ENDS WITH '7'"):
        same_outcome(columns, query.format(c=c), KIND_PARAMS)


@pytest.fixture(scope="module")
def long_type():
    """A type of 22,500 nodes (its list read in blocks of 256 up to 16,384 entries, the last
    one partial), with an integer `r` that has gaps and a float `x` that holds NaN, each node
    linked to one of 500 H; some removed nodes, their slots taken again, last in the list."""
    n = 22500
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({
        "id": range(n),
        "r": pd.array([None if i % 10 == 7 else i % 1000 for i in range(n)], dtype="Int64"),
        "x": [float("nan") if i % 13 == 0 else (i % 97) / 97 for i in range(n)],
    }), "A", "id")
    g.add_nodes(pd.DataFrame({"id": range(n, n + 500)}), "H", "id")
    g.add_connections(pd.DataFrame({"s": range(n), "t": [n + i % 500 for i in range(n)]}),
                      "L", "A", "s", "H", "t")
    g.cypher(f"MATCH (a:A) WHERE a.id IN {list(range(5, n, 2000))} DETACH DELETE a")
    g.cypher("UNWIND [0, 1, 2, 3, 4, 5, 6] AS i MATCH (h:H) WHERE h.id = 22500 + i "
             "CREATE (a:A {id: 30000 + i, r: i, x: 0.5})-[:L]->(h)")
    return g


@pytest.mark.parametrize("query", [
    "MATCH (a:A)-[:L]->(h:H) WHERE a.r < 2 RETURN a.id, h.id",
    "MATCH (a:A)-[:L]->(h:H) WHERE a.r >= 998 OR a.x > 0.985 RETURN a.id, h.id",
    "MATCH (a:A)-[:L]->(h:H) WHERE a.r = 3 RETURN a.id, h.id SKIP 20 LIMIT 5",
    "MATCH (a:A)-[:L]->(h:H) WHERE NOT a.x < 0.98 AND a.id > 22300 RETURN a.id LIMIT 4",
    "MATCH (a:A)-[:L]->(h:H)<-[:L]-(b:A) WHERE a.r < 1 AND b.id > 22000 RETURN a.id, b.id",
    "MATCH (a:A)-[:L]->(h:H), (b:A)-[:L]->(h) WHERE a.r < 2 AND b.r >= 500 AND b.r < 503 "
    "RETURN count(*)",
    "MATCH (a:A)-[:L]->(h:H) WHERE a.r < 2 MATCH (b:A)-[:L]->(h) WHERE b.r >= 500 AND b.r < 503 "
    "RETURN a.id, b.id",
])
def test_a_long_type_narrowed_in_blocks(long_type, query):
    rows = same_outcome(long_type, query)
    assert rows


def hub_graph(seed):
    """600 A, each linked to two far nodes of a few H and G met many times (the first ones in
    the type lists most often), with nulls, texts and an integer `k` that is a text on h9 and g9,
    met only from the last A; G made after H, so their rows in their tables match."""
    rng = random.Random(seed)
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(600), "name": [f"a{i}" for i in range(600)],
                              "tag": [rng.choice([None, "x", "g", "h1"]) for _ in range(600)]}),
                "A", "id", "name")
    for t, base, mark in (("H", 1000, "x"), ("G", 2000, "y")):
        g.add_nodes(pd.DataFrame({
            "id": range(base, base + 10),
            "name": [f"{t.lower()}{i}{mark if i % 3 == 0 else ''}" for i in range(10)],
            "tag": [rng.choice([None, "Ab", "ab", "b"]) for _ in range(10)],
            "k": pd.Series([None if i == 4 else i % 3 for i in range(10)], dtype="Int64"),
        }), t, "id", "name")
    g.cypher("MATCH (h) WHERE h.id IN [1009, 2009] SET h.k = h.name")
    far = [1000 + i for i in range(9)] + [2000 + i for i in range(9)]
    s, t = [], []
    for a in range(600):
        for _ in range(2):
            s.append(a)
            t.append(far[min(int(rng.expovariate(0.3)), len(far) - 1)])
    for a, late in ((560, 1009), (575, 2009), (590, 1009)):
        s.append(a)
        t.append(late)
    df = pd.DataFrame({"s": s, "t": t})
    g.add_connections(df[df.t < 2000], "R", "A", "s", "H", "t")
    g.add_connections(df[df.t >= 2000], "R", "A", "s", "G", "t")
    return g


def reuse_hub_slots(g):
    """Two hubs removed and their slots taken by new nodes of the other type and new texts."""
    g.cypher("MATCH (h) WHERE h.id IN [1000, 2001] DETACH DELETE h")
    g.add_nodes(pd.DataFrame({"id": [3000], "name": ["g-new"], "k": [2]}), "G", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [3001], "name": ["hx-new"], "k": [0]}), "H", "id", "name")
    g.cypher("UNWIND $ids AS i MATCH (a:A) WHERE a.id = i MATCH (h) WHERE h.id IN [3000, 3001] "
             "CREATE (a)-[:R]->(h)", params={"ids": list(range(0, 600, 2))})
    return g


@pytest.fixture(scope="module")
def hubs():
    return [hub_graph(0), hub_graph(1), reuse_hub_slots(hub_graph(2))]


@pytest.mark.parametrize("query", [
    # functions of the far node, nulls, parameters; H and G through an unlabelled node
    "MATCH (a:A)-[:R]->(h:H) WHERE toUpper(h.name) CONTAINS 'X' RETURN a.id, h.id",
    "MATCH (a:A)-[:R]->(h) WHERE toUpper(h.name) CONTAINS $s RETURN a.id, h.id",
    "MATCH (a:A)-[:R]->(h) WHERE toLower(h.tag) = 'ab' OR coalesce(h.k, 7) = 1 RETURN a.id, h.id",
    "MATCH (a:A)-[:R]->(h) WHERE NOT toLower(h.tag) STARTS WITH 'a' RETURN a.id, h.id",
    "MATCH (a:A)-[:R]->(h) WHERE a.id > 100 AND toString(id(h)) ENDS WITH '3' RETURN a.id, h.id",
    "MATCH (a:A)-[:R]->(h) WHERE CASE WHEN h.k IS NULL THEN true ELSE toUpper(h.name) = h.name "
    "END RETURN a.id, h.id",
    # other names beside the far node's: never kept per node
    "MATCH (a:A)-[:R]->(h) WHERE toUpper(h.name) CONTAINS toUpper(a.tag) RETURN a.id, h.id",
    "UNWIND ['', 'X', 'G'] AS s MATCH (a:A)-[:R]->(h) WHERE s + toUpper(h.name) STARTS WITH 'XH' "
    "RETURN s, a.id, h.id",
    "MATCH (b:A) WHERE b.id < 8 MATCH (a:A)-[:R]->(h) WHERE size(b.tag) + size(h.name) = 4 "
    "RETURN b.id, a.id, h.id",
    "MATCH (a:A)-[:R]->(h) WHERE [coalesce(h.k, 0), 1, 2][coalesce(size(a.tag), 3) - 1] = 1 "
    "RETURN a.id, h.id",
    "MATCH (a:A)-[:R]->(h) WHERE CASE WHEN a.tag = 'x' THEN h.k = 1 ELSE h.k = 2 END "
    "RETURN a.id, h.id",
    # the shortcuts that count, group, stop early, join and match optionally
    "MATCH (a:A)-[:R]->(h) WHERE toUpper(h.name) CONTAINS 'X' RETURN h.id, count(*)",
    "MATCH (a:A)-[:R]->(h) WHERE toUpper(h.name) CONTAINS 'Y' RETURN count(*)",
    "MATCH (a:A)-[:R]->(h) WHERE toUpper(h.name) CONTAINS 'X' RETURN a.id LIMIT 300",
    "MATCH (a:A)-[:R]->(h)<-[:R]-(b:A) WHERE a.id < 30 AND toLower(h.tag) = 'ab' "
    "RETURN a.id, b.id",
    "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(h:G) WHERE toUpper(h.name) CONTAINS 'Y' "
    "RETURN a.id, h.id",
    # errors: the far node met first that fails, after many kept verdicts
    "MATCH (a:A)-[:R]->(h) WHERE [1, 2, 3][coalesce(h.k, 0)] > 1 RETURN a.id, h.id",
    "MATCH (a:A)-[:R]->(h) WHERE toUpper(h.name) CONTAINS 'X' AND [1, 2, 3][coalesce(h.k, 0)] > 1 "
    "RETURN a.id",
    "MATCH (a:A)-[:R]->(h) WHERE a.id <> 560 AND [1, 2, 3][coalesce(h.k, 0)] > 1 RETURN a.id",
    "MATCH (a:A)-[:R]->(h:G) WHERE [1, 2, 3][coalesce(h.k, 0)] > 1 RETURN a.id, h.id",
])
def test_far_node_conditions_kept_per_node(hubs, query):
    for g in hubs:
        same_outcome(g, query, {"s": "G"})


def test_kept_verdicts_end_with_their_run():
    """A condition kept per node in one run is decided again after writes change the nodes
    (in a later clause, a later query of the same text, removed and reused slots)."""
    query = ("MATCH (a:A)-[:R]->(h) WHERE toUpper(h.name) CONTAINS 'X' "
             "OR [1, 2, 3][coalesce(h.k, 0)] = 3 RETURN a.id, h.id, h.name")
    steps = [
        "MATCH (h:H) WHERE h.id < 1005 SET h.name = toUpper(h.name) + 'x' RETURN count(*)",
        "MATCH (a:A)-[:R]->(h) WHERE toUpper(h.name) CONTAINS 'X' SET h.name = 'done' "
        "WITH DISTINCT a MATCH (a)-[:R]->(h) WHERE toUpper(h.name) CONTAINS 'D' "
        "RETURN a.id, h.id, h.name",
        "MATCH (a:A)-[:R]->(h) WHERE a.id IN [5, 7] SET h.name = 'x' + h.name "
        "WITH count(*) AS n MATCH (a:A)-[:R]->(h) WHERE toUpper(h.name) CONTAINS 'X' "
        "RETURN n, a.id, h.id",
        "MATCH (h:G) SET h.k = 2 RETURN count(*)",
        "MATCH (h:G) WHERE h.id = 2009 SET h.k = 'g' RETURN count(*)",
    ]
    got, want = hub_graph(3), hub_graph(3)

    def same(q):
        a, b = outcome(got, q), outcome(want, q, reference=True)
        if isinstance(a, dict) and isinstance(b, dict):
            assert a["stats"] == b["stats"], (q, step)
            a, b = a.get("rows", []), b.get("rows", [])
        assert a == b if isinstance(a, str) or isinstance(b, str) else rows_match(a, b), (q, step)

    for step in [None, *steps, "reuse"]:
        if step == "reuse":
            reuse_hub_slots(got)
            reuse_hub_slots(want)
        elif step is not None:
            same(step)
        same(query)


@pytest.fixture(scope="module")
def flags():
    """P nodes (enough for typed columns, ids kept as UniqueId) with a flag column with gaps
    (`act`), integer and float columns with gaps (`age`, `f`), a mixed column holding nulls
    (`m`); some removed and their slots taken again by P and Q nodes; K connections between
    P nodes; R nodes with Int64 ids (negative, past 2^32) and S nodes with text ids."""
    n = 300
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({
        "id": range(n),
        "act": [i % 3 == 0 for i in range(n)],
        "age": pd.array([None if i % 5 == 0 else i % 40 for i in range(n)], dtype="Int64"),
        "f": pd.array([None if i % 6 == 0 else float("nan") if i % 11 == 0 else i * 0.5
                       for i in range(n)], dtype="Float64"),
        "m": [[1, None, "a", True, 2.5][i % 5] for i in range(n)],
    }), "P", "id")
    g.cypher(f"MATCH (a:P) WHERE a.id IN {list(range(5, n, 12))} DETACH DELETE a")
    g.cypher(f"MATCH (a:P) WHERE a.id IN {list(range(0, n, 7))} REMOVE a.act")
    g.add_nodes(pd.DataFrame({"id": [-4, 2**32 + 1, 2**40, 2**63 - 1, -2**63, 3],
                              "act": [True, False, True, False, True, False]}), "R", "id",
                column_types={"id": "int64"})
    g.add_nodes(pd.DataFrame({"id": ["t", "3"], "act": [True, False]}), "S", "id")
    g.cypher("UNWIND [[true, 3], [false, 7]] AS r CREATE (:P {act: r[0], age: r[1]})")
    g.cypher("CREATE (:P {m: null, f: 1.5})")
    g.add_connections(pd.DataFrame({"s": [i % n for i in range(2 * n)],
                                    "t": [(i * 7) % n for i in range(2 * n)]}),
                      "K", "P", "s", "P", "t")
    g.cypher("UNWIND [[0, true], [1, false], [2, true]] AS r CREATE (:Q {id: 900 + r[0], act: r[1], age: r[0]})")
    return g


FLAG_CONDITIONS = (
    [f"{x} {op} {c}" for x in ("n.id", "id(n)") for op in ("=", "<>", "<", "<=", ">", ">=")
     for c in ("0", "-4", "50", "4294967297", "9223372036854775807", "$nan", "'t'")]
    + [f"{c} {op} n.id" for op in ("<", ">=", "=") for c in ("-1", "50", "1099511627776")]
    + [f"{x} {op} {c}" for x in ("n.act", "n.m") for op in ("=", "<>", "<", ">=")
       for c in ("true", "false")]
    + [f"true {op} n.act" for op in ("<", "=", ">")]
    + [f"{x} IS {neg}NULL" for x in ("n.act", "n.age", "n.f", "n.m", "n.missing", "n.id")
       for neg in ("", "NOT ")]
    + ["n.act = true AND n.age IS NOT NULL AND n.id < 200", "NOT n.act = false OR n.f IS NULL"])


@pytest.mark.parametrize("cond", FLAG_CONDITIONS)
def test_ids_flags_and_presence(flags, cond):
    """Ids of every kind against integers, flags against booleans and IS [NOT] NULL on every
    column layout, over removed and reused slots, scanned and met at the far end of a hop."""
    for query in (f"MATCH (n:P) WHERE {cond} RETURN n.id",
                  f"MATCH (n) WHERE {cond} RETURN n.id, n.act",
                  f"MATCH (x:Q), (n) WHERE {cond} RETURN x.id, n.id",
                  f"MATCH (x:P)-[:K]->(n) WHERE {cond} AND x.age > 30 RETURN x.id, n.id",
                  f"MATCH (n:P) WHERE {cond} RETURN n.age AS age, count(*) ORDER BY age"):
        same_outcome(flags, query, {"nan": float("nan")})


@pytest.mark.parametrize("cond", [
    "n.age IS NOT NULL AND n.f IS NOT NULL", "n.m IS NULL OR NOT n.act IS NULL",
    "NOT (n.age IS NULL OR n.id >= 150)", "n.id < 50", "50 > n.id", "n.id <> 4294967297",
    "n.f IS NULL AND (n.id <> 7 OR n.m IS NOT NULL)", "n.f > 20 OR n.age IS NULL",
    "n.age IS NOT NULL AND NOT (n.f IS NULL OR n.id > 200)",
])
def test_combined_conditions_tested_a_block_at_a_time(flags, cond):
    """AND, OR and NOT of presence tests, id comparisons and typed comparisons, tested over
    blocks of nodes: by a scan of the type, the first node of a second MATCH, a top-k, a
    grouping and a count of a chain."""
    for query in (f"MATCH (n:P) WHERE {cond} RETURN n.id ORDER BY n.f * n.age DESC, n.id LIMIT 7",
                  f"MATCH (n:P) WHERE {cond} RETURN n.age AS age, count(*) ORDER BY age",
                  f"MATCH (x:Q) WHERE x.age > 0 MATCH (n:P) WHERE {cond} RETURN count(*)",
                  f"MATCH (x:Q) WHERE x.age > 0 MATCH (n:P) WHERE {cond} RETURN x.id, n.id",
                  f"MATCH (n) WHERE {cond} RETURN count(*)",
                  f"MATCH (n:P)-[:K]->(x:P) WHERE {cond} RETURN count(*), sum(x.age)"):
        same_outcome(flags, query)


CASED_TEXTS = ["stra\u00dfe", "\u0130stanbul", "\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3",
               "\u03c3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2", "\ufb01le", "Caf\u00e9", "ab", "AB",
               "", "Y12x", "xy12", None, 5, 2.5, True, "aB y12"]


@pytest.fixture(scope="module")
def cased():
    """C nodes (enough that a far node's verdicts are kept) whose titles and text column `t`
    hold ASCII and other texts (letters that grow or keep a dot when mapped, Greek with a
    final sigma), numbers, booleans and nulls; `t` missing on every seventh node, a few nodes
    removed and their slots taken by nodes of another type; P nodes with L connections to
    the C nodes, each C node reached many times."""
    n = 320
    g = mavel_graph.KnowledgeGraph()
    texts = [CASED_TEXTS[(i * 5) % len(CASED_TEXTS)] for i in range(n)]
    names = [f"{CASED_TEXTS[i % 11]}{i}" for i in range(n)]
    g.add_nodes(pd.DataFrame({"id": range(n), "name": names, "t": pd.Series(texts, dtype=object)}),
                "C", "id", "name")
    g.cypher(f"MATCH (c:C) WHERE c.id IN {list(range(0, n, 7))} REMOVE c.t")
    g.cypher(f"MATCH (c:C) WHERE c.id IN {list(range(3, n, 29))} DETACH DELETE c")
    g.cypher("UNWIND [0, 1, 2, 3, 4, 5] AS i CREATE (:D {id: 1000 + i, t: 'STRASSE'})")
    g.add_nodes(pd.DataFrame({"id": range(2000, 2000 + 3 * n)}), "P", "id")
    g.add_connections(pd.DataFrame({"s": [2000 + i for i in range(3 * n)],
                                    "t": [(i * 13) % n for i in range(3 * n)]}),
                      "L", "P", "s", "C", "t")
    return g


CASED_CONDITIONS = [
    "toUpper(c.t) CONTAINS 'Y12'", "toLower(c.t) STARTS WITH 'ab'", "toUpper(c.t) = 'STRASSE'",
    "toLower(c.t) = 'i\u0307stanbul'", "toUpper(c.name) ENDS WITH '\u03a30'",
    "toLowerCase(c.t) =~ 'caf.*'", "toUpper(c.t) CONTAINS ''", "toUpper(c.t) <> 'AB'",
    "'AB' = toUpperCase(c.t)", "toUpper(c.t) IS NULL", "toLower(c.t) IN ['ab', $g, 5]",
    "NOT toUpper(c.t) STARTS WITH $s", "toUpper(c.t) CONTAINS $none", "toUpper(c.t) = $none",
    "toUpper(c.t) = toUpper(c.name)", "toUpper(c.t) < 'M'", "toLower(toUpper(c.t)) = 'ab'",
    "toUpper(c.t) ENDS WITH 'LE' OR toLower(c.name) CONTAINS '\u03c3\u03af'",
    "toUpper(c.t) = 5", "toUpper(c.missing) = 'A'", "toLower(c.t) = c.t"]


@pytest.mark.parametrize("cond", CASED_CONDITIONS)
def test_letter_case_of_a_text_read_in_place(cased, cond):
    """toUpper / toLower of a node's text inside a text test, an equality, a regex, IN or IS
    NULL: scanned, met at the far end of many hops (the chain walked from that end where the
    condition passes few nodes), counted through a chain, with the rows and order of the
    reference mode."""
    params = {"s": "AB", "g": "\u03c3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2", "none": None}
    for query in (f"MATCH (c:C) WHERE {cond} RETURN c.id",
                  f"MATCH (c) WHERE {cond} RETURN count(*)",
                  f"MATCH (p:P)-[:L]->(c:C) WHERE {cond} RETURN p.id, c.id",
                  f"MATCH (p:P)-[:L]->(c) WHERE {cond} AND p.id > 2100 RETURN count(*)",
                  f"MATCH (p:P)-[:L]->(c:C) WHERE {cond} RETURN p.id, c.t LIMIT 7",
                  f"MATCH (x:C)<-[:L]-(p:P)-[:L]->(c:C) WHERE {cond} RETURN x.id, p.id"):
        same_outcome(cased, query, params)


def test_letter_case_answers(cased):
    """A few answers worked out here: a letter that grows, a dotted capital, a final sigma."""
    rows = cased.cypher("MATCH (c:C) RETURN c.id AS id, c.t AS t")
    texts = {r["id"]: r["t"] for r in rows}
    for cond, want in (("toUpper(c.t) = 'STRASSE'", lambda t: t == "stra\u00dfe"),
                       ("toLower(c.t) = 'i\u0307stanbul'", lambda t: t == "\u0130stanbul"),
                       ("toLower(c.t) ENDS WITH '\u03c6\u03bf\u03c2'",
                        lambda t: t is not None and t.lower().endswith("\u03c6\u03bf\u03c2")),
                       ("toUpper(c.t) CONTAINS 'Y12'", lambda t: "Y12" in t.upper())):
        expect = sorted(i for i, t in texts.items() if isinstance(t, str) and want(t))
        assert expect, cond
        got = cased.cypher(f"MATCH (c:C) WHERE {cond} RETURN c.id AS id ORDER BY id")
        assert [r["id"] for r in got] == expect, cond


# EXISTS of one hop from the row's node: walked from the node's own lists ("exists-walk"), and
# once the rows have walked what one pass over the store reads, answered from the set of near
# nodes made in that pass ("semi-join"), with the rows and order of the matcher's run per row.
ONE_HOP_EXISTS = [
    "MATCH (a:P) WHERE EXISTS { (a)-[:K]->(:Q) } RETURN a.id",
    "MATCH (a:P) WHERE EXISTS { (a)<-[:K]-(:Q) } RETURN a.id",
    "MATCH (a:P) WHERE EXISTS { (:Q)<-[:K]-(a) } RETURN a.id",
    "MATCH (a) WHERE NOT EXISTS { (a)-[]-() } RETURN a.id",
    "MATCH (a:Q) WHERE NOT EXISTS { (a)-[:L]-(:P) } RETURN a.id",
    "MATCH (a:P) WHERE EXISTS { (a)-[:K]->(:P {tag: 'ab'}) } AND a.age < 10 RETURN a.id",
    "MATCH (a:P) WHERE EXISTS { (a)-[]->({age: 3.0}) } RETURN a.id",
    "MATCH (a:P) WHERE EXISTS { (a)-[:K {w: 2.5}]->() } RETURN a.id",
    "MATCH (a:P) WHERE NOT EXISTS { (a)<-[r:K {w: 4}]-(b:P {tag: 'ab'}) } RETURN a.id",
    "MATCH (a:P) WHERE EXISTS { (a:Q)-[:K]-() } OR a.id < 3 RETURN a.id",
    "MATCH (a:P) WHERE EXISTS { (a)-[:K]->(:Nope) } OR EXISTS { (a)-[:Nope]->() } RETURN a.id",
    # the row's node in the chain aggregation, in a later clause, in a projection
    "MATCH (a:P)-[:L]->(b) WHERE EXISTS { (b)-[:K]->(:Q) } RETURN count(*)",
    "MATCH (a:P) WITH a, a.age AS g WHERE NOT EXISTS { (a)-[:K]->(:P) } RETURN a.id, g",
    "MATCH (a:P) RETURN a.id, CASE WHEN EXISTS { (a)-[:K]->(:Q) } THEN 1 ELSE 0 END AS e",
]
# Rows the set cannot answer: the far node or the connection bound by the row, a node bound to
# null through OPTIONAL MATCH.
WALKED_EXISTS = [
    "MATCH (a:P)-[:K]->(b) WHERE EXISTS { (a)-[:L]->(b) } RETURN a.id, b.id",
    "MATCH (a:P)-[r:K]->(b) WHERE EXISTS { (a)-[r]->() } RETURN a.id, b.id",
    "MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(x:Q) WITH a, x WHERE NOT EXISTS { (x)-[:K]->() } "
    "RETURN a.id, x.id",
    "MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(x:Q) "
    "RETURN a.id, x.id, CASE WHEN EXISTS { (x)-[:K]-() } THEN 1 ELSE 0 END AS e",
]


@pytest.mark.parametrize("query", ONE_HOP_EXISTS + WALKED_EXISTS)
def test_one_hop_exists_from_a_set_of_near_nodes(graphs, query):
    for g in graphs:
        assert not isinstance(same_outcome(g, query), str), query
    if query in ONE_HOP_EXISTS:
        mavel_graph._cypher_plan()
        outcome(graphs[0], query)
        assert "exists-walk" in mavel_graph._cypher_plan(), query


@pytest.mark.parametrize("query", [
    # a write in an earlier clause: its connections count
    "MATCH (a:P) WHERE a.id < 30 MATCH (q:Q {id: 95}) CREATE (a)-[:K]->(q) "
    "WITH count(*) AS c MATCH (a:P) WHERE EXISTS { (a)-[:K]->(:Q) } RETURN c, a.id",
    "MATCH (a:P)-[r:K]->(:Q) DELETE r WITH count(*) AS c "
    "MATCH (a:P) WHERE NOT EXISTS { (a)-[:K]->(:Q) } RETURN c, a.id",
    "MATCH (q:Q) SET q.age = 99 WITH count(*) AS c "
    "MATCH (a:P) WHERE EXISTS { (a)-[:K]->(:Q {age: 99}) } RETURN c, a.id",
    # a write in the same clause, row after row
    "MATCH (a:P) WHERE a.id < 40 "
    "SET a.e = CASE WHEN EXISTS { (a)-[:K]->(:P {tag: 'gone'}) } THEN 1 ELSE 0 END, "
    "a.tag = 'gone' RETURN a.id, a.e",
])
def test_one_hop_exists_sees_the_writes_of_its_query(query):
    got, want = build(5), build(5)
    a, b = outcome(got, query), outcome(want, query, reference=True)
    assert isinstance(a, dict) and isinstance(b, dict), (a, b)
    assert a["stats"] == b["stats"] and rows_match(a["rows"], b["rows"]), query
    after = "MATCH (a:P) WHERE EXISTS { (a)-[:K]->(:Q) } RETURN a.id"
    assert rows_match(outcome(got, after), outcome(want, after, reference=True))


def test_one_hop_exists_over_loops_parallels_and_reused_slots():
    """Self loops, parallel connections told apart by their map, and a node removed with its
    connections whose slot a new node takes: the set gives the rows the walk gives."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(8), "name": [f"x{i}" for i in range(8)],
                              "c": [None, "loop", None, None, None, None, "loop", None]}),
                "X", "id", "name")
    g.add_connections(pd.DataFrame({"s": [1, 2, 4, 6], "t": [1, 3, 5, 6],
                                    "w": [1.0, 2.5, None, 2.5]}),
                      "S", "X", "s", "X", "t", columns=["w"])
    g.cypher("MATCH (a:X), (b:X) WHERE a.id = 2 AND b.id = 3 CREATE (a)-[:S {w: 1.0}]->(b)")
    cases = [
        ("MATCH (a:X) WHERE EXISTS { (a)-[:S {w: 2.5}]->() } RETURN a.id", [2, 6]),
        ("MATCH (a:X) WHERE EXISTS { (a)<-[:S {w: 1.0}]-() } RETURN a.id", [1, 3]),
        ("MATCH (a:X) WHERE EXISTS { (a)-[:S]->(:X {c: 'loop'}) } RETURN a.id", [1, 6]),
        ("MATCH (a:X) WHERE EXISTS { (:X {c: 'loop'})-[:S]->(a) } RETURN a.id", [1, 6]),
        ("MATCH (a:X) WHERE NOT EXISTS { (a)-[:S]-() } RETURN a.id", [0, 7]),
    ]
    for query, ids in cases:
        assert [r["a.id"] for r in same_outcome(g, query)] == ids, query
        mavel_graph._cypher_plan()
        outcome(g, query)
        assert "semi-join" in mavel_graph._cypher_plan(), query
    g.cypher("MATCH (a:X) WHERE a.id = 5 DETACH DELETE a")
    g.add_nodes(pd.DataFrame({"id": [8], "name": ["x8"]}), "X", "id", "name")
    query = "MATCH (a:X) WHERE NOT EXISTS { (a)-[:S]-() } RETURN a.id"
    assert sorted(r["a.id"] for r in same_outcome(g, query)) == [0, 4, 7, 8]
