"""Generated read queries on random graphs, run with every executor rule off (the reference
mode of `_cypher_strategies(1)`: each MATCH makes its rows, each clause runs alone) and with
the rules on, compared. Match order and group order are fixed, and ORDER BY is stable, so the
rows must agree in order; float aggregates may differ in their last bits where the rules add
in another order. Errors must agree in class and text."""

import math
import random

import pandas as pd
import pytest

import mavel_graph

TYPES = ["A", "B", "C"]
WORDS = ["ant", "bee", "cat", "anna", "bob", "cab", "", "a.b", "Ant", "a text past sixteen bytes"]


def random_graph(rng):
    """A graph with deleted nodes whose slots were reused, an id shared by two types, missing
    values, a property of three kinds, connection weights, cycles and maybe an index."""
    g = mavel_graph.KnowledgeGraph()
    n = rng.randint(6, 24)
    for t in TYPES:
        ids = list(range(n)) if t != "C" else list(range(n // 2, n // 2 + 6))
        rows = {
            "id": ids,
            "name": [f"{t}{i}" for i in ids],
            "k": pd.array([rng.choice([0, 1, 2, None]) for _ in ids], dtype="Int64"),
            "v": [rng.choice([1.5, -2.0, 0.0, 3.25, float("nan"), None]) for _ in ids],
            "s": [rng.choice(WORDS + [None]) for _ in ids],
        }
        g.add_nodes(pd.DataFrame(rows), t, "id", "name")
    # Deleted nodes, then new ones in their slots.
    step = rng.randint(3, 5)
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(0, n, step))} DETACH DELETE n")
    extra = list(range(100, 100 + rng.randint(1, 5)))
    g.add_nodes(pd.DataFrame({"id": extra, "name": [f"A{i}" for i in extra],
                              "k": pd.array([1] * len(extra), dtype="Int64")}), "A", "id", "name")
    # One property of three kinds: Int64, Float64 and String.
    g.cypher(f"MATCH (n:B) WHERE n.id IN {list(range(0, n, 3))} SET n.v = n.id")
    g.cypher(f"MATCH (n:B) WHERE n.id IN {list(range(1, n, 3))} SET n.v = 'x' + toString(n.id)")
    # One property whose values are equal across kinds (2, 2.0 and 2.5 - 0.5), beside a text
    # "2", NaN and missing values: DISTINCT and grouping keep the first met of equal keys.
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(0, n, 4))} SET n.m = 2")
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(1, n, 4))} SET n.m = 2.0")
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(2, n, 8))} SET n.m = '2'")
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(6, n, 8))} SET n.m = toFloat('NaN')")
    if rng.random() < 0.5:  # the other order: a float met first
        g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(0, n, 4))} SET n.m = 2.0")
        g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(1, n, 4))} SET n.m = 2")
    live = {t: [r["id"] for r in g.cypher(f"MATCH (n:{t}) RETURN n.id AS id")] for t in TYPES}
    for rel in ["R", "S"]:
        for st, tt in [("A", "B"), ("B", "A"), ("A", "A"), ("B", "C")]:
            pairs = set()
            for _ in range(rng.randint(0, 3 * n)):
                if live[st] and live[tt]:
                    pairs.add((rng.choice(live[st]), rng.choice(live[tt])))
            if pairs:
                pairs = sorted(pairs)
                df = pd.DataFrame({"s": [p[0] for p in pairs], "t": [p[1] for p in pairs],
                                   "w": [rng.choice([0.5, 1.0, 2.5, None]) for _ in pairs]})
                g.add_connections(df, rel, st, "s", tt, "t", columns=["w"])
    if rng.random() < 0.5:
        g.create_index("A", "k")
    return g


def node_pattern(rng, var, typed=0.7):
    return f"({var}:{rng.choice(TYPES)})" if rng.random() < typed else f"({var})"


def rel(rng, var=""):
    t = rng.choice([":R", ":S", ""])
    body = f"[{var}{t}]"
    return rng.choice([f"-{body}->", f"<-{body}-", f"-{body}-"])


def match_clause(rng):
    """A MATCH text and the node and connection variables it binds."""
    shape = rng.randrange(8)
    if shape == 0:
        return f"MATCH {node_pattern(rng, 'a')}", ["a"], []
    if shape == 1:
        return f"MATCH {node_pattern(rng, 'a')}{rel(rng, 'r')}{node_pattern(rng, 'b')}", \
            ["a", "b"], ["r"]
    if shape == 2:
        return (f"MATCH {node_pattern(rng, 'a')}{rel(rng)}{node_pattern(rng, 'b', 0.3)}"
                f"{rel(rng, 'r')}{node_pattern(rng, 'c', 0.3)}"), ["a", "b", "c"], ["r"]
    if shape == 3:
        return f"MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a)", ["a", "b", "c"], []
    if shape == 4:
        return (f"MATCH {node_pattern(rng, 'a')}-[:R*1..{rng.randint(1, 3)}]->"
                f"{node_pattern(rng, 'b', 0.4)}"), ["a", "b"], []
    if shape == 5:
        return (f"MATCH {node_pattern(rng, 'a')}{rel(rng, 'r')}(b), "
                f"(b){rel(rng)}{node_pattern(rng, 'c', 0.4)}"), ["a", "b", "c"], ["r"]
    if shape == 6:
        return "MATCH (a:A), (b:B) WHERE a.k = b.k", ["a", "b"], []
    return (f"MATCH p = shortestPath((a:A)-[:R*..3]->(b:{rng.choice(TYPES)}))", ["a", "b"], [])


def exists_test(rng, v):
    """EXISTS or NOT EXISTS over a pattern that holds the row's node `v` first, last or in the
    middle, with typed and untyped hops, property maps of nodes and connections, names of its
    own and variable-length hops."""
    far = rng.choice(["()", "(:B)", "(:A {k: 1})", "({s: 'bee'})", "(x:C)", "(y)"])
    hop = rng.choice([rel(rng), f"-[:R*1..{rng.randint(1, 3)}]->", "<-[*2]-",
                      "-[:R {w: 2.5}]->", "<-[e {w: 1.0}]-", "-[e:S]-"])
    pattern = rng.choice([
        f"({v}){hop}{far}",
        f"{far}{hop}({v})",
        f"({v}){rel(rng)}(){rel(rng)}{far}",
        f"(){rel(rng)}({v}){hop}{far}",
    ])
    return f"{rng.choice(['', 'NOT '])}EXISTS {{ {pattern} }}"


def condition(rng, nodes, rels):
    v = rng.choice(nodes)
    options = [
        f"{v}.k = {rng.randint(0, 2)}", f"{v}.k > {rng.randint(0, 2)}", f"{v}.v < 1",
        f"{v}.v >= 0", f"{v}.k IS NULL", f"{v}.s IS NOT NULL",
        f"{v}.s STARTS WITH '{rng.choice(['a', 'b', 'c'])}'", f"{v}.s CONTAINS 'a'",
        f"{v}.s =~ '{rng.choice(['a.*', '.*b', 'c.b'])}'", f"{v}.id IN [1, 2, 3, 5, 8]",
        f"id({v}) <> {rng.randint(0, 5)}",
        f"EXISTS {{ ({v})-[:R]->(:B) }}", f"NOT EXISTS {{ ({v})<-[:S]-() }}",
        f"EXISTS {{ ({v})-[:R]->(:B {{k: 1}}) }}", exists_test(rng, v),
    ]
    if len(nodes) > 1:
        options.append(f"{nodes[0]}.k < {nodes[1]}.k")
        options.append(f"{nodes[0]} <> {nodes[1]}")
        options.append(f"{rng.choice(['', 'NOT '])}EXISTS {{ ({nodes[0]}){rel(rng)}({nodes[-1]}) }}")
    if rels:
        r = rels[0]
        options += [f"{r}.w > 0.7", f"{r}.w <= 1.0 AND {v}.v < 2", f"{r}.w IS NULL",
                    f"{r}.w * 2 > {v}.k"]
    text = rng.choice(options)
    if rng.random() < 0.3:
        text = f"({text}) {rng.choice(['AND', 'OR'])} {rng.choice(options)}"
    return text


def case_expr(rng, nodes, rels):
    """A searched or simple CASE: WHENs over nulls, NaN and values of mixed kinds, THENs of
    mixed kinds, with or without ELSE."""
    v = rng.choice(nodes)
    r = rels[0] if rels else None
    terms = ["'hi'", "1", "2.5", "null", "true", f"{v}.k", f"{v}.s", f"{v}.m", f"{v}.v",
             f"id({v})", f"{v}.name"] + ([f"{r}.w", f"type({r})"] if r else [])
    other = rng.choice(nodes)
    if rng.random() < 0.6:
        conds = [f"{v}.k > 0", f"{v}.v < 1", f"{v}.m = 2", f"{v}.s IS NULL", f"{v}.k IS NULL",
                 f"{v}.s STARTS WITH 'a'", f"{v}.k IN [1, 2]", f"NOT {v}.v >= 0",
                 f"{v}.m <> 2.0 OR {v}.k = 1", f"{other}.m > 1", f"id({v}) < 5",
                 f"{v}.k < {other}.k"] + ([f"{r}.w > 1", f"{r}.w IS NULL"] if r else [])
        whens = " ".join(f"WHEN {rng.choice(conds)} THEN {rng.choice(terms)}"
                         for _ in range(rng.randint(1, 3)))
        text = f"CASE {whens}"
    else:
        operand = rng.choice([f"{v}.k", f"{v}.m", f"{v}.s", f"{v}.v"] + ([f"{r}.w"] if r else []))
        values = ["1", "2", "2.0", "0", "'ant'", "'2'", "null", "toFloat('NaN')", f"{other}.k",
                  "0.5", "2.5"]
        whens = " ".join(f"WHEN {rng.choice(values)} THEN {rng.choice(terms)}"
                         for _ in range(rng.randint(1, 3)))
        text = f"CASE {operand} {whens}"
    if rng.random() < 0.6:
        text += f" ELSE {rng.choice(terms)}"
    return text + " END"


def value_expr(rng, nodes, rels):
    v = rng.choice(nodes)
    options = [f"{v}.k", f"{v}.v", f"{v}.s", f"{v}.name", f"{v}.id", v, f"{v}.k * 2 + 1",
               f"{v}.m", f"id({v})", f"{v}.type",
               f"toUpper({v}.s)", f"coalesce({v}.k, -1)", f"toLower({v}.s)",
               f"toString({v}.m)", f"toLower({v}.m)", f"size({v}.s)", f"toInteger({v}.v)",
               f"CASE WHEN {v}.k > 0 THEN 'pos' ELSE 'non' END"]
    if rels:
        options += [f"{rels[0]}.w", f"type({rels[0]})"]
    if rng.random() < 0.2:
        return case_expr(rng, nodes, rels)
    return rng.choice(options)


def aggregate(rng, nodes, rels):
    v = rng.choice(nodes)
    options = ["count(*)", f"count({v})", f"count(DISTINCT {v})", f"count(DISTINCT {v}.k)",
               f"sum({v}.k)", f"avg({v}.v)", f"min({v}.k)", f"max({v}.s)",
               f"collect({v}.k)", f"collect(DISTINCT {v}.s)", f"collect(DISTINCT {v})",
               f"std({v}.v)", f"sum(DISTINCT {v}.k)", f"avg(DISTINCT {v}.v)",
               f"sum(CASE WHEN {v}.k > 0 THEN 1 ELSE 0 END)", f"count(DISTINCT {v}.m)",
               f"count(DISTINCT {v}.v)", f"count(DISTINCT toLower({v}.s))"]
    if rels:
        r = rels[0]
        options += [f"sum({r}.w)", f"max({r}.w)", f"avg({r}.w)", f"collect({r}.w)",
                    f"count(DISTINCT {r}.w)", f"count(DISTINCT {r})", f"std(DISTINCT {r}.w)",
                    f"sum(CASE WHEN {r}.w > 1 THEN {r}.w ELSE 0 END)"]
    if rng.random() < 0.2:
        fn = rng.choice(["sum(", "count(", "collect(", "count(DISTINCT ", "collect(DISTINCT ",
                         "max("])
        return f"{fn}{case_expr(rng, nodes, rels)})"
    return rng.choice(options)


def order_tail(rng, columns, reads=()):
    """ORDER BY over some columns (or reads of names the rows still bind), with SKIP and
    LIMIT, or SKIP and LIMIT of the rows in the order they come, or nothing."""
    if rng.random() < 0.35:
        if rng.random() < 0.3:
            return (f" SKIP {rng.randint(0, 3)}" if rng.random() < 0.4 else "") + \
                f" LIMIT {rng.choice([0, 1, 2, 5])}"
        return ""
    keys = rng.sample(columns, rng.randint(1, min(2, len(columns))))
    if reads and rng.random() < 0.3:
        keys[0] = rng.choice(reads)
    text = " ORDER BY " + ", ".join(f"{k}{rng.choice(['', ' DESC'])}" for k in keys)
    if rng.random() < 0.4:
        text += f" SKIP {rng.randint(0, 3)}"
    if rng.random() < 0.8:
        text += f" LIMIT {rng.choice([0, 1, 2, 3, 5, 20])}"
    return text


def projection(rng, nodes, rels, final=True):
    """RETURN or WITH items with their aliases, possibly grouped or DISTINCT."""
    items, columns = [], []
    for i in range(rng.randint(1, 3)):
        items.append(f"{value_expr(rng, nodes, rels)} AS c{i}")
        columns.append(f"c{i}")
    grouped = rng.random() < 0.45
    if grouped:
        for j in range(rng.randint(1, 2)):
            items.append(f"{aggregate(rng, nodes, rels)} AS g{j}")
            columns.append(f"g{j}")
        if rng.random() < 0.2:
            del items[:-1], columns[:-1]
    distinct = "DISTINCT " if rng.random() < 0.2 else ""
    return distinct + ", ".join(items), columns


def random_query(rng):
    prefix = ""
    if rng.random() < 0.15:
        prefix = f"UNWIND [{', '.join(str(rng.randint(0, 6)) for _ in range(3))}] AS u "
    text, nodes, rels = match_clause(rng)
    if prefix:
        text = text.replace("(a:A)", "(a:A {id: u})", 1) if "(a:A)" in text else text
    q = prefix + text
    if rng.random() < 0.5:
        q += (" AND " if " WHERE " in text else " WHERE ") + condition(rng, nodes, rels)
    if rng.random() < 0.15:
        q += " OPTIONAL MATCH " + rng.choice([
            f"({nodes[0]})-[:S]->(o)", f"(o)-[:R]->({nodes[0]})", f"({nodes[0]}){rel(rng)}(o:B)",
            f"({nodes[0]})-[:R*1..2]-(o {{k: 1}})", f"({nodes[0]})-[:R]->()-[:S]->(o)",
            f"({nodes[0]}){rel(rng)}(o), (o){rel(rng)}({nodes[-1]})"])
        nodes = nodes + ["o"]
    if rng.random() < 0.1:
        # WITH a node ordered by a read of it, then a projection of the rows kept.
        keep = nodes[0]
        q += f" WITH {keep}" + (f", {keep}.k AS kk" if rng.random() < 0.3 else "")
        key = rng.choice([f"{keep}.{p}" for p in ["k", "v", "m", "name", "id"]] + [f"id({keep})"])
        q += f" ORDER BY {key}{rng.choice(['', ' DESC'])}"
        if rng.random() < 0.5:
            q += f", {keep}.s"
        q += f" LIMIT {rng.choice([0, 1, 2, 3, 5, 20])}"
        items, columns = projection(rng, [keep], [])
        return q + f" RETURN {items}" + order_tail(rng, columns)
    if rng.random() < 0.2:
        # WITH of items that do not aggregate and a filter on them or on the node it passes.
        keep = nodes[0]
        q += f" WITH {keep}, {value_expr(rng, nodes, rels)} AS x"
        if rng.random() < 0.4:
            q += f", {value_expr(rng, nodes, rels)} AS y"
        q += " WHERE " + rng.choice([
            f"x {rng.choice(['>', '<', '=', '<>'])} {rng.randint(0, 2)}", "x IS NULL",
            f"x IS NOT NULL AND {condition(rng, [keep], [])}", condition(rng, [keep], []),
            f"{keep}.k = {rng.randint(0, 2)}"])
        items, columns = projection(rng, [keep], [])
        return q + f" RETURN {items}, x" + order_tail(rng, columns + ["x"])
    if rng.random() < 0.25:
        # WITH, a filter on what it passes, then a final projection.
        keep = nodes[0]
        q += f" WITH {keep}, {aggregate(rng, nodes, rels)} AS agg"
        if rng.random() < 0.6:
            q += f" WHERE agg {rng.choice(['>', '<', '<>'])} {rng.randint(0, 3)}"
        q += order_tail(rng, [keep + ".k", "agg"]) if rng.random() < 0.4 else ""
        if rng.random() < 0.3:
            return q + " RETURN count(*) AS n"
        nodes, rels = [keep], []
        items, columns = projection(rng, nodes, rels)
        return q + f" RETURN {items}, agg" + order_tail(rng, columns + ["agg"])
    items, columns = projection(rng, nodes, rels)
    reads = [f"{v}.{p}" for v in nodes for p in ["k", "m", "v"]] + [f"id({v})" for v in nodes]
    q += f" RETURN {items}" + order_tail(rng, columns, reads if "DISTINCT" not in items else ())
    if rng.random() < 0.1:
        other, onodes, orels = match_clause(rng)
        oitems = ", ".join(f"{value_expr(rng, onodes, orels)} AS {c}" for c in columns)
        q += f" UNION{rng.choice(['', ' ALL'])} {other} RETURN {oitems}"
    return q


def normal(value):
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    if isinstance(value, int) and not isinstance(value, bool):
        return ("int", value)  # 2 and 2.0 are one key, but the first met is the one shown
    return value


def same_rows(a, b):
    if len(a) != len(b):
        return False
    for ra, rb in zip(a, b):
        if list(ra) != list(rb):
            return False
        for x, y in zip(ra.values(), rb.values()):
            x, y = normal(x), normal(y)
            if isinstance(x, float) and isinstance(y, float):
                if not math.isclose(x, y, rel_tol=1e-9, abs_tol=1e-12):
                    return False
            elif x != y:
                return False
    return True


def run(g, query, rules_off, params=None):
    mavel_graph._cypher_strategies(1 if rules_off else 0)
    try:
        return "rows", g.cypher(query, params=params)
    except Exception as e:  # noqa: BLE001 - the two modes must fail alike
        return "error", (type(e).__name__, str(e))
    finally:
        mavel_graph._cypher_strategies(0)


def differences(seed, graphs, queries):
    rng = random.Random(seed)
    found = []
    for _ in range(graphs):
        g = random_graph(rng)
        for _ in range(queries):
            q = random_query(rng)
            ref, got = run(g, q, True), run(g, q, False)
            if ref[0] != got[0] or (ref[0] == "error" and ref != got) or \
                    (ref[0] == "rows" and not same_rows(ref[1], got[1])):
                found.append((q, ref, got))
    return found


@pytest.mark.parametrize("seed", range(8))
def test_rules_on_and_off_agree(seed):
    found = differences(seed, graphs=6, queries=120)
    assert not found, found[:3]


def case_query(rng):
    """A CASE as a group key beside other keys, inside aggregates, under DISTINCT, or as an
    ORDER BY ... LIMIT key."""
    text, nodes, rels = match_clause(rng) if rng.random() < 0.3 else rng.choice([
        ("MATCH (a:A)", ["a"], []), ("MATCH (a)", ["a"], []),
        (f"MATCH {node_pattern(rng, 'a')}{rel(rng, 'r')}{node_pattern(rng, 'b')}", ["a", "b"],
         ["r"])])
    if rng.random() < 0.3:
        text += (" AND " if " WHERE " in text else " WHERE ") + condition(rng, nodes, rels)
    case = case_expr(rng, nodes, rels)
    other = f"{rng.choice(nodes)}.{rng.choice(['k', 'm', 'name'])}"
    shape = rng.randrange(4)
    if shape == 0:
        keys = [f"{case} AS c0"] + ([f"{other} AS c1"] if rng.random() < 0.5 else [])
        rng.shuffle(keys)
        aggs = [aggregate(rng, nodes, rels) for _ in range(rng.randint(1, 2))]
        items = keys + [f"{a} AS g{i}" for i, a in enumerate(aggs)]
        return f"{text} RETURN {', '.join(items)}"
    if shape == 1:
        fn = rng.choice(["sum(", "count(", "collect(", "count(DISTINCT ", "max(", "avg("])
        keys = f"{other} AS c1, " if rng.random() < 0.6 else ""
        return f"{text} RETURN {keys}{fn}{case}) AS g0, count(*) AS g1"
    if shape == 2:
        tail = f", {other} AS c1" if rng.random() < 0.4 else ""
        return f"{text} RETURN DISTINCT {case} AS c0{tail}"
    tail = f" SKIP {rng.randint(0, 2)}" if rng.random() < 0.3 else ""
    return (f"{text} RETURN {case} AS c0, {other} AS c1 ORDER BY c0{rng.choice(['', ' DESC'])}"
            f", c1 LIMIT {rng.choice([1, 3, 5, 20])}{tail}")


@pytest.mark.parametrize("seed", range(4))
def test_case_forms_agree(seed):
    rng = random.Random(1000 + seed)
    found = []
    for _ in range(5):
        g = random_graph(rng)
        for _ in range(80):
            q = case_query(rng)
            ref, got = run(g, q, True), run(g, q, False)
            if ref[0] != got[0] or (ref[0] == "error" and ref != got) or \
                    (ref[0] == "rows" and not same_rows(ref[1], got[1])):
                found.append((q, ref, got))
    assert not found, found[:3]


def numeric_expr(rng, v, depth=0):
    """Arithmetic, coalesce() and CASE over one node's properties (integers with gaps, floats
    with NaN, a property of integers, floats and texts) and constants."""
    leaves = [f"{v}.k", f"{v}.v", f"{v}.m", f"{v}.id", "2", "0", "0.5", "null", "$p"]
    if depth >= 2 or rng.random() < 0.35:
        return rng.choice(leaves)
    shape = rng.randrange(4)
    if shape == 0:
        op = rng.choice(["+", "-", "*", "/"])
        return f"({numeric_expr(rng, v, depth + 1)} {op} {numeric_expr(rng, v, depth + 1)})"
    if shape == 1:
        return f"-{numeric_expr(rng, v, depth + 1)}"
    if shape == 2:
        args = [numeric_expr(rng, v, depth + 1) for _ in range(rng.randint(1, 3))]
        return f"coalesce({', '.join(args)})"
    whens = " ".join(f"WHEN {condition(rng, [v], [])} THEN {numeric_expr(rng, v, depth + 1)}"
                     for _ in range(rng.randint(1, 2)))
    tail = f" ELSE {numeric_expr(rng, v, depth + 1)}" if rng.random() < 0.6 else ""
    return f"CASE {whens}{tail} END"


def computed_query(rng):
    """Aggregates of a computed argument of one node, grouped or not, over one node or a
    chain, under conditions."""
    text, nodes, rels = match_clause(rng) if rng.random() < 0.3 else rng.choice([
        ("MATCH (a:A)", ["a"], []), ("MATCH (a)", ["a"], []),
        (f"MATCH {node_pattern(rng, 'a')}{rel(rng)}{node_pattern(rng, 'b')}", ["a", "b"], [])])
    if rng.random() < 0.4:
        text += (" AND " if " WHERE " in text else " WHERE ") + condition(rng, nodes, rels)
    items = [f"{rng.choice(nodes)}.{rng.choice(['s', 'k'])} AS c"] if rng.random() < 0.5 else []
    for i in range(rng.randint(1, 3)):
        fn = rng.choice(["sum", "avg", "min", "max", "count"])
        items.append(f"{fn}({numeric_expr(rng, rng.choice(nodes))}) AS g{i}")
    return f"{text} RETURN {', '.join(items)}"


@pytest.mark.parametrize("seed", range(4))
def test_computed_aggregates_agree(seed):
    rng = random.Random(2000 + seed)
    found = []
    for _ in range(5):
        g = random_graph(rng)
        params = {"p": rng.choice([3, 0.25, None])}
        for _ in range(60):
            q = computed_query(rng)
            ref, got = run(g, q, True, params), run(g, q, False, params)
            if ref[0] != got[0] or (ref[0] == "error" and ref != got) or \
                    (ref[0] == "rows" and not same_rows(ref[1], got[1])):
                found.append((q, ref, got))
    assert not found, found[:3]


def test_generated_queries_mostly_answer():
    """The generator must make queries that run, or the comparison proves nothing."""
    rng = random.Random(99)
    g = random_graph(rng)
    outcomes = [run(g, random_query(rng), False)[0] for _ in range(200)]
    assert outcomes.count("rows") > 180


@pytest.mark.parametrize("query", [
    "MATCH (a:A) RETURN a.name AS n, a.k AS k ORDER BY k DESC LIMIT 3",
    "MATCH (a:A)-[r:R]->(b) RETURN a.name AS n, r.w AS w ORDER BY w, n SKIP 1 LIMIT 2",
    "MATCH (a)-[:R]->(b) RETURN b.name AS n, count(*) AS c ORDER BY c DESC LIMIT 2",
])
def test_rules_on_run_a_rule_the_reference_does_not(query):
    g = random_graph(random.Random(5))
    run(g, query, True)
    mavel_graph._cypher_plan()
    run(g, query, True)
    assert mavel_graph._cypher_plan() in ("rows", "rows,sort")
    run(g, query, False)
    assert mavel_graph._cypher_plan() not in ("rows", "rows,sort")


COMMA_JOINS = [
    "MATCH (a:A)-[r:R]->(b), (b)-[s]->(c) RETURN a.name AS a, r.w AS w, s.w AS v, c.name AS c",
    "MATCH (a)-[:R]->(b), (b)-[:R]->(a) RETURN a.name AS a, b.name AS b",
    "MATCH (a)-[:R]->(a), (a)-[]-(b) RETURN a.name AS a, b.name AS b",
    "MATCH (a:A)-[:R]->(b), (b:B)-[:S]->(c) RETURN a.name AS a, c.name AS c",
    "MATCH (a:A)-[r]-(b), (b)<-[r]-(c) RETURN a.name AS a, c.name AS c, r.w AS w",
    "MATCH (a:A)-[r:R]->(b), (b)-[:S]->(r) RETURN a.name AS a",
    "MATCH (a:A)-[:R]->(b), (b)-[:R*1..2]->(c) RETURN a.name AS a, c.name AS c",
    "MATCH (a:B)-[:R]->(b), (b)-[]->(c), (c)-[:S]-(d) WHERE d.k > 0 "
    "RETURN a.name AS a, d.name AS d",
    "MATCH (a:B)-[:R]->(b), (c)-[]->(b), (b)-[:S]-(d) RETURN a.name AS a, c.name AS c, "
    "d.name AS d",
    "MATCH (x:C) MATCH (a)-[:S]->(x), (x)<-[r]-(b) RETURN x.name AS x, a.name AS a, "
    "b.name AS b, r.w AS w",
    "MATCH (a:A)-[:R]->(b), (b)-[:R]->(c) WHERE CASE WHEN c.id = 3 THEN wherefail(1) "
    "ELSE true END RETURN a.name AS a, c.name AS c",
    "MATCH (a:A)-[:R]->(b), (b)-[:R]->(c) RETURN a.name AS a, CASE WHEN c.id = 3 THEN "
    "itemfail(1) ELSE c.k END AS c",
    "MATCH (a)-[:R]->(b), (b)-[:R]->(c) RETURN count(*) AS n",
    "MATCH (a:A)-[:R]->(b), (b)-[]->(c) RETURN DISTINCT c.name AS c",
    "MATCH (a:A)-[:R]->(b), (b)-[:S]-(c) RETURN a.name AS a, c.name AS c LIMIT 3",
    "MATCH (a:A)-[:R]->(b), (b)-[r:R]->(a) RETURN a AS a, r AS r, b AS b",
    "MATCH (a:A)-[r:R]->(b), (b)-[s]->(c) RETURN c.name AS c, count(*) AS n, sum(s.w) AS w",
    "MATCH (a:A)-[:R]->(b), (b)-[:R]->(c) WITH a, c WHERE c.k > 0 RETURN a.name AS a, c.k AS k",
]


@pytest.mark.parametrize("query", COMMA_JOINS)
@pytest.mark.parametrize("seed", range(5))
def test_comma_joins_agree(query, seed):
    """Comma patterns that continue from the node the pattern before ends at, walked as one
    chain, and the ones that must stay a join (a typed or reused head, shared connection
    names, variable-length hops, a pattern ending at the shared node): the same rows in the
    same order, the same errors, over deleted and reused slots, self loops and cycles."""
    g = random_graph(random.Random(seed))
    ref, got = run(g, query, True), run(g, query, False)
    assert ref[0] == got[0]
    if ref[0] == "error":
        assert ref == got
    else:
        assert same_rows(ref[1], got[1]), (ref, got)


@pytest.mark.parametrize("query, as_one", [
    ("MATCH (a:A)-[:R]->(b), (b)-[:S]->(c) RETURN a.name AS a, c.name AS c", True),
    ("MATCH (a:A)-[:R]->(b), (b)-[:S]->(c), (c)-[]->(d) RETURN a.name AS a, d.name AS d", True),
    ("MATCH (a:A)-[:R]->(b), (b:B)-[:S]->(c) RETURN a.name AS a, c.name AS c", False),
    ("MATCH (a:A)-[r:R]->(b), (b)-[r]->(c) RETURN a.name AS a, c.name AS c", False),
])
def test_comma_patterns_that_continue_are_walked_as_one(query, as_one):
    g = random_graph(random.Random(3))
    run(g, query, False)
    mavel_graph._cypher_plan()
    run(g, query, False)
    # A join makes the rows of its patterns (the rows step); one pattern's rows are projected
    # as the matcher makes them.
    assert mavel_graph._cypher_plan().startswith("rows") != as_one


FAILING_ROWS = pd.DataFrame({"id": [1, 2, 3, 4], "name": ["a", "b", "c", "d"], "k": [1, 0, 2, 3]})


@pytest.mark.parametrize("query, outcome", [
    # An item's error on a later row comes before the WHERE's error on an earlier one.
    ("MATCH (a:A) WITH a, CASE WHEN a.k = 3 THEN itemfail(1) ELSE a.k END AS x "
     "WHERE CASE WHEN a.k = 0 THEN wherefail(1) ELSE x END > 0 RETURN a.name AS n, x",
     "Cypher execution error: Unknown function: itemfail"),
    ("MATCH (a:A) WITH a, a.k AS x WHERE CASE WHEN a.k = 2 THEN wherefail(1) ELSE x END > 0 "
     "RETURN a.name AS n, x", "Cypher execution error: Unknown function: wherefail"),
    # Rows the WHERE drops are still projected: their items' errors stand.
    ("MATCH (a:A) WITH a, CASE WHEN a.k = 0 THEN itemfail(1) ELSE a.k END AS x WHERE a.k > 0 "
     "RETURN a.name AS n", "Cypher execution error: Unknown function: itemfail"),
    ("MATCH (a:A) WITH a AS b, a.k * 2 AS x WHERE x > 2 MATCH (b) RETURN b.name AS n, x",
     [{"n": "c", "x": 4}, {"n": "d", "x": 6}]),
    ("MATCH (a:A) WITH a.k AS x WHERE x <> 0 RETURN x, a.name AS n",
     [{"x": 1, "n": "a"}, {"x": 2, "n": "c"}, {"x": 3, "n": "d"}]),
])
def test_with_filter_keeps_rows_and_errors(query, outcome):
    """WITH's WHERE tested as each row is projected (after the rows of the MATCH, or as each
    match is made): the rows, their bindings and the error the two passes give."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(FAILING_ROWS, "A", "id", "name")
    ref = run(g, query, True)
    mavel_graph._cypher_rules_off("project_as_made")
    mavel_graph._cypher_plan()
    try:
        got = run(g, query, False)
    finally:
        mavel_graph._cypher_rules_off("")
    assert "with_filter" in mavel_graph._cypher_plan()
    assert ref == got
    assert run(g, query, False) == ref
    assert "project-as-made" in mavel_graph._cypher_plan()
    assert got == (("error", ("RuntimeError", outcome)) if isinstance(outcome, str)
                   else ("rows", outcome))


@pytest.mark.parametrize("query", [
    "MATCH (a:A) RETURN DISTINCT a.m AS m",
    "MATCH (a)-[:R]->(b) RETURN DISTINCT b.v AS v",
    "MATCH (a)-[r]->(b:A) WHERE a.k > 0 RETURN DISTINCT b.m AS m, r.w AS w, id(a) AS i",
    "MATCH (a)-[:R]->(b) RETURN DISTINCT b AS b",
    "MATCH (a:A) WITH a ORDER BY a.m DESC LIMIT 4 RETURN a.name AS n, a.m AS m",
    "MATCH (a)-[r:R]->(b) RETURN a.name AS n, b.id AS i ORDER BY r.w, b.m LIMIT 5",
    "MATCH (a)-[]->(b) RETURN b.m AS m, count(*) AS c, count(DISTINCT a.m) AS d",
    "MATCH (a:A) RETURN CASE WHEN a.m > 1 THEN 'hi' ELSE 'lo' END AS band, count(*) AS c",
    "MATCH (a)-[r:R]->(b) RETURN a AS a, collect(b.m) AS ms, sum(r.w) AS w",
    "MATCH (a)-[r:R]->(b) RETURN CASE b.m WHEN 2 THEN 'two' WHEN '2' THEN 2 END AS c, "
    "count(*) AS n, sum(CASE WHEN r.w > 1 THEN r.w ELSE 0 END) AS s",
    "MATCH (a:A) RETURN DISTINCT CASE WHEN a.v < 1 THEN a.m WHEN a.s IS NULL THEN null "
    "ELSE a.k END AS c",
    "MATCH (a)-[r]->(b:A) RETURN CASE WHEN b.m > 1 THEN b.name ELSE r.w END AS c, "
    "a.name AS n ORDER BY c, n LIMIT 4",
    # arithmetic keys of a top-k: of the match, of an item, joined texts (the rows decide), a
    # name an item binds again
    "MATCH (a:A) RETURN a.name AS n ORDER BY a.k * 2 - a.v DESC, n LIMIT 5",
    "MATCH (a)-[r:R]->(b) RETURN a.name AS n, b.name AS m ORDER BY r.w * 3 + 1, n, m LIMIT 4",
    "MATCH (a:A) RETURN a.name AS n, a.k + 1 AS k1 ORDER BY k1 DESC, n LIMIT 3",
    "MATCH (a:A) RETURN a.name AS n ORDER BY a.s + a.name, n LIMIT 3",
    "MATCH (a:A) RETURN a.name AS n ORDER BY -a.m, coalesce(a.v, 7) / 2, n SKIP 1 LIMIT 4",
    "MATCH (a:A) RETURN a.k AS a, a.name AS n ORDER BY a.k * 2 DESC, n LIMIT 3",
    # a first key every node of the type shares (its type), then the others decide
    "MATCH (a:A) RETURN a.name AS n, a.k AS k, a.type AS t ORDER BY t DESC, k DESC, n LIMIT 3",
    "MATCH (a:A) RETURN a.name AS n, a.type AS t ORDER BY t, a.v DESC, n LIMIT 2",
])
@pytest.mark.parametrize("seed", range(6))
def test_reads_of_the_match_agree(query, seed):
    """Items read straight from a match: keys equal across kinds (2, 2.0) keep the first met,
    NaN and Null are keys of their own, ties keep the match order."""
    g = random_graph(random.Random(seed))
    ref, got = run(g, query, True), run(g, query, False)
    assert ref[0] == got[0] == "rows"
    assert same_rows(ref[1], got[1]), (ref, got)


def many_nodes_graph():
    """More nodes of one type than a block of the scan holds, some deleted and their slots
    reused, with missing values, NaN and a property of two kinds."""
    rng = random.Random(11)
    g = mavel_graph.KnowledgeGraph()
    n = 2600
    g.add_nodes(pd.DataFrame({
        "id": range(n), "name": [f"A{i}" for i in range(n)],
        "k": pd.array([rng.choice([0, 1, 2, None]) for _ in range(n)], dtype="Int64"),
        "v": [rng.choice([1.5, -2.0, 0.0, 3.25, float("nan"), None]) for _ in range(n)],
        "s": [rng.choice(WORDS + [None]) for _ in range(n)],
    }), "A", "id", "name")
    g.add_nodes(pd.DataFrame({"id": range(5), "name": [f"B{i}" for i in range(5)]}), "B", "id",
                "name")
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(3, n, 7))} DETACH DELETE n")
    g.add_nodes(pd.DataFrame({"id": range(5000, 5100), "name": [f"A{i}" for i in range(100)],
                              "k": pd.array([2] * 100, dtype="Int64")}), "A", "id", "name")
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(0, n, 3))} SET n.m = 2")
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(1, n, 3))} SET n.m = 'two'")
    return g


@pytest.mark.parametrize("query", [
    # A group first met in a later block; branches over missing values and NaN.
    "MATCH (a:A) RETURN CASE WHEN a.v > 1 THEN 'hi' WHEN a.id > 2400 THEN 'late' "
    "WHEN a.k IS NULL THEN null ELSE 'lo' END AS band, count(*) AS c",
    "MATCH (a:A) WHERE a.v < 1 OR a.s STARTS WITH 'b' RETURN CASE WHEN a.s STARTS WITH 'a' "
    "THEN 1 WHEN a.k IN [1, 2] THEN 2.0 END AS c, count(a) AS n, sum(a.k) AS s, min(a.s) AS lo",
    "MATCH (a:A) RETURN CASE a.m WHEN 2 THEN 'int' WHEN 'two' THEN 2 END AS c, count(*) AS n, "
    "collect(DISTINCT a.s) AS ss, count(DISTINCT a.k) AS d, avg(a.v) AS m",
    "MATCH (a:A) WHERE a.k > 0 RETURN CASE WHEN a.v < a.k THEN a.name ELSE 'ge' END AS c, "
    "count(*) AS n",
    "MATCH (a:A) RETURN a.s AS s, a.k AS k, count(*) AS n, max(a.name) AS top",
    "MATCH (a:A) WHERE a.m = 2 RETURN a.k AS k, count(*) AS n ORDER BY n DESC LIMIT 2",
    "UNWIND [1, 2, 3] AS u MATCH (a:A) WHERE a.id > 2000 "
    "RETURN CASE WHEN a.k > 1 THEN 'p' ELSE 'q' END AS c, count(*) AS n",
    "MATCH (a:A) WITH CASE WHEN a.k = 1 THEN 'one' ELSE 'other' END AS c, count(*) AS n "
    "RETURN c, n",
    "MATCH (a:Missing) RETURN CASE WHEN a.k > 0 THEN 1 END AS c, count(*) AS n",
    # computed aggregate arguments: gaps, NaN, a property of integers and texts
    "MATCH (a:A) RETURN a.s AS s, avg(coalesce(a.v, a.k, 40)) AS v, sum(a.k * 3 - a.m) AS x, "
    "sum(CASE WHEN a.k > 0 THEN a.v ELSE a.k / 2 END) AS c, max(-a.k) AS hi",
    "MATCH (a:A) WHERE a.k = 2 RETURN sum(a.m * a.k) AS s, avg(a.v / a.k) AS v",
])
def test_groups_of_one_node_over_many_blocks_agree(query):
    """Groups of the matches of one node of a type made as the type's nodes are read: the
    groups in the order first met, across blocks of the scan and input rows."""
    g = many_nodes_graph()
    ref, got = run(g, query, True), run(g, query, False)
    assert ref[0] == got[0] == "rows", (ref, got)
    assert same_rows(ref[1], got[1]), (ref, got)


def computed_order_query(rng):
    """ORDER BY computed keys of one node of a type (and a later plain key), under a
    condition or not, with SKIP (beyond the rows too) and LIMIT (0 too)."""
    text = "MATCH (a:A)"
    if rng.random() < 0.4:
        text += " WHERE " + condition(rng, ["a"], [])
    keys = [numeric_expr(rng, "a") for _ in range(rng.randint(1, 2))]
    if rng.random() < 0.5:
        keys.append(rng.choice(["a.id", "a.name", "a.v"]))
    order = ", ".join(f"{k}{rng.choice(['', ' DESC'])}" for k in keys)
    skip = f" SKIP {rng.choice([0, 1, 5, 40, 2300, 9000])}" if rng.random() < 0.5 else ""
    return (f"{text} RETURN a.name AS n, {keys[0]} AS k ORDER BY {order}{skip} "
            f"LIMIT {rng.choice([0, 1, 3, 20, 500])}")


@pytest.mark.parametrize("seed", range(4))
def test_computed_order_keys_agree(seed):
    """Top-k by computed keys, read a block at a time over many blocks: ties by match order,
    Nulls, NaN, integers, floats and texts mixed, reused slots."""
    rng = random.Random(3000 + seed)
    found = []
    for g in [random_graph(rng), many_nodes_graph()]:
        params = {"p": rng.choice([3, 0.25, None])}
        for _ in range(40):
            q = computed_order_query(rng)
            ref, got = run(g, q, True, params), run(g, q, False, params)
            if ref[0] != got[0] or (ref[0] == "error" and ref != got) or \
                    (ref[0] == "rows" and not same_rows(ref[1], got[1])):
                found.append((q, ref, got))
    assert not found, found[:3]


def many_texts_graph():
    """Text keys in every form a column holds: short and long texts, more distinct ones than
    a small table of them holds, beside Int64 2, Float64 2.0, a text "2", NaN, a boolean and
    missing values in the same column; nodes deleted and their slots reused with other texts;
    a second type with the same names, a third without them."""
    rng = random.Random(23)
    n = 4000
    # (and many alike in their first eight bytes, differing after them)
    short = [f"w{i}" for i in range(1200)] + ["", "a", "gamma", "gamma\u00e9", "x" * 14] + \
        [f"category{i}" for i in range(300)]
    long = [f"a text longer than a cell {i}" for i in range(40)] + ["y" * 15]

    def text(i):
        pick = rng.random()
        if pick < 0.3:
            return rng.choice(short[:8] + short[-5:])  # a few frequent texts
        if pick < 0.8:
            return rng.choice(short)
        return rng.choice(long) if pick < 0.95 else None

    def frame(ids, prefix):
        return pd.DataFrame({
            "id": ids, "name": [f"{prefix}{i}" for i in ids],
            "t": [text(i) for i in ids],
            "u": [rng.choice(short[:20] + long[:20] + [None]) for _ in ids],
            "x": [rng.random() for _ in ids],
            "y": [rng.choice([rng.random(), None]) for _ in ids],
            "r": pd.array([rng.choice([rng.randint(-50, 50), None]) for _ in ids], dtype="Int64"),
            "p": [rng.choice([0.5, -0.0, 0.0, 1.5, None]) for _ in ids],
            "q": pd.array([rng.choice([2**53 + 1, -2**60, 7, None]) for _ in ids], dtype="Int64"),
        })

    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(frame(list(range(n)), "A"), "A", "id", "name")
    g.add_nodes(frame(list(range(50)), "B"), "B", "id", "name")
    g.add_nodes(pd.DataFrame({"id": range(30), "name": [f"C{i}" for i in range(30)]}), "C", "id",
                "name")
    g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(5, n, 9))} DETACH DELETE n")
    g.cypher("MATCH (n:B) WHERE n.id = 7 SET n.p = toFloat('NaN')")
    g.add_nodes(frame(list(range(n, n + 200)), "A"), "A", "id", "name")
    for value, start in [("2", 0), ("2", 3), ("2.0", 6), ("'2'", 9), ("toFloat('NaN')", 12),
                         ("true", 15)]:
        g.cypher(f"MATCH (n:A) WHERE n.id IN {list(range(start, n, 97))} SET n.t = {value}")
    pairs = sorted({(rng.randrange(n + 200), rng.randrange(n + 200)) for _ in range(4 * n)})
    g.add_connections(pd.DataFrame({"s": [p[0] for p in pairs], "t": [p[1] for p in pairs]}),
                      "R", "A", "s", "A", "t")
    # A second connection type, and one named past a cell, among the same nodes.
    for kind in ["S", "A CONNECTION TYPE NAMED LONG"]:
        pairs = sorted({(rng.randrange(n), rng.randrange(n)) for _ in range(n // 2)})
        g.add_connections(pd.DataFrame({"s": [p[0] for p in pairs], "t": [p[1] for p in pairs]}),
                          kind, "A", "s", "A", "t")
    return g


@pytest.fixture(scope="module")
def texts_graph():
    return many_texts_graph()


@pytest.mark.parametrize("query", [
    "MATCH (a:A) RETURN a.t AS t, count(*) AS n, avg(a.x) AS m, min(a.y) AS lo, max(a.r) AS hi",
    "MATCH (a) RETURN a.t AS t, count(a.y) AS n, sum(a.r) AS s",
    "MATCH (a:A) WHERE a.x < 0.5 RETURN a.t AS t, count(*) AS n ORDER BY t DESC LIMIT 40",
    "MATCH (a:A) RETURN a.u AS u, count(*) AS n, min(a.x) AS lo ORDER BY u",
    "MATCH (a:A) RETURN a.t AS t, count(*) AS n ORDER BY n DESC, t LIMIT 5",
    "MATCH (a:A)-[:R]->(b:A) RETURN b.t AS t, count(*) AS n, avg(a.x) AS m",
    "MATCH (a:A)-[:R]->(b) WHERE a.r > 0 RETURN a.u AS u, max(b.y) AS hi, count(*) AS n",
    "MATCH (a:A) RETURN min(a.r) AS lo, max(a.x) AS hi",
    "MATCH (a:A) RETURN a.t AS t, min(a.q) AS lo, max(a.q) AS hi, count(*) AS n",
    "MATCH (a:A) RETURN a.u AS u, max(a.p) AS hi",
    "MATCH (b:B) RETURN b.u AS u, min(b.p) AS lo, max(b.y) AS hi",
    "MATCH (a:A)-[:R]->(b:A) WHERE a.x > 0.3 RETURN b.u AS u, min(b.r) AS lo, max(b.y) AS hi",
    "MATCH (a:A) RETURN DISTINCT a.t AS t",
    "MATCH (a:A)-[:R]->(b) RETURN DISTINCT b.u AS u",
    # numbers as keys: a typed int column with gaps, -0.0 beside 0.0, a NaN, more distinct
    # floats than the table of numbers met holds, integers past 2^53, and 2 beside 2.0
    "MATCH (a:A) RETURN a.r AS r, count(*) AS n, avg(a.x) AS m",
    "MATCH (a:A) WHERE a.x > 0.2 RETURN a.p AS p, count(*) AS n",
    "MATCH (b:B) RETURN b.p AS p, count(*) AS n, sum(b.r) AS s",
    "MATCH (a:A) RETURN a.x AS x, count(*) AS n ORDER BY n DESC, x LIMIT 5",
    "MATCH (a:A) RETURN a.y AS y, count(*) AS n",
    "MATCH (a:A)-[:R]->(b:A) RETURN b.q AS q, count(*) AS n, min(a.x) AS lo",
    "MATCH (a:A)-[:R]->(b:A) WHERE b.r < 0 RETURN a.r AS r, count(*) AS n",
])
def test_groups_by_texts_agree(texts_graph, query):
    """Groups keyed by texts read from their column: equal texts form one group, a text never
    joins a number, the groups stand in the order first met."""
    ref, got = run(texts_graph, query, True), run(texts_graph, query, False)
    assert ref[0] == got[0] == "rows", (ref, got)
    assert same_rows(ref[1], got[1]), (ref, got)


@pytest.mark.parametrize("query", [
    # more distinct texts read than a memo of them holds, texts mapped to one key, numbers of
    # two kinds, NaN and missing values
    "MATCH (a:A) RETURN toLower(a.t) AS t, count(*) AS n, count(DISTINCT a.u) AS d",
    "MATCH (a:A) RETURN toUpper(a.name) AS t, count(*) AS n",
    "MATCH (a) RETURN toString(a.t) AS t, count(*) AS n, count(DISTINCT a.p) AS p",
    "MATCH (a:A) WHERE a.x < 0.5 RETURN size(a.u) AS s, toLower(a.t) AS t, count(*) AS n",
    "MATCH (a:A)-[r]->(b:A) WHERE a.x < 0.2 RETURN type(r) AS ty, count(*) AS n, "
    "count(DISTINCT b.t) AS t",
    "MATCH (a:A)-[r]->(b) WHERE a.id < 3000 RETURN type(r) AS ty, count(*) AS n",
    "MATCH (a:A)<-[r]-(b) RETURN toLower(type(r)) AS ty, count(*) AS n",
    # count(DISTINCT) over a column of every kind, over numbers equal across kinds (2, 2.0;
    # 0.0, -0.0) and past 2^53, over texts short and long.
    "MATCH (a:A) RETURN a.u AS u, count(DISTINCT a.t) AS t, count(DISTINCT a.q) AS q, "
    "count(DISTINCT a.p) AS p, count(DISTINCT a.r) AS r",
    "MATCH (a:A)-[:R]->(b:A) RETURN a.p AS p, count(DISTINCT b.u) AS u, count(DISTINCT b.p) AS bp",
])
def test_groups_by_computed_keys_agree(texts_graph, query):
    """Groups keyed by a function of one value read, by connection types (short and long),
    and counts of distinct values of every kind: as the rows group and count them."""
    ref, got = run(texts_graph, query, True), run(texts_graph, query, False)
    assert ref[0] == got[0] == "rows", (ref, got)
    assert same_rows(ref[1], got[1]), (ref, got)


def test_generated_plain_projections_are_made_from_the_match():
    """The generator's plain projections after a MATCH are mostly made from the match, so the
    comparisons above cover that consumer."""
    rng = random.Random(99)
    g = random_graph(rng)
    made = 0
    for _ in range(300):
        mavel_graph._cypher_plan()
        run(g, random_query(rng), False)
        plan = mavel_graph._cypher_plan()
        made += "project-as-made" in plan and "fallback" not in plan
    assert made > 30


@pytest.mark.parametrize("query", [
    # Slot reads, reads under a function, a node, connection and path variable, over hops.
    "MATCH (a:A) RETURN a.id AS i, a.k AS k, a.name AS n, a.m AS m",
    "MATCH (a)-[r:R]->(b:B) WHERE a.k > 0 RETURN a AS a, r AS r, r.w AS w, b.v AS v",
    "MATCH (a:A) RETURN coalesce(a.s, a.name) AS c, a.k * 2 + a.id AS x, id(a) AS i",
    "MATCH p = (a:A)-[:R]->(b) RETURN p AS p, b.name AS n, a.m AS m",
    "MATCH (a)-[:R*1..2]->(b:A) RETURN a.name AS x, b.name AS y",
    # Input rows: each keeps its values and binds the pattern's start.
    "UNWIND [1, 2, 1] AS u MATCH (a:A)-[r]->(b) WHERE a.id = u RETURN u, a.name AS n, u + r.w AS s",
    "UNWIND [0, 1] AS u MATCH (a:A) WHERE a.k = u RETURN a.name AS n, u SKIP 1",
    # A WITH: what it carries, and names of the match read after it without being carried.
    "MATCH (a:A)-[r:R]->(b) WITH a, r.w * 2 AS w WHERE w > 1 RETURN a.name AS n, w",
    "MATCH (a:A)-[r:R]->(b) WITH a.k AS x WHERE b.k > 0 RETURN x, b.name AS n, r.w AS w",
    "MATCH (a:A)-[r]->(b) WITH a AS c, b.k AS k ORDER BY k, c.name "
    "RETURN c.name AS n, k, a.id AS i",
    "MATCH (a:A) WITH a.k AS x MATCH (a)-[:R]->(b) RETURN x, b.name AS n",
    "MATCH (a:A) WITH a AS c, a.k AS k MATCH (c)-[:R]->(d) RETURN c.name AS n, d.name AS m, k",
    "MATCH (a)-[:S]->(b:B) WITH b AS c RETURN id(c) AS i, c.v AS v",
    "MATCH p = (a:A)-[:R]->(b) WITH a, b.k AS k WHERE k IS NOT NULL RETURN a.name AS n, "
    "length(p) AS l",
    "MATCH (a:A)-[r]->(b) WITH r, a.k AS k WITH r, k WHERE k > 0 RETURN r.w AS w, type(r) AS t",
    "MATCH (a:A) WITH a, a.name AS a RETURN a",
    # A UNION keeps the nodes of each side's columns, told apart by identity.
    "MATCH (a:A) RETURN a AS x UNION MATCH (a)-[:R]->(b:A) RETURN b AS x",
    "MATCH (a:A) RETURN a.k AS x UNION ALL MATCH (b:B) RETURN b.k AS x",
])
@pytest.mark.parametrize("seed", range(6))
def test_projections_made_from_the_match_agree(query, seed):
    """A RETURN or WITH without aggregates made as each match comes: rows, columns, order and
    the bindings later clauses read agree with the rows made one clause after the other."""
    g = random_graph(random.Random(seed))
    ref = run(g, query, True)
    mavel_graph._cypher_plan()
    got = run(g, query, False)
    assert "project-as-made" in mavel_graph._cypher_plan()
    assert ref[0] == got[0] == "rows", (ref, got)
    assert same_rows(ref[1], got[1]), (ref, got)


@pytest.mark.parametrize("query, message", [
    # The MATCH's WHERE fails on a later match than an item: the rows of the MATCH come first.
    ("MATCH (a:A) WHERE CASE WHEN a.id = 3 THEN wherefail(1) ELSE true END "
     "RETURN CASE WHEN a.id = 1 THEN itemfail(1) ELSE a.k END AS x", "wherefail"),
    # An item fails on a later row than the WITH's WHERE: the items come first.
    ("MATCH (a:A) WITH a, CASE WHEN a.id = 4 THEN itemfail(1) ELSE a.k END AS x "
     "WHERE CASE WHEN a.id = 2 THEN wherefail(1) ELSE true END RETURN x", "itemfail"),
    # Of two items failing on one row, the first written.
    ("MATCH (a:A) RETURN CASE WHEN a.id = 2 THEN secondfail(1) END AS y, "
     "CASE WHEN a.id = 2 THEN firstfail(1) END AS z", "secondfail"),
    ("MATCH (a:A) WITH a.k AS x WHERE x / 0 > 1 RETURN x", None),
    # Items computed from the match, then a failing item or a failing later clause.
    ("MATCH (a:A) RETURN a.k * 2 AS x, CASE WHEN a.id = 3 THEN itemfail(1) END AS y", "itemfail"),
    ("MATCH (a:A) WHERE a.k * 2 > 1 RETURN CASE WHEN a.id = 4 THEN itemfail(1) ELSE a.k END AS x",
     "itemfail"),
    ("MATCH (a:A) WITH a, a.k - 1 AS x WHERE x >= 0 "
     "RETURN CASE WHEN a.id = 4 THEN laterfail(1) END AS y", "laterfail"),
    ("MATCH (a:A) WITH a.name + a.name AS x, a.k * 9223372036854775807 AS y WHERE y < 0 "
     "RETURN x, y, a.k / 0 AS z", None),
])
def test_projections_made_from_the_match_fail_as_the_rows(query, message):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(FAILING_ROWS, "A", "id", "name")
    ref, got = run(g, query, True), run(g, query, False)
    assert ref == got
    if message is not None:
        assert got == ("error", ("RuntimeError",
                                 f"Cypher execution error: Unknown function: {message}"))


@pytest.mark.parametrize("query, handed_back", [
    ("MATCH (a:A) WITH a, a.k * 2 AS x WHERE x > 1 RETURN a.name AS n, x", False),
    ("MATCH (a:A) RETURN a.name + 1 AS x, -a.k / 0 AS y, a.name + a.k AS z", False),
    ("MATCH (a:A) RETURN a.k + 1 AS x, a.name + a.name AS y", True),
    ("MATCH (a:A) WITH a, a.name + 'z' AS x WHERE x > 'b' RETURN a.k AS k", True),
    # The WHERE drops every row, the join included: it still hands the rows back.
    ("MATCH (a:A) WITH a, a.k * 2 AS x, a.name + a.name AS y WHERE x > 100 RETURN a.name AS n",
     True),
])
def test_computed_items_hand_joined_texts_back(query, handed_back):
    """An item computed from the match that would join two texts hands the rows back to be
    made one clause after the other (where the join may fail), and answers alike."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(FAILING_ROWS, "A", "id", "name")
    ref = run(g, query, True)
    mavel_graph._cypher_plan()
    got = run(g, query, False)
    plan = mavel_graph._cypher_plan()
    assert ref == got and ref[0] == "rows"
    assert "project-as-made" in plan and ("fallback" in plan) == handed_back


@pytest.mark.parametrize("query, on_lanes", [
    ("MATCH (a:A) WITH a, a.v * 2 AS x WHERE x > 1 RETURN a.name AS n, x", True),
    ("MATCH (a:A) WITH a, a.k - 1 AS x, a.v / 2 AS y WHERE x >= 1 OR y < 0 "
     "RETURN a.id AS i, x, y", True),
    ("MATCH (a:A) WITH a, a.k * 2 AS x WHERE NOT x = 2 RETURN a.name AS n ORDER BY n DESC "
     "SKIP 3 LIMIT 40", True),
    # NaN, integers past the float's exact range, a missing property, a parameter
    ("MATCH (a:A) WITH a, a.v + a.k AS x WHERE x <> x OR x < -1 RETURN a.name AS n, x", True),
    ("MATCH (a:A) WITH a, a.k * 4611686018427387904 AS x WHERE x > 4611686018427387904 "
     "RETURN a.name AS n, x", True),
    # integers against floats exactly, -0.0 and NaN against 0, Null against a constant
    ("MATCH (a:A) WITH a, a.k * 4503599627370497 AS x, a.v * 0 AS z "
     "WHERE x >= 9007199254740994.0 OR z = 0 OR x = 4503599627370497.0 "
     "RETURN a.name AS n, x, z", True),
    ("MATCH (a:A) WITH a, a.k + 9007199254740992 AS x WHERE x > 9007199254740992.0 "
     "AND 9007199254740992.0 <> x RETURN a.name AS n, x", True),
    ("MATCH (a:A) WITH a, a.v - a.v AS x WHERE x <> 0 OR x = null OR 0.0 >= x "
     "RETURN a.name AS n, x", True),
    ("MATCH (a:A) WITH a, a.missing * 2 AS x WHERE x <= 0 RETURN count(*) AS c", True),
    ("MATCH (a:A) WITH a, a.v * 2 AS x WHERE x >= $c RETURN a.name AS n", True),
    # A property of two kinds: its texts go through the match
    ("MATCH (a:A) WITH a, a.m * 2 AS x WHERE x > 3 RETURN a.name AS n, x", True),
    ("MATCH (a:A) WITH a.k * 2 AS x, a.v AS v WHERE x = 2 RETURN x, v", True),
    # Two steps, the first under the MATCH's condition
    ("MATCH (a:A) WHERE a.k > 0 WITH a, a.k * 1.5 AS x WHERE x < 3 WITH a, x WHERE x > 1 "
     "RETURN a.name AS n, x", True),
    # The WHERE reads a plain item too, another name, or asks IS NULL: tested row by row
    ("MATCH (a:A) WITH a, a.v * 2 AS x WHERE x IS NULL RETURN a.name AS n", False),
    ("MATCH (a:A) WITH a, a.v * 2 AS x, a.k AS k WHERE x > 1 AND k > 0 RETURN a.name AS n",
     False),
    ("MATCH (a:A) WITH a, a.v * 2 AS x WHERE x > 1 AND a.k > 0 RETURN a.name AS n", False),
])
def test_with_where_tested_on_computed_lanes(query, on_lanes):
    """A WITH's WHERE over items computed a block at a time drops nodes on their lanes before
    any row is made: the rows, their order and the values kept agree with the rows."""
    g = many_nodes_graph()
    params = {"c": 1.5}
    ref = run(g, query, True, params)
    mavel_graph._cypher_plan()
    got = run(g, query, False, params)
    plan = mavel_graph._cypher_plan()
    assert ref[0] == got[0] == "rows", (ref, got)
    assert same_rows(ref[1], got[1]), (ref, got)
    assert ("lanes-where" in plan) == on_lanes, plan


def computed_argument(rng, v, r):
    """An aggregate of arithmetic, coalesce or CASE over one node's or connection's reads:
    nulls, three kinds in one property, integers past Int64, division by zero, texts."""
    e = rng.choice([v, v, r]) if r else v
    reads = [f"{e}.w"] if e == r else [f"{e}.k", f"{e}.v", f"{e}.m", f"{e}.id", f"{e}.s"]
    x, y = rng.choice(reads), rng.choice(reads)
    body = rng.choice([
        f"{x} * 2 - {y}", f"{x} / {rng.choice(['0', '0.0', '2', '3'])}", f"-{x} + 1.5",
        f"coalesce({x}, {y}, {rng.choice(['0', '-1', '2.5'])})", f"({x} + {y}) * {x}",
        f"{x} * 4611686018427387904", f"coalesce({x} / 0, 7)",
        f"CASE WHEN {x} > 1 THEN {y} * 2 WHEN {x} IS NULL THEN -1 ELSE {x} / 2 END",
        f"CASE WHEN {x} IN [1, 2.0, 'ant'] THEN {y} END",
    ])
    return f"{rng.choice(['sum', 'avg', 'min', 'max', 'count'])}({body})"


def computed_query(rng):
    """A chain aggregation with computed arguments, perhaps an IN condition or an indexed
    start (A.k has an index on some graphs)."""
    start = rng.choice(["(a:A)", "(a:A {k: 1})", f"(a:A {{k: {rng.choice([0, 2])}}})", "(a)"])
    shape = rng.randrange(3)
    if shape == 0:
        match, nodes, rels = f"MATCH {start}", ["a"], []
    elif shape == 1:
        match, nodes, rels = f"MATCH {start}{rel(rng, 'r')}{node_pattern(rng, 'b')}", \
            ["a", "b"], ["r"]
    else:
        match, nodes, rels = (f"MATCH {start}{rel(rng)}{node_pattern(rng, 'b', 0.3)}"
                              f"{rel(rng, 'r')}{node_pattern(rng, 'c')}"), ["a", "b", "c"], ["r"]
    q = match
    if rng.random() < 0.5:
        v = rng.choice(nodes)
        q += " WHERE " + rng.choice([f"{v}.s IN ['ant', 'bee', '']", f"{v}.k IN [1, 2.0]",
                                     f"{v}.m IN [2, '2']", f"{v}.k IN []",
                                     f"{v}.name IN ['A1', 'B2', 'C4', 'x']"])
    items = [computed_argument(rng, rng.choice(nodes), rels[0] if rels else None) + f" AS g{i}"
             for i in range(rng.randint(1, 3))]
    if rng.random() < 0.6:
        items.insert(0, f"{rng.choice(nodes)}.{rng.choice(['k', 's', 'name'])} AS key")
    return q + " RETURN " + ", ".join(items)


@pytest.mark.parametrize("seed", range(4))
def test_computed_arguments_agree(seed):
    rng = random.Random(1000 + seed)
    found = []
    for _ in range(5):
        g = random_graph(rng)
        for _ in range(80):
            q = computed_query(rng)
            ref, got = run(g, q, True), run(g, q, False)
            if ref[0] != got[0] or (ref[0] == "error" and ref != got) or \
                    (ref[0] == "rows" and not same_rows(ref[1], got[1])):
                found.append((q, ref, got))
    assert not found, found[:3]


def arithmetic_of(rng, e, reads):
    """+ - * / and negation of one element's reads: integer and float mixes, nulls, missing
    properties, texts (joined, or under other operators), division by zero, Int64 overflow."""
    x, y = rng.choice(reads), rng.choice(reads)
    return rng.choice([
        f"{x} * 2 - {y}", f"{x} / {rng.choice(['0', '0.0', '2', '3'])}", f"-{x} + 1.5",
        f"{x} * ({x} + {y})", f"{x} * 4611686018427387904 * 4", f"{x} + 9223372036854775807",
        f"{x} + {y}", f"{x} + 'z'", f"{x} - (-{y})", f"coalesce({x} / 0, {y} + 1)",
        f"{e}.missing * 2", f"{x} * 0.5 + {e}.id",
    ])


def computed_projection_query(rng):
    """A MATCH (perhaps with a condition on arithmetic) whose RETURN or WITH computes items by
    arithmetic, CASE or coalesce of one element, a WITH's WHERE perhaps over those columns."""
    start = rng.choice(["(a:A)", "(a:B)", "(a)", "(a:A {k: 1})"])
    if rng.random() < 0.5:
        match, nodes, rels = f"MATCH {start}", ["a"], []
    else:
        match, nodes, rels = f"MATCH {start}{rel(rng, 'r')}{node_pattern(rng, 'b')}", \
            ["a", "b"], ["r"]

    def item():
        e = rng.choice(nodes + rels)
        reads = [f"{e}.w"] if e in rels else [f"{e}.k", f"{e}.v", f"{e}.m", f"{e}.id", f"{e}.s",
                                               f"{e}.name"]
        if rng.random() < 0.2 and e not in rels:
            return (f"CASE WHEN {e}.k > 0 THEN {arithmetic_of(rng, e, reads)} "
                    f"ELSE {rng.choice(reads)} / 2 END")
        return arithmetic_of(rng, e, reads)

    q = match
    if rng.random() < 0.5:
        op = rng.choice(["<", "<=", ">", ">=", "=", "<>"])
        cond = rng.choice([f"{item()} {op} {rng.choice(['1', '2.5', '-3', 'null', '$c'])}",
                           f"{item()} IN [2, 3.0, 'x']", f"{item()} IS NULL",
                           f"NOT {item()} > 1 OR a.k = 2"])
        q += " WHERE " + cond
    items = [f"{item()} AS x{i}" for i in range(rng.randint(1, 2))]
    if rng.random() < 0.5:
        return q + " RETURN " + ", ".join(items)
    if rng.random() < 0.2:
        items.append("a.k AS x0")  # a later item of the same column stands
    where = rng.choice([
        "x0 > 1", "x0 <= 2.5 AND x0 <> 0", "NOT x0 = 2 OR x0 < -1", "x0 > $c", "x0 = 'xz'",
        "x0 > 1 AND a.k > 0", "x0 IS NULL", "x0 < x0 + 1", "2 < x0",
    ])
    return f"{q} WITH a, {', '.join(items)} WHERE {where} RETURN a.name AS n, x0"


@pytest.mark.parametrize("seed", range(3))
def test_computed_items_over_many_blocks_agree(seed):
    """Items computed a block of one type's nodes at a time: rows in match order over many
    blocks and reused slots, a WITH's WHERE over them, texts joined handed back."""
    rng = random.Random(4000 + seed)
    g = many_nodes_graph()
    found, blocks = [], 0
    for _ in range(60):
        q = computed_projection_query(rng).replace("$c", rng.choice(["2", "1.5"]))
        ref = run(g, q, True)
        mavel_graph._cypher_plan()
        got = run(g, q, False)
        blocks += "node-blocks" in mavel_graph._cypher_plan()
        if ref[0] != got[0] or (ref[0] == "error" and ref != got) or \
                (ref[0] == "rows" and not same_rows(ref[1], got[1])):
            found.append((q, ref, got))
    assert not found, found[:3]
    assert blocks > 5


@pytest.mark.parametrize("seed", range(4))
def test_computed_items_and_conditions_agree(seed):
    rng = random.Random(2000 + seed)
    found, made = [], 0
    for _ in range(4):
        g = random_graph(rng)
        for _ in range(80):
            q = computed_projection_query(rng).replace("$c", rng.choice(["2", "1.5", "$c"]))
            ref, got = run(g, q, True), run(g, q, False)
            made += "project-as-made" in mavel_graph._cypher_plan()
            if ref[0] != got[0] or (ref[0] == "error" and ref != got) or \
                    (ref[0] == "rows" and not same_rows(ref[1], got[1])):
                found.append((q, ref, got))
    assert not found, found[:3]
    assert made > 100
