"""Random MATCH/WHERE/RETURN queries on random small graphs, compared with a brute-force
evaluator written here from the query language's rules: one and two hops in each direction,
property filters with the null rules, aggregates, ORDER BY and LIMIT."""

import random
from collections import Counter, defaultdict

import pandas as pd

import mavel_graph
from row_compare import rows_match

TYPES = ["A", "B"]
RELS = ["R", "S"]


def random_graph(rng):
    n = rng.randint(2, 9)
    nodes = []
    for i in range(n):
        x = rng.choice([0, 1, 2, 3, 4, None])
        nodes.append({"id": i, "type": rng.choice(TYPES), "name": f"n{i}", "x": x})
    edges = []
    for _ in range(rng.randint(0, 14)):
        s, t = rng.randrange(n), rng.randrange(n)
        r = rng.choice(RELS)
        if (s, t, r) not in edges:  # loading merges a repeated connection
            edges.append((s, t, r))
    g = mavel_graph.KnowledgeGraph()
    for t in TYPES:
        rows = [v for v in nodes if v["type"] == t]
        if rows:
            df = pd.DataFrame({"id": [v["id"] for v in rows], "name": [v["name"] for v in rows],
                               "x": pd.array([v["x"] for v in rows], dtype="Int64")})
            g.add_nodes(df, t, "id", "name")
    for rel in RELS:
        for st in TYPES:
            for tt in TYPES:
                pairs = [(s, t) for s, t, r in edges
                         if r == rel and nodes[s]["type"] == st and nodes[t]["type"] == tt]
                if pairs:
                    df = pd.DataFrame({"s": [p[0] for p in pairs], "t": [p[1] for p in pairs]})
                    g.add_connections(df, rel, st, "s", tt, "t")
    return g, nodes, edges


def hops(edges, rel, direction):
    """(from, to) pairs one hop along `rel` in the written direction (matcher order aside)."""
    out = []
    for s, t, r in edges:
        if r != rel:
            continue
        if direction in ("->", "-"):
            out.append((s, t))
        if direction in ("<-", "-"):
            out.append((t, s))
    return out


def arrow(direction, rel):
    typed = f"[:{rel}]" if rel is not None else "[]"
    return {"->": f"-{typed}->", "<-": f"<-{typed}-", "-": f"-{typed}-"}[direction]


def cond(rng, var):
    """A WHERE condition text and its test on a node dict (Null below every value)."""
    k = rng.randint(0, 4)
    kind = rng.randrange(4)
    if kind == 0:
        return f"{var}.x > {k}", lambda v: v["x"] is not None and v["x"] > k
    if kind == 1:
        return f"{var}.x < {k}", lambda v: v["x"] is None or v["x"] < k
    if kind == 2:
        return f"{var}.x = {k}", lambda v: v["x"] is not None and v["x"] == k
    return f"{var}.x IS NULL", lambda v: v["x"] is None


def test_random_queries_match_brute_force():
    rng = random.Random(1234)
    for _ in range(60):
        g, nodes, edges = random_graph(rng)
        for _ in range(8):
            ta, tb, tc = (rng.choice(TYPES + [None]) for _ in range(3))
            lab = lambda t: f":{t}" if t else ""
            ok_type = lambda v, t: t is None or nodes[v]["type"] == t
            d1, r1 = rng.choice(["->", "<-", "-"]), rng.choice(RELS)
            two = rng.random() < 0.4
            if two:
                d2, r2 = rng.choice(["->", "<-", "-"]), rng.choice(RELS)
                pattern = f"(a{lab(ta)}){arrow(d1, r1)}(b{lab(tb)}){arrow(d2, r2)}(c{lab(tc)})"
                step2 = defaultdict(list)
                for s, t in hops(edges, r2, d2):
                    step2[s].append(t)
                bindings = [(a, b, c) for a, b in hops(edges, r1, d1) for c in step2[b]
                            if ok_type(a, ta) and ok_type(b, tb) and ok_type(c, tc)]
            else:
                pattern = f"(a{lab(ta)}){arrow(d1, r1)}(b{lab(tb)})"
                bindings = [(a, b, None) for a, b in hops(edges, r1, d1)
                            if ok_type(a, ta) and ok_type(b, tb)]
            for _ in range(rng.randint(1, 2)):
                var_of = rng.choice(["a", "b", "c"] if two else ["a", "b"])
                text, test = cond(rng, var_of)
                where = text if _ == 0 else f"{where} AND {text}"
                pos = "abc".index(var_of)
                bindings = [t for t in bindings if test(nodes[t[pos]])]
            shape = rng.randrange(5)
            if shape == 4:
                # grouped while matching: keys and count() only
                query = (f"MATCH {pattern} WHERE {where} "
                         "RETURN b.name AS b, count(a) AS c, count(*) AS d")
                got = {r["b"]: (r["c"], r["d"]) for r in g.cypher(query)}
                per_b = Counter(nodes[b]["name"] for _, b, _ in bindings)
                want = {name: (n, n) for name, n in per_b.items()}
            elif shape == 3:
                # counted without making rows when nothing else is returned
                query = f"MATCH {pattern} WHERE {where} RETURN count(*) AS c, COUNT(*) AS d"
                got = g.cypher(query)
                want = [{"c": len(bindings), "d": len(bindings)}]
            elif shape == 0:
                query = f"MATCH {pattern} WHERE {where} RETURN a.name AS a, b.name AS b"
                got = Counter((r["a"], r["b"]) for r in g.cypher(query))
                want = Counter((nodes[a]["name"], nodes[b]["name"]) for a, b, _ in bindings)
            elif shape == 1:
                query = f"MATCH {pattern} WHERE {where} RETURN a.name AS a, count(*) AS c, sum(b.x) AS s"
                got = {r["a"]: (r["c"], r["s"]) for r in g.cypher(query)}
                groups = defaultdict(list)
                for a, b, _ in bindings:
                    groups[nodes[a]["name"]].append(nodes[b]["x"])
                want = {}
                for name, xs in groups.items():
                    nums = [x for x in xs if x is not None]
                    want[name] = (len(xs), float(sum(nums)) if nums else 0)
            else:
                limit = rng.randint(1, 4)
                query = (f"MATCH {pattern} WHERE {where} RETURN DISTINCT b.name AS b "
                         f"ORDER BY b DESC LIMIT {limit}")
                got = [r["b"] for r in g.cypher(query)]
                names = sorted({nodes[b]["name"] for _, b, _ in bindings}, reverse=True)
                want = names[:limit]
            assert got == want, (query, nodes, edges)


def lab(t):
    return f":{t}" if t else ""


def test_fused_optional_counts_equal_the_two_clauses():
    # The planner fuses OPTIONAL MATCH + WITH p, count(f); "WHERE true" keeps them apart.
    rng = random.Random(77)
    for _ in range(40):
        g, nodes, edges = random_graph(rng)
        for _ in range(6):
            props = rng.choice(["", f" {{x: {rng.randint(0, 3)}}}"])
            anchor = f"(p{lab(rng.choice(TYPES + [None]))}{props})"
            far = f"(f{lab(rng.choice(TYPES + [None]))})"
            hop = arrow(rng.choice(["->", "<-"]), rng.choice(RELS))
            pattern = anchor + hop + far if rng.random() < 0.5 else far + hop + anchor
            start = f"MATCH (p{lab(rng.choice(TYPES + [None]))}) OPTIONAL MATCH {pattern}"
            tail = "WITH p, count(f) AS c RETURN p.name AS p, c"
            fused = f"{start} {tail}"
            assert "FusedOptionalMatchAggregate" in g.cypher("EXPLAIN " + fused)
            got = Counter((r["p"], r["c"]) for r in g.cypher(fused))
            want = Counter((r["p"], r["c"]) for r in g.cypher(f"{start} WHERE true {tail}"))
            assert got == want, (fused, nodes, edges)


def test_optional_misses_then_match_and_exists_match_brute_force():
    # A variable an OPTIONAL MATCH left unmatched is null: a later MATCH drops the row, a later
    # OPTIONAL MATCH keeps it with nulls, EXISTS on it is false.
    rng = random.Random(4321)
    for _ in range(50):
        g, nodes, edges = random_graph(rng)
        name = lambda v: None if v is None else nodes[v]["name"]
        for _ in range(6):
            tp, tc = rng.choice(TYPES + [None]), rng.choice(TYPES + [None])
            d1, r1 = rng.choice(["->", "<-", "-"]), rng.choice(RELS)
            d2, r2 = rng.choice(["->", "<-", "-"]), rng.choice(RELS)
            ok = lambda v, t: t is None or nodes[v]["type"] == t
            step1, step2 = defaultdict(list), defaultdict(list)
            for s, t in hops(edges, r1, d1):
                if ok(t, tc):
                    step1[s].append(t)
            for s, t in hops(edges, r2, d2):
                step2[s].append(t)
            rows = []  # (p, c) after the OPTIONAL MATCH, c None when it found nothing
            for p in range(len(nodes)):
                if ok(p, tp):
                    rows += [(p, c) for c in step1[p]] or [(p, None)]
            start = f"MATCH (p{lab(tp)}) OPTIONAL MATCH (p){arrow(d1, r1)}(c{lab(tc)}) "
            second = f"(c){arrow(d2, r2)}(x)"
            shape = rng.randrange(4)
            if shape == 0:
                query = start + f"MATCH {second} RETURN p.name AS p, c.name AS c, x.name AS x"
                want = Counter((name(p), name(c), name(x)) for p, c in rows if c is not None
                               for x in step2[c])
                got = Counter((r["p"], r["c"], r["x"]) for r in g.cypher(query))
            elif shape == 1:
                query = start + f"OPTIONAL MATCH {second} RETURN p.name AS p, c.name AS c, x.name AS x"
                want = Counter((name(p), name(c), name(x)) for p, c in rows
                               for x in ((step2[c] or [None]) if c is not None else [None]))
                got = Counter((r["p"], r["c"], r["x"]) for r in g.cypher(query))
            elif shape == 2:
                query = start + f"WITH p, c WHERE EXISTS {{ {second} }} RETURN p.name AS p, c.name AS c"
                want = Counter((name(p), name(c)) for p, c in rows if c is not None and step2[c])
                got = Counter((r["p"], r["c"]) for r in g.cypher(query))
            else:
                query = start + f"MATCH {second} RETURN count(*) AS n"
                want = sum(len(step2[c]) for _, c in rows if c is not None)
                got = g.cypher(query)[0]["n"]
            assert got == want, (query, nodes, edges)


def add_filler(g, rng):
    """Nodes of type C connected among themselves by T: counted over the graph's connections,
    the candidates of A and B then hold few of them and are walked one by one, not swept."""
    g.add_nodes(pd.DataFrame({"id": range(100, 140), "name": ["f"] * 40}), "C", "id", "name")
    pairs = pd.DataFrame({"s": [rng.randrange(100, 140) for _ in range(80)],
                          "t": [rng.randrange(100, 140) for _ in range(80)]})
    g.add_connections(pairs, "T", "C", "s", "C", "t")


def test_counts_per_first_node_equal_the_row_path():
    # Grouping one hop by its first node (the node or its properties) with counts only is
    # counted per node; "WHERE true" groups the matches as made and a plain WITH makes the
    # rows: each gives the same rows in the same order.
    rng = random.Random(2024)
    for _ in range(100):
        g, nodes, edges = random_graph(rng)
        if rng.random() < 0.5:
            add_filler(g, rng)
        for _ in range(6):
            # a.x merges nodes with equal values and holds nulls; a.gone no node has
            keys = rng.choice([["a"], ["a.name"], ["a.x"], ["a.x", "a"], ["a.name", "a.x"],
                               ["a.gone"], ["a.x", "a.gone"], ["a", "a.x", "a.name"]])
            counts = rng.sample(["count(*)", "count(a)", "count(b)", "count(r)"], rng.randint(1, 2))
            hop = arrow(rng.choice(["->", "<-", "-"]), rng.choice(RELS + ["T"]))
            pattern = f"(a{lab(rng.choice(TYPES + [None]))}){hop.replace('[:', '[r:')}" \
                      f"(b{lab(rng.choice(TYPES + ['C', None]))})"
            items = [f"{k} AS k{i}" for i, k in enumerate(keys)] + \
                    [f"{c} AS c{i}" for i, c in enumerate(counts)]
            if rng.random() < 0.15:  # a count under a key's name: the later item stands
                items[-1] = items[-1].replace(f"AS c{len(counts) - 1}", "AS k0")
            ret = ", ".join(items)
            distinct = "DISTINCT " if rng.random() < 0.2 else ""
            query = f"MATCH {pattern} RETURN {distinct}{ret}"
            got = g.cypher(query)
            grouped = g.cypher(f"MATCH {pattern} WHERE true RETURN {distinct}{ret}")
            assert got == grouped, (query, nodes, edges)
            rows = g.cypher(f"MATCH {pattern} WITH a, r, b RETURN {distinct}{ret}")
            assert got == rows, (query, nodes, edges)


def remove_some_connections(g, edges, rng):
    """Deletes a few loaded connections: their slots stay vacant, so a pass over the connection
    slots must skip them."""
    for s, t, r in rng.sample(edges, min(len(edges), rng.randint(0, 3))):
        g.cypher(f"MATCH (a)-[c:{r}]->(b) WHERE a.id = {s} AND b.id = {t} DELETE c")


def varied_graph(rng):
    """A random graph, at random with repeated connections and mixed values, vacant
    connection slots, or filler nodes."""
    g, nodes, edges = random_graph(rng)
    if rng.random() < 0.5:
        add_parallels_and_mixed_values(g, nodes, edges, rng)
    if rng.random() < 0.3:
        remove_some_connections(g, edges, rng)
    if rng.random() < 0.4:
        add_filler(g, rng)
    return g, nodes, edges


def test_two_hop_counts_equal_the_row_path():
    # count(*) over a two-hop chain multiplies per middle node; the WITH makes the rows.
    # Parallel connections, self-loops, vacant connection slots, untyped hops, property maps
    # and conditions on any of the three nodes.
    rng = random.Random(99)
    for _ in range(90):
        g, nodes, edges = varied_graph(rng)
        for _ in range(6):
            hop1 = arrow(rng.choice(["->", "<-", "-"]), rng.choice(RELS + [None]))
            hop2 = arrow(rng.choice(["->", "<-", "-"]), rng.choice(RELS + [None]))
            ta, tb, tc = (lab(rng.choice(TYPES + [None])) for _ in range(3))
            if rng.random() < 0.15:
                tc += " {x: 1}"
            pattern = f"(a{ta}){hop1}(b{tb}){hop2}(c{tc})"
            conds = [cond(rng, v)[0] for v in rng.sample("abc", rng.randint(0, 3))]
            if rng.random() < 0.15:
                conds.append("a.y < 5 OR c.y = 't'" if rng.random() < 0.5 else "b.y >= 0")
            where = f" WHERE {' AND '.join(conds)}" if conds else ""
            got = g.cypher(f"MATCH {pattern}{where} RETURN count(*) AS n")
            want = g.cypher(f"MATCH {pattern}{where} WITH a, b, c RETURN count(*) AS n")
            assert got == want, (pattern, where, nodes, edges)


def test_chain_counts_from_either_end_equal_the_row_path():
    # A count over a chain whose last node has conditions walks it from whichever end's first
    # hop reaches fewer connections; the WITH makes the rows as written. Two to four hops,
    # conditions moved into either end, a filter on the middle, counts of names and of `*`.
    rng = random.Random(515)
    for _ in range(80):
        g, nodes, edges = varied_graph(rng)
        for _ in range(6):
            names = "abcde"[:rng.randint(3, 5)]
            pattern = ""
            for i, v in enumerate(names):
                if i > 0:
                    hop = arrow(rng.choice(["->", "<-", "-"]), rng.choice(RELS + [None]))
                    pattern += hop.replace("[", f"[r{i}", 1)
                inline = " {x: 1}" if i == len(names) - 1 and rng.random() < 0.2 else ""
                pattern += f"({v}{lab(rng.choice(TYPES + [None]))}{inline})"
            conds = [f"{names[-1]}.x = {rng.randint(0, 4)}" if rng.random() < 0.6
                     else f"{names[-1]}.name = 'n{rng.randrange(9)}'"]
            if rng.random() < 0.4:
                conds.append(f"a.x = {rng.randint(0, 4)}")
            if rng.random() < 0.4:
                conds.append(cond(rng, "b")[0])
            rng.shuffle(conds)
            where = " WHERE " + " AND ".join(conds)
            counted = rng.choice(["count(*)", "count(a)", "count(r1)", f"count({names[-1]})"])
            got = g.cypher(f"MATCH {pattern}{where} RETURN {counted} AS n")
            want = g.cypher(f"MATCH {pattern}{where} WITH {', '.join(names)} RETURN count(*) AS n")
            assert got == want, (pattern, where, counted, nodes, edges)


def _sort_value(rng):
    return rng.choice([None, 0, 1, -2, 2**53, 2**53 + 1, -2**60, 0.5, -0.0, 1.0, 2.0**53,
                       float("nan"), float("inf"), "a", "b", "", True, False])


def test_order_by_with_limit_keeps_the_full_sorts_first_rows():
    # A LIMIT count given as a literal or parameter lets ORDER BY pick its first rows without
    # sorting the rest; a count computed by a function takes the full sort. Both must agree
    # whatever the keys: ties, nulls, NaN, mixed kinds, integers past float precision.
    rng = random.Random(31)
    g = mavel_graph.KnowledgeGraph()
    for _ in range(300):
        n = rng.randint(0, 40)
        kinds = rng.choice([["int"], ["float"], ["str"], ["int", "float"], ["any"]])
        pool = {"int": [None, 0, 1, -2, 3, 2**53, 2**53 + 1, -2**60],
                "float": [None, 0.5, -0.0, 0.0, 1.0, 2.0**53, float("inf")],
                "str": [None, "a", "b", "", "ab"]}

        def value():
            kind = rng.choice(kinds)
            return _sort_value(rng) if kind == "any" else rng.choice(pool[kind])

        a, b = [value() for _ in range(n)], [value() for _ in range(n)]
        order = ", ".join(f"{c}{rng.choice(['', ' DESC'])}"
                          for c in rng.sample("ab", rng.randint(1, 2)))
        skip = rng.choice(["", f"SKIP {rng.randint(0, 5)} "])
        k = rng.randint(0, 12)
        base = f"UNWIND $i AS i RETURN i, $a[i] AS a, $b[i] AS b ORDER BY {order} {skip}"
        params = {"i": list(range(n)), "a": a, "b": b, "k": k}
        fast = g.cypher(base + f"LIMIT {k}" if k % 2 else base + "LIMIT $k", params=params)
        full = g.cypher(base + "LIMIT toInteger($k)", params=params)
        assert [r["i"] for r in fast] == [r["i"] for r in full], (order, skip, k, a, b)


def add_parallels_and_mixed_values(g, nodes, edges, rng):
    """Repeated connections (loading merges them; CREATE does not) and a property `y` that
    holds integers, floats, texts or nothing, node by node."""
    for _ in range(rng.randint(0, 4)):
        s, t, r = rng.choice(edges) if edges and rng.random() < 0.7 else \
            (rng.randrange(len(nodes)), rng.randrange(len(nodes)), rng.choice(RELS))
        g.cypher(f"MATCH (a), (b) WHERE a.id = {s} AND b.id = {t} CREATE (a)-[:{r}]->(b)")
    for v in nodes:
        y = rng.choice([None, "1", "-2", "7", "0.1", "2.5", "10000000000000000.0", "'t'"])
        if y is not None:
            g.cypher(f"MATCH (n) WHERE n.id = {v['id']} SET n.y = {y}")


def test_chain_groups_equal_the_row_path():
    # A chain grouped by keys of one node with aggregates of its start node is grouped per
    # node; the WITH makes the rows. Same rows, same order, same value kinds and bits.
    rng = random.Random(4711)
    for _ in range(80):
        g, nodes, edges = random_graph(rng)
        add_parallels_and_mixed_values(g, nodes, edges, rng)
        if rng.random() < 0.3:
            add_filler(g, rng)
        if rng.random() < 0.3:  # the chain then touches few of the nodes: memos in hash maps
            g.add_nodes(pd.DataFrame({"id": range(1000, 3000), "name": ["z"] * 2000}), "Z",
                        "id", "name")
        for _ in range(6):
            hops_n = rng.randint(2, 4)
            names = "abcde"[:hops_n + 1]
            anonymous = rng.random() < 0.2  # the first node unnamed: nothing reads it
            pattern = f"({'' if anonymous else names[0]}{lab(rng.choice(TYPES + [None]))})"
            for i in range(hops_n):
                hop = arrow(rng.choice(["->", "<-", "-"]), rng.choice(RELS + ["T"] * (i == 0)))
                if i == 0:
                    hop = hop.replace("[:", "[r:")
                props = " {x: 1}" if rng.random() < 0.1 else ""
                pattern += f"{hop}({names[i + 1]}{lab(rng.choice(TYPES + [None]))}{props})"
            named = names[1:] if anonymous else names
            conds = [cond(rng, v)[0] for v in rng.sample(named, rng.randint(0, 2))]
            if rng.random() < 0.1:
                conds.append(f"{named[0]}.x < {names[-1]}.x")  # two nodes: matched as rows
            where = f" WHERE {' AND '.join(conds)}" if conds else ""
            k = rng.choice(named)
            keys = rng.choice([[k], [f"{k}.name"], [f"{k}.x"], [f"{k}.y", k]])
            pool = ["count(*)", "count(a)", f"count({k})", "count(r)", "count(a.y)", "sum(a.x)",
                    "sum(a.y)", "avg(a.y)", "avg(a.x)", "min(a.y)", "max(a.y)", "MAX(a.x)"]
            if anonymous:
                pool = [e for e in pool if "(a" not in e]
            aggs = rng.sample(pool, rng.randint(1, 3))
            items = ", ".join([f"{e} AS k{i}" for i, e in enumerate(keys)] +
                              [f"{e} AS v{i}" for i, e in enumerate(aggs)])
            query = f"MATCH {pattern}{where} RETURN {items}"
            got = g.cypher(query)
            want = g.cypher(f"MATCH {pattern}{where} WITH r, {', '.join(named)} RETURN {items}")
            assert [list(map(repr, r.values())) for r in got] == \
                   [list(map(repr, r.values())) for r in want], (query, nodes, edges)


def add_crowd(g, rng):
    """Nodes of type A with one to three connections each, so many groups tie on their counts
    and a LIMIT cuts between tied ones, and a property `y` of mixed kinds (numbers and texts
    do not compare: no sort orders them, and leaving rows out may reorder the rest)."""
    ids = range(200, 240)
    g.add_nodes(pd.DataFrame({"id": ids, "name": [f"p{i}" for i in ids]}), "A", "id", "name")
    s = [i for i in ids for _ in range(rng.randint(1, 3))]
    g.add_connections(pd.DataFrame({"s": s, "t": [rng.choice(ids) for _ in s]}), "R", "A", "s",
                      "A", "t")
    for i in ids:
        y = rng.choice(["1", "2", "1.5", "'a'", "'b'", "true", "null"])
        g.cypher(f"MATCH (n) WHERE n.id = {i} SET n.y = {y}")


def assert_same_rows(got, want, context):
    assert [list(map(repr, r.values())) for r in got] == \
           [list(map(repr, r.values())) for r in want], context


def test_grouped_counts_cut_to_an_order_limit_equal_the_full_order():
    # Groups counted as matches come (or per first node), then ordered and cut by a LIMIT of
    # a literal or a parameter: only the groups that can reach the kept rows are made. A LIMIT
    # computed by a function keeps them all. Ties, nulls, mixed kinds, SKIP, DISTINCT, WITH
    # with and without WHERE, keys under a count's name: the same rows in the same order.
    rng = random.Random(5150)
    for _ in range(80):
        g, nodes, edges = random_graph(rng)
        add_parallels_and_mixed_values(g, nodes, edges, rng)
        if rng.random() < 0.3:
            remove_some_connections(g, edges, rng)
        if rng.random() < 0.4:
            add_filler(g, rng)
        if rng.random() < 0.5:
            add_crowd(g, rng)
            for base, tail in [("RETURN a.name AS k, a.y AS y, count(*) AS n ORDER BY n{}, y{} ",
                                 ""),
                                ("RETURN a.name AS k, max(b.y) AS y, count(*) AS n "
                                 "ORDER BY n{}, y{} ", ""),
                                ("WITH a, count(*) AS n ORDER BY n{}, a.y{} ",
                                 " RETURN a.name AS k, n")]:
                base = "MATCH (a:A)-[:R]->(b) " + \
                       base.format(rng.choice(['', ' DESC']), rng.choice(['', ' DESC']))
                for k in (5, 15, 25):
                    assert_same_rows(g.cypher(base + f"LIMIT {k}" + tail),
                                     g.cypher(base + f"LIMIT toInteger({k})" + tail), (base, k))
        for _ in range(8):
            keys = rng.choice([["a"], ["a.name"], ["a.x"], ["a.y"], ["a.x", "a.name"],
                               ["a.y", "a"], ["a.gone"], ["a.x", "a.y"], ["a.y", "a.name"]])
            counts = rng.sample(["count(*)", "count(b)", "count(b.x)"], rng.randint(1, 2))
            hop = arrow(rng.choice(["->", "<-", "-"]), rng.choice(RELS + [None]))
            pattern = f"(a{lab(rng.choice(TYPES + [None]))}){hop}" \
                      f"(b{lab(rng.choice(TYPES + ['C', None]))})"
            where = rng.choice(["", "", " WHERE b.x IS NULL OR b.x > 1"])
            names = [f"k{i}" for i in range(len(keys))] + [f"c{i}" for i in range(len(counts))]
            items = [f"{k} AS k{i}" for i, k in enumerate(keys)] + \
                    [f"{c} AS c{i}" for i, c in enumerate(counts)]
            if rng.random() < 0.1:  # a count under a key's name: the later item stands
                items[-1] = items[-1].replace(f"AS c{len(counts) - 1}", "AS k0")
            order = [rng.choice(["c0"] * 3 + names + ["k0 + 1", "k0.y", "k0.name"])
                     for _ in range(rng.randint(1, 3))]
            order = ", ".join(f"{o}{rng.choice(['', ' DESC'])}" for o in order)
            skip = rng.choice(["", "", f"SKIP {rng.randint(0, 4)} "])
            k = rng.randint(0, 5)
            distinct = "DISTINCT " if rng.random() < 0.15 else ""
            head = f"MATCH {pattern}{where} "
            if rng.random() < 0.3:
                cut = "WHERE c0 > 1 " if rng.random() < 0.3 else ""
                head += f"WITH {distinct}{', '.join(items)} {cut}ORDER BY {order} {skip}"
                tail = f" RETURN {', '.join(dict.fromkeys(names))}"
            else:
                head += f"RETURN {distinct}{', '.join(items)} ORDER BY {order} {skip}"
                tail = ""
            limit = f"LIMIT {k}" if k % 2 else "LIMIT $k"
            got = g.cypher(head + limit + tail, params={"k": k})
            want = g.cypher(head + "LIMIT toInteger($k)" + tail, params={"k": k})
            assert_same_rows(got, want, (head, limit, nodes, edges))


# Values of every kind for the aggregates: integers whose double sums round (2**53 + 1,
# 2**62), floats with NaN, infinities and -0.0, texts, booleans, Null and nothing at all.
AGG_VALUES = [None, 0, 1, -2, 3, 2**53 + 1, 2**62, -2**62, 0.5, -0.0, 0.0, 1.0, 0.1, 1e16,
              float("nan"), float("inf"), float("-inf"), "a", "b", "", True, False]


def add_aggregate_values(g, nodes, rng):
    """Sets `v` (any kind, or absent) and `k` (a few texts, an integer or null: a grouping key)
    on every node, from a small pool so that groups, ties and repeated values are common."""
    pool = rng.sample(AGG_VALUES, rng.randint(2, 8))
    for v in nodes:
        value = rng.choice(pool + ["absent"])
        if value != "absent":
            g.cypher("MATCH (n) WHERE n.id = $i SET n.v = $v", params={"i": v["id"], "v": value})
        g.cypher("MATCH (n) WHERE n.id = $i SET n.k = $k",
                 params={"i": v["id"], "k": rng.choice(["p", "q", "r", 1, None])})


def add_aggregate_crowd(g, rng):
    """Thirty nodes of type A, each with one to three connections R among them, carrying
    aggregate values: many groups, so an ORDER BY ... LIMIT keeps only some of them."""
    ids = list(range(300, 330))
    crowd = [{"id": i} for i in ids]
    g.add_nodes(pd.DataFrame({"id": ids, "name": [f"c{i % 7}" for i in ids],
                              "x": [rng.randint(0, 4) for _ in ids]}), "A", "id", "name")
    s = [i for i in ids for _ in range(rng.randint(1, 3))]
    g.add_connections(pd.DataFrame({"s": s, "t": [rng.choice(ids) for _ in s]}), "R", "A", "s",
                      "A", "t")
    add_aggregate_values(g, crowd, rng)


def test_streamed_aggregates_equal_the_row_path():
    # count, sum, avg, min and max grouped as the matches come (by keys or into one group)
    # against the same query with a WITH that makes the rows: same rows, same order, same
    # value kinds and bits. WHERE conditions that leave few or no matches, keys of several
    # items, DISTINCT, WITH ... WHERE and ORDER BY with LIMIT after the grouping.
    rng = random.Random(8086)
    aggs = ["count(*)", "count(b.v)", "sum(b.v)", "sum(a.v)", "avg(b.v)", "Mean(a.v)",
            "min(b.v)", "max(b.v)", "MIN(a.v)", "max(a.v)", "sum(b.y)", "average(b.y)",
            "min(b.y)", "max(a)", "min(b.k)", "sum(a.x * b.x)", "avg(b.v + 1)"]
    keys = ["a.k", "a", "b.k", "a.x", "b", "a.v"]
    for _ in range(60):
        g, nodes, edges = random_graph(rng)
        add_parallels_and_mixed_values(g, nodes, edges, rng)
        add_aggregate_values(g, nodes, rng)
        if rng.random() < 0.4:
            add_aggregate_crowd(g, rng)
        for _ in range(8):
            hop = arrow(rng.choice(["->", "<-", "-"]), rng.choice(RELS + [None]))
            pattern = f"(a{lab(rng.choice(TYPES + [None]))}){hop.replace('[', '[r', 1)}" \
                      f"(b{lab(rng.choice(TYPES + [None]))})"
            where = rng.choice(["", "", " WHERE b.x IS NULL OR b.x > 1", " WHERE a.x > 2",
                                " WHERE a.x > 9", f" WHERE {cond(rng, 'b')[0]}"])
            chosen = rng.sample(keys, rng.choice([0, 1, 1, 2, 3]))
            items = [f"{k} AS k{i}" for i, k in enumerate(chosen)] + \
                    [f"{e} AS v{i}" for i, e in enumerate(rng.sample(aggs, rng.randint(1, 4)))]
            names = [item.split(" AS ")[1] for item in items]
            distinct = "DISTINCT " if rng.random() < 0.15 else ""
            shape = rng.randrange(3)
            if shape == 0:
                tail = f"RETURN {distinct}{', '.join(items)}"
            elif shape == 1:
                tail = f"WITH {distinct}{', '.join(items)} WHERE {names[-1]} IS NOT NULL " \
                       f"RETURN {', '.join(names)}"
            else:  # mostly led by an aggregate: groups out of reach of the LIMIT are cut
                # (only where the other ORDER BY items compare as one kind, as these keys do)
                lead = [n for n in names if n[0] == "v"] if rng.random() < 0.7 else names
                ordered = [f"k{i}" for i, k in enumerate(chosen) if k in ("a", "b", "a.x")]
                more = ordered if rng.random() < 0.7 else names
                order = [rng.choice(lead)] + rng.sample(more, min(len(more), rng.randint(0, 2)))
                order = ", ".join(f"{n}{rng.choice(['', ' DESC'])}" for n in order)
                tail = f"RETURN {distinct}{', '.join(items)} ORDER BY {order} " \
                       f"LIMIT {rng.randint(0, 4)}"
            query = f"MATCH {pattern}{where} {tail}"
            got = g.cypher(query)
            want = g.cypher(f"MATCH {pattern}{where} WITH a, r, b {tail}")
            assert_same_rows(got, want, (query, nodes, edges))


def remove_some_nodes(g, nodes, rng):
    """Deletes a few nodes with their connections: their type lists keep removal marks."""
    for v in rng.sample(nodes, min(len(nodes), rng.randint(0, 2))):
        g.cypher("MATCH (n) WHERE n.id = $i DETACH DELETE n", params={"i": v["id"]})


def add_connection_values(g, nodes, edges, rng):
    """Sets `w` on the loaded connections (loading them again updates them): integers with
    gaps, floats or texts, one kind per connection type and end types."""
    for rel in RELS:
        for st in TYPES:
            for tt in TYPES:
                pairs = [(s, t) for s, t, r in edges
                         if r == rel and nodes[s]["type"] == st and nodes[t]["type"] == tt]
                if not pairs or rng.random() < 0.2:
                    continue
                kind = rng.choice(["int", "int", "float", "text"])
                if kind == "int":
                    w = pd.array([rng.choice([None, -1, 0, 2, 5]) for _ in pairs], dtype="Int64")
                elif kind == "float":
                    w = [rng.choice([0.1, 2.5, -3.0, 1e16]) for _ in pairs]
                else:
                    w = [rng.choice(["p", "q"]) for _ in pairs]
                df = pd.DataFrame({"s": [p[0] for p in pairs], "t": [p[1] for p in pairs], "w": w})
                g.add_connections(df, rel, st, "s", tt, "t", columns=["w"])


def random_chain(rng):
    """A chain of zero to three plain hops: its text, its node names (None where anonymous)
    and its connection names."""
    hops_n = rng.choice([0, 1, 1, 2, 2, 3])
    names = [v if rng.random() > 0.15 else None for v in "abcd"[:hops_n + 1]]
    if all(n is None for n in names):
        names[rng.randrange(len(names))] = "abcd"[0]
    rels = []

    def node(i):
        inline = f" {{x: {rng.randint(0, 3)}}}" if rng.random() < 0.1 else ""
        return f"({names[i] or ''}{lab(rng.choice(TYPES + [None]))}{inline})"

    text = node(0)
    for i in range(hops_n):
        hop = arrow(rng.choice(["->", "<-", "-"]), rng.choice(RELS + [None]))
        if rng.random() < 0.5:
            rels.append(f"r{i + 1}")
            hop = hop.replace("[", f"[r{i + 1}", 1)
        text += hop + node(i + 1)
    return text, names, rels


def test_chain_aggregation_equals_the_row_path():
    # The same query aggregated per node without making the matches and on the rows (the
    # test switch): same rows in the same order, floats within rounding. Shapes the
    # aggregation takes must run it; near misses (conditions across nodes, keys of two nodes,
    # DISTINCT, collect) must not. Start nodes bound by earlier rows (repeated, too); deletes,
    # parallel connections, self loops, nulls and values of every kind; WITH ... WHERE and
    # ORDER BY ... LIMIT after the grouping.
    rng = random.Random(4242)
    ran = Counter()
    for _ in range(70):
        g, nodes, edges = varied_graph(rng)
        add_aggregate_values(g, nodes, rng)
        if rng.random() < 0.3:
            add_aggregate_crowd(g, rng)
        if rng.random() < 0.4:
            remove_some_nodes(g, nodes, rng)
        if rng.random() < 0.6:
            add_connection_values(g, nodes, edges, rng)
        for _ in range(10):
            pattern, names, rels = random_chain(rng)
            head = ""
            if names[0] == "a" and rng.random() < 0.2:  # start nodes bound by earlier rows
                head = rng.choice([f"MATCH (a{lab(rng.choice(TYPES + [None]))}) WHERE "
                                   f"{cond(rng, 'a')[0]} WITH a ",
                                   "UNWIND [1, 2] AS i MATCH (a) WITH a ",
                                   "MATCH (a)-[]-(z) WITH a "])
            named = [n for n in names if n]
            conds = [cond(rng, v)[0] for v in rng.sample(named, rng.randint(0, min(2, len(named))))]
            # conditions of one connection each
            conds += [rng.choice([f"{r}.w > {rng.randint(-1, 3)}", f"{r}.w IS NULL",
                                  f"{r}.w <> 'p'", f"{r}.w * 2 >= 4", f"type({r}) = 'R'"])
                      for r in rng.sample(rels, rng.randint(0, len(rels))) if rng.random() < 0.5]
            if rng.random() < 0.1:
                conds.append("1 = 1" if rng.random() < 0.5 else "2 < 1")
            miss = None
            if rng.random() < 0.1 and len(named) > 1:
                conds.append(f"{named[0]}.x < {named[-1]}.x")
                miss = "across"
            elif rng.random() < 0.05 and rels:
                conds.append(f"{rels[0]}.w < {named[-1]}.x")
                miss = "across"
            where = f" WHERE {' AND '.join(conds)}" if conds else ""
            k = rng.choice(named)
            keys = rng.choice([[], [k], [k], [f"{k}.k"], [f"{k}.x"], [f"{k}.v", k], [f"{k}.name"],
                               [f"{k}.v"]])
            if rng.random() < 0.08 and len(named) > 1:
                keys = [named[0], f"{named[-1]}.k"]
                miss = "keys"
            values = [f"{n}.{p}" for n in named for p in ("v", "x", "k")]
            pool = ["count(*)"] + [f"count({n})" for n in named + rels] + \
                   [f"{fn}({rng.choice(values)})" for fn in
                    ("count", "sum", "avg", "min", "max", "sum", "avg", "MAX", "Mean")] + \
                   [f"max({rng.choice(named)})", f"sum({rng.choice(named)}.x * 2)"]
            aggs = rng.sample(pool, rng.randint(1, 3))
            for r in rels:  # values of a connection
                if rng.random() < 0.6:
                    aggs.append(rng.choice([f"sum({r}.w)", f"avg({r}.w)", f"count({r}.w)",
                                            f"Mean({r}.w)", f"sum({r}.w * 2)",
                                            f"count({r}.nothing)", f"max({r}.w)",
                                            f"min({r}.w)"]))
            if rng.random() < 0.08:
                aggs.append(rng.choice([f"count(DISTINCT {k})", f"collect({k}.x)"]))
                miss = "aggregate"
            items = [f"{e} AS k{i}" for i, e in enumerate(keys)] + \
                    [f"{e} AS v{i}" for i, e in enumerate(aggs)]
            columns = [item.split(" AS ")[1] for item in items]
            shape = rng.randrange(4)
            if shape == 0:
                tail = f"WITH {', '.join(items)} WHERE {columns[-1]} IS NOT NULL " \
                       f"RETURN {', '.join(columns)}"
            elif shape == 1:
                ordered = rng.sample(columns, rng.randint(1, len(columns)))
                if keys and keys[-1] == k and rng.random() < 0.5:  # a property of a key node
                    ordered.append(f"k{len(keys) - 1}.{rng.choice(['name', 'x', 'k'])}")
                order = ", ".join(f"{c}{rng.choice(['', ' DESC'])}" for c in ordered)
                tail = f"RETURN {', '.join(items)} ORDER BY {order} LIMIT {rng.randint(0, 4)}"
            else:
                tail = f"RETURN {', '.join(items)}"
            query = f"{head}MATCH {pattern}{where} {tail}"
            mavel_graph._cypher_strategies(1)
            want = g.cypher(query)
            assert set(mavel_graph._cypher_strategies(0).split(",")) == {"rows"}
            # as the aggregation judges best, walking from an end wherever it can, sweeping
            # (min and max over values of several kinds go to the rows where the nodes looked
            # at hold them: the walk looks at fewer)
            for mode in (0, 2, 3):
                mavel_graph._cypher_strategies(mode)
                got = g.cypher(query)
                strategy = mavel_graph._cypher_strategies(0).split(",")[-1]  # the chain's
                assert rows_match(got, want), (mode, query, got, want)
                ran[mode, strategy] += 1
                if miss is not None:
                    assert strategy != "chain", query
                elif not any(f in a.lower() for a in aggs for f in ("min(", "max(")):
                    assert strategy == "chain", (mode, query)
    assert min(ran[mode, "chain"] for mode in (0, 2, 3)) > 400, ran


def test_chain_aggregates_of_connection_values_equal_the_row_path():
    # Sums, averages, counts, minima and maxima of connection values, and conditions of one
    # connection, on chains dense enough that many prefixes and suffixes meet at a node:
    # aggregated per node (walked and swept) as on the rows. Integers past 2^53 beside floats
    # of the same size; at times NaN, -0.0 or a text among the values (min and max of values
    # of several kinds, or unordered, are left to the rows).
    rng = random.Random(9090)
    extremes = Counter()
    for _ in range(40):
        n = rng.randint(4, 14)
        g = mavel_graph.KnowledgeGraph()
        g.add_nodes(pd.DataFrame({"id": range(n), "name": [f"n{i % 3}" for i in range(n)],
                                  "x": [rng.randint(0, 3) for _ in range(n)]}), "A", "id", "name")
        odd = rng.choice([[], [], [], [float("nan")], [-0.0], ["p"]])
        for rel, values in (("R", [None, 1, 2, 5, 2**53 + 1]),
                            ("S", [0.5, -1.25, 3.0, 2.0**53] + odd)):
            m = rng.randint(n, 3 * n)
            w = [rng.choice(values) for _ in range(m)]
            df = pd.DataFrame({"s": [rng.randrange(n) for _ in range(m)],
                               "t": [rng.randrange(n) for _ in range(m)],
                               "w": pd.array(w, dtype="Int64") if rel == "R" else
                               pd.Series(w, dtype=object if odd == ["p"] else float)})
            g.add_connections(df, rel, "A", "s", "A", "t", columns=["w"])
        for _ in range(12):
            hops_n = rng.randint(1, 3)
            pattern = "(a)"
            for i in range(hops_n):
                hop = arrow(rng.choice(["->", "<-", "-"]), rng.choice(RELS + [None]))
                pattern += hop.replace("[", f"[r{i + 1}", 1) + f"({'bcd'[i]})"
            rels = [f"r{i + 1}" for i in range(hops_n)]
            conds = [rng.choice([f"{r}.w > {rng.randint(0, 2)}", f"{r}.w IS NOT NULL",
                                 f"{r}.w * 2 < 5"]) for r in rels if rng.random() < 0.3]
            if rng.random() < 0.3:
                conds.append(f"{rng.choice('abcd'[:hops_n + 1])}.x > 0")
            where = f" WHERE {' AND '.join(conds)}" if conds else ""
            key = rng.choice("abcd"[:hops_n + 1])
            keys = rng.choice([[], [key], [f"{key}.x"], [f"{key}.name"]])
            aggs = [f"{rng.choice(['sum', 'avg', 'count', 'min', 'max'])}({r}.w)" for r in rels
                    if rng.random() < 0.7] or [f"sum({rels[0]}.w)"]
            aggs += rng.sample(["count(*)", "sum(a.x)", f"count({rels[-1]})"], rng.randint(0, 2))
            items = [f"{e} AS k{i}" for i, e in enumerate(keys)] + \
                    [f"{e} AS v{i}" for i, e in enumerate(aggs)]
            query = f"MATCH {pattern}{where} RETURN {', '.join(items)}"
            mavel_graph._cypher_strategies(1)
            want = g.cypher(query)
            extreme = any(a.startswith(("min(", "max(")) for a in aggs)
            for mode in (0, 2, 3):
                mavel_graph._cypher_strategies(mode)
                got = g.cypher(query)
                strategy = mavel_graph._cypher_strategies(0).split(",")[-1]
                assert rows_match(got, want), (mode, query, got, want)
                if extreme:
                    extremes[mode, strategy] += 1
                else:
                    assert strategy == "chain", (mode, query)
    assert min(extremes[mode, "chain"] for mode in (0, 2, 3)) > 80, extremes
