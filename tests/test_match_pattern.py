"""match_pattern: result dict shapes, directions, self-loops and parallel connections,
variable-length ranges, max_matches, repeated variables, indexes, errors, and a randomized
comparison against a brute-force enumerator."""

import datetime
import gc
import random

import pandas as pd
import pytest

import mavel_graph
from child_python import run_python

# Person indices 0-3, Company 4-5 (slots are handed out in load order).
PEOPLE = [(1, "Alice", 30), (2, "Bob", 25), (3, "Carol", 35), (4, "Dave", 40)]
COMPANIES = [(10, "Acme"), (20, "Globex")]
# KNOWS: Alice->Bob, Bob->Carol, Carol->Alice, Dave->Dave (self-loop); LIKES Alice->Bob runs
# parallel to KNOWS (loading merges connections of one type between the same two nodes).
KNOWS = [(1, 2, 2010), (2, 3, 2015), (3, 1, 2001), (4, 4, 2020)]
WORKS_AT = [(1, 10), (2, 10), (3, 20)]


def build():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame(PEOPLE, columns=["pid", "name", "age"]), "Person", "pid", "name")
    g.add_nodes(pd.DataFrame(COMPANIES, columns=["cid", "name"]), "Company", "cid", "name")
    knows = pd.DataFrame(KNOWS, columns=["src", "dst", "since"])
    g.add_connections(knows, "KNOWS", "Person", "src", "Person", "dst", columns=["since"])
    works = pd.DataFrame(WORKS_AT, columns=["src", "dst"])
    g.add_connections(works, "WORKS_AT", "Person", "src", "Company", "dst")
    likes = pd.DataFrame([(1, 2)], columns=["src", "dst"])
    g.add_connections(likes, "LIKES", "Person", "src", "Person", "dst")
    return g


@pytest.fixture(scope="module")
def g():
    return build()


def titles(matches, *names):
    return [tuple(m[n]["title"] for n in names) for m in matches]


def test_node_binding_shape(g):
    out = g.match_pattern("(n:Person {name: 'Alice'})")
    assert out == [
        {"n": {"type": "Person", "title": "Alice", "id": 1, "properties": {"age": 30}}}
    ]
    assert list(out[0]["n"]) == ["type", "title", "id", "properties"]


def test_edge_binding_shape_and_pattern_order(g):
    out = g.match_pattern("(c:Company {name: 'Globex'})<-[w:WORKS_AT]-(p)")
    assert len(out) == 1
    assert list(out[0]) == ["c", "w", "p"]
    # source_idx is the node written before the edge, whatever the stored direction.
    assert out[0]["w"] == {
        "connection_type": "WORKS_AT",
        "source_idx": 5,
        "target_idx": 2,
        "properties": {},
    }
    assert list(out[0]["w"]) == ["connection_type", "source_idx", "target_idx", "properties"]


def test_path_binding_shape(g):
    out = g.match_pattern("(a {name: 'Bob'})-[:KNOWS*2]->(b)")
    assert out == [
        {
            "a": out[0]["a"],
            "__anon_vlpath_2": {
                "source_idx": 1,
                "target_idx": 0,
                "hops": 2,
                "path": [
                    {"node_idx": 2, "connection_type": "KNOWS"},
                    {"node_idx": 0, "connection_type": "KNOWS"},
                ],
            },
            "b": out[0]["b"],
        }
    ]
    named = g.match_pattern("(a {name: 'Bob'})-[p:KNOWS*2]->(b)")
    assert set(named[0]) == {"a", "p", "b"}


def test_anonymous_elements_bind_nothing(g):
    assert g.match_pattern("(:Person)") == [{}, {}, {}, {}]
    assert all(set(m) == {"a", "b"} for m in g.match_pattern("(a)-[:KNOWS]->(b)"))


@pytest.mark.parametrize(
    "pattern, expected",
    [
        ("(a)-[:KNOWS]->(b)", [("Alice", "Bob"), ("Bob", "Carol"), ("Carol", "Alice"),
                               ("Dave", "Dave")]),
        # Newest connection first: the parallel LIKES and KNOWS give two matches.
        ("(a {name: 'Alice'})-[]->(b:Person)", [("Alice", "Bob"), ("Alice", "Bob")]),
        ("(a {name: 'Alice'})<-[:KNOWS]-(b)", [("Alice", "Carol")]),
        # Both directions: outgoing list first; a self-loop is found once each way.
        ("(a {name: 'Alice'})-[:KNOWS]-(b)", [("Alice", "Bob"), ("Alice", "Carol")]),
        ("(a {name: 'Dave'})-[]-(b)", [("Dave", "Dave"), ("Dave", "Dave")]),
        ("(a)-[:KNOWS {since: 2015}]->(b)", [("Bob", "Carol")]),
        ("(a)-[:KNOWS {since: 2015.0}]->(b)", []),
        ("(a:Person)-[:WORKS_AT]->(b:Company {name: 'Acme'})", [("Alice", "Acme"),
                                                                ("Bob", "Acme")]),
        ("(a)-[:NOPE]->(b)", []),
        ("(a:Nope)", []),
        ("(a {x: $p})", []),
    ],
)
def test_hops(g, pattern, expected):
    got = g.match_pattern(pattern)
    names = [n for n in ("a", "b") if got and n in got[0]]
    assert titles(got, *names) == [e[: len(names)] for e in expected]


@pytest.mark.parametrize(
    "rng, expected",
    [
        ("*", [(1, "Bob"), (2, "Carol"), (3, "Alice"), (4, "Bob"), (5, "Carol"), (6, "Alice"),
               (7, "Bob"), (8, "Carol"), (9, "Alice"), (10, "Bob")]),
        ("*1..2", [(1, "Bob"), (2, "Carol")]),
        ("*0..2", [(1, "Bob"), (2, "Carol")]),
        ("*0..0", []),
        ("*3", [(3, "Alice")]),
        ("*3..4", [(3, "Alice"), (4, "Bob")]),
        ("*4..2", []),
        ("*..1", [(1, "Bob")]),
        ("*9..", [(9, "Alice"), (10, "Bob")]),
    ],
)
def test_variable_length_ranges(g, rng, expected):
    got = g.match_pattern(f"(a {{name: 'Alice'}})-[p:KNOWS{rng}]->(b)")
    assert [(m["p"]["hops"], m["b"]["title"]) for m in got] == expected
    for m in got:
        assert len(m["p"]["path"]) == m["p"]["hops"]
        assert m["p"]["path"][-1]["node_idx"] == m["p"]["target_idx"]


def test_repeated_variable_binds_the_same_node(g):
    got = g.match_pattern("(a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a)")
    assert titles(got, "a", "b", "c") == [
        ("Alice", "Bob", "Carol"), ("Bob", "Carol", "Alice"), ("Carol", "Alice", "Bob"),
        ("Dave", "Dave", "Dave")]
    assert g.match_pattern("(a:Person)-[:WORKS_AT]->(b)<-[:WORKS_AT]-(a)") != []
    assert titles(g.match_pattern("(a)-[:KNOWS]->(a)"), "a") == [("Dave",)]


@pytest.mark.parametrize(
    "pattern, limit, count",
    [
        ("(n:Person)", 0, 0),
        ("(n:Person)", 2, 2),
        ("(n:Person)", 10, 4),
        ("(n:Person)", None, 4),
        ("(a)-[]->(b)-[]->(c)", 1, 1),
        ("(a)-[]->(b)-[]->(c)", 3, 3),
        ("(a)-[*1..10]->(b)", 25, 25),
    ],
)
def test_max_matches(g, pattern, limit, count):
    full = g.match_pattern(pattern)
    got = g.match_pattern(pattern, max_matches=limit)
    assert len(got) == count
    assert got == full[:count]  # the first matches of the unlimited run, each complete


def test_titles_and_ids_of_other_kinds():
    g = mavel_graph.KnowledgeGraph()
    df = pd.DataFrame({"id": [1, 2, 3], "t": [3.0, 0.1, 1e20]})
    g.add_nodes(df, "F", "id", "t")
    assert [m["n"]["title"] for m in g.match_pattern("(n:F)")] == [
        "3", "0.1", "100000000000000000000"]
    b = pd.DataFrame({"id": [1], "t": [True]})
    g.add_nodes(b, "B", "id", "t")
    assert g.match_pattern("(n:B)")[0]["n"]["title"] == "Boolean(true)"
    d = pd.DataFrame(
        {"id": [1], "t": pd.to_datetime(["2024-01-31"]), "on": pd.to_datetime(["2024-02-01"])})
    g.add_nodes(d, "D", "id", "t")
    n = g.match_pattern("(n:D)")[0]["n"]
    assert (n["title"], n["properties"]) == ("DateTime(2024-01-31)", {"on": "2024-02-01"})


def test_indexes_never_change_answers():
    g = build()
    patterns = ["(n:Person {name: 'Alice'})", "(n:Person {age: 30})", "(n:Person {id: 2})",
                "(n:Person {age: 30, title: 'Alice'})", "(n:Person {age: 30.0})"]
    before = [g.match_pattern(p) for p in patterns]
    for prop in ("age", "name", "title", "id"):
        g.create_index("Person", prop)
    assert [g.match_pattern(p) for p in patterns] == before
    assert len(before[0]) == 1 and len(before[1]) == 1 and before[4] == []


@pytest.mark.parametrize(
    "pattern, message",
    [
        ("", "Syntax error: expected '(', but reached end of pattern. Pattern may be incomplete."),
        ("(a)-->(b)", "Syntax error: expected '[', but found '-'. Check your pattern syntax."),
        ("(n {x: -1})", "Expected value, got Dash"),
        ("(n:a b)", "Syntax error: expected ')', but found 'identifier'. Check your pattern "
                    "syntax."),
        ("(n:×)", "Unexpected character '×' in pattern. Valid pattern syntax: "
                  "(node)-[:EDGE]->(node). Use () for nodes, [] for edges, : for types, {} for "
                  "properties."),
        # Text after the last node is named, not dropped (which matched the part before it).
        ("(n:Person) FOO BAR", "Syntax error: expected '-', '<' or the end of the pattern, but "
                               "found Identifier(\"FOO\"). Check your pattern syntax."),
        ("(a) (b)", "Syntax error: expected '-', '<' or the end of the pattern, but found '('. "
                    "Check your pattern syntax."),
    ],
)
def test_syntax_errors(g, pattern, message):
    with pytest.raises(ValueError) as err:
        g.match_pattern(pattern)
    assert str(err.value) == "Pattern syntax error: " + message


def pattern_name(name):
    return "`" + name.replace("`", "``") + "`"


# Names that are no plain ASCII word: other scripts, spaces, pattern punctuation, the
# pattern language's boolean words, a leading digit.
ODD_NAMES = ["Tü", "a b", "true", "FALSE", "1x", "a)-[:R]->(b", "Café", "", "{x: 1}"]


@pytest.mark.parametrize("name", ODD_NAMES)
def test_names_that_cypher_makes_are_found_by_match_and_match_pattern(name):
    g = mavel_graph.KnowledgeGraph()
    q = "`" + name + "`"
    g.cypher(f"CREATE (a:{q} {{{q}: 1}})-[:{q} {{{q}: 2}}]->(b:{q}), (:Other)")
    g.cypher(f"MERGE (c:{q} {{{q}: 3}})")

    def count(query):
        return g.cypher(query + " RETURN count(*) AS c")[0]["c"]

    assert count(f"MATCH (n:{q})") == 3
    assert count(f"MATCH (n:{q} {{{q}: 3}})") == 1
    assert count(f"MATCH ({q}:{q} {{{q}: 1}})-[r:{q} {{{q}: 2}}]->(m:{q})") == 1
    assert count(f"MATCH (n:{q}) WHERE EXISTS((n)-[:{q}]->(:{q}))") == 1
    assert count(f"MATCH (n:{q}) WHERE EXISTS {{ (n)<-[:{q}]-() }}") == 1
    assert g.cypher(f"MATCH ({q}:{q} {{{q}: 3}}) RETURN {q}.{q} AS v") == [{"v": 3}]
    p = pattern_name(name)
    found = g.match_pattern(f"({p}:{p} {{{p}: 1}})-[{p}:{p} {{{p}: 2}}]->(m:{p})")
    assert [sorted(m) for m in found] == [sorted({name, "m"})]
    assert len(g.match_pattern(f"(:{p})")) == 3


@pytest.mark.parametrize("name", ["Tü", "a b", "x`y", "`", "true", "it's", "é\u0301"])
def test_names_that_add_nodes_makes_are_found_by_match_pattern(name):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], name: [5, 6]}), name, "id")
    g.add_connections(pd.DataFrame({"s": [1], "t": [2]}), name, name, "s", name, "t")
    p = pattern_name(name)
    assert len(g.match_pattern(f"(a:{p} {{{p}: 5}})-[:{p}]->(b:{p})")) == 1
    if "`" not in name:
        q = "`" + name + "`"
        assert g.cypher(f"MATCH (a:{q})-[:{q}]->(b:{q} {{{q}: 6}}) RETURN count(*) AS c") == [
            {"c": 1}]


def test_words_of_other_scripts_need_no_backquotes():
    g2 = mavel_graph.KnowledgeGraph()
    g2.cypher("CREATE (s:`Straße` {`größe`: 1})-[:`führt_zu`]->(c:`Café`)")
    assert len(g2.match_pattern("(s:Straße {größe: 1})-[:führt_zu]->(c:Café)")) == 1


def test_runaway_search_is_bounded_by_the_matches_it_keeps():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3]}), "T", "id")
    g.add_connections(pd.DataFrame({"s": [1, 2, 3], "t": [2, 3, 1]}), "R", "T", "s", "T", "t")
    # Paths are walked to depth 100,000 but none completes a match: nothing is kept.
    assert g.match_pattern("(a)-[*1..100000]->(b)-[]->({id: 99})") == []
    # Every path is a match: the copies handed out reach their bound first.
    with pytest.raises(RuntimeError) as err:
        g.match_pattern("(a)-[*1..100000]->(b)")
    assert str(err.value) == ("Pattern execution error: Pattern search kept more than "
                              "1000000000 bytes of matches")
    assert gc.isenabled()


def both_ways():
    """Two nodes joined both ways, and a third, unconnected node with property x."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3], "x": [None, None, 5]}), "T", "id")
    g.add_connections(pd.DataFrame({"s": [1, 2], "t": [2, 1]}), "R", "T", "s", "T", "t")
    return g


HOPS_40 = "(a)" + "-[]-()" * 40

# A search with no end in sight: about 2^40 partial matches before the dead end, or a walk
# of a hundred million levels, keeping nothing. A timer raises KeyboardInterrupt (as Ctrl-C
# does) a moment after the call starts; the child has a deadline in case it never stops.
INTERRUPT_SCRIPT = """
import signal, time
import pandas as pd, mavel_graph
g = mavel_graph.KnowledgeGraph()
g.add_nodes(pd.DataFrame({{"id": [1, 2, 3], "x": [None, None, 5]}}), "T", "id")
g.add_connections(pd.DataFrame({{"s": [1, 2], "t": [2, 1]}}), "R", "T", "s", "T", "t")
def stop(signum, frame):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, stop)
start = time.monotonic()
try:
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    {call}
    print("finished")
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - start < 5)
print(g.cypher("MATCH (n) RETURN count(*) AS c")[0]["c"])
"""


@pytest.mark.parametrize("call", [
    f"g.match_pattern('{HOPS_40}-[{{x: 5}}]-()')",
    f"g.cypher('MATCH {HOPS_40}-[]-(z) WHERE z.x > 4 RETURN a.id, z.id')",
    "g.match_pattern('(a)-[*1..100000000]-(b)-[]->({x: 5})')",
    "g.cypher('MATCH (a)-[*1..100000000]-(b)-[]->(c) WHERE c.x = 5 RETURN a.id')",
])
def test_endless_search_ends_at_ctrl_c(call):
    out = run_python(INTERRUPT_SCRIPT.format(call=call), timeout=60)
    assert out.split() == ["interrupted", "True", "3"]


def test_a_dead_end_at_a_node_with_a_map_is_walked_from_that_end():
    # Counted or listed, a chain whose last node has a map is walked from its unconnected
    # end: the 2^40 partial matches from the other end are never made.
    g = both_ways()
    dead_end = HOPS_40 + "-[]-({x: 5})"
    assert g.cypher(f"MATCH {dead_end} RETURN count(*) AS n") == [{"n": 0}]
    assert g.cypher(f"MATCH {dead_end} RETURN a") == []
    assert g.match_pattern(dead_end) == []


def test_unknown_names_end_the_search_before_it_starts():
    g = both_ways()
    g.add_connections(pd.DataFrame({"s": [3], "t": [3]}), "Loop", "T", "s", "T", "t")
    # "Loop" names a connection type, never a node type.
    for tail in ["-[]-(:Nope)", "-[:Nope]-()", "-[]-({nope: 1})", "-[]-(:Loop)"]:
        assert g.match_pattern(HOPS_40 + tail) == []
        assert g.cypher(f"MATCH {HOPS_40}{tail} RETURN count(*) AS n")== [{"n": 0}]


def test_cypher_searches_have_no_step_limit():
    # Each row's search reports 5,000 paths of up to 5,000 steps: 12.5 million path steps per
    # row, and the three rows of one query together more than the old 20 million cap.
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3]}), "T", "id")
    g.add_connections(pd.DataFrame({"s": [1, 2, 3], "t": [2, 3, 1]}), "R", "T", "s", "T", "t")
    assert g.cypher("MATCH (a) MATCH (a)-[*1..5000]->(b) RETURN count(*) AS n") == [{"n": 15000}]


def test_million_character_patterns_return(g):
    chain = "(a {name: 'Dave'})" + "-[:KNOWS]->(a)" * 70_000  # about a million characters
    out = g.match_pattern(chain)
    assert [m["a"]["title"] for m in out] == ["Dave"]
    with pytest.raises(ValueError, match="Pattern syntax error"):
        g.match_pattern("(" * 1_000_000)


def test_collector_state_is_restored(g):
    assert gc.isenabled()
    g.match_pattern("(a)-[]->(b)")
    assert gc.isenabled()
    gc.disable()
    try:
        g.match_pattern("(a)-[]->(b)")
        assert not gc.isenabled()
    finally:
        gc.enable()


def test_argument_errors(g):
    with pytest.raises(TypeError, match="pattern"):
        g.match_pattern(5)
    with pytest.raises(TypeError, match="max_matches"):
        g.match_pattern("(n)", max_matches="2")
    with pytest.raises(OverflowError):
        g.match_pattern("(n)", max_matches=-1)
    with pytest.raises(TypeError):
        g.match_pattern()


def test_matches_share_no_mutable_objects(g):
    # Alice is bound in three matches; each holds dicts of its own.
    out = g.match_pattern("(a {name: 'Alice'})-[]->(b)")
    assert len(out) == 3
    out[0]["a"]["properties"]["age"] = 99
    out[0]["a"]["title"] = "changed"
    assert [m["a"]["properties"] for m in out[1:]] == [{"age": 30}, {"age": 30}]
    assert [m["a"]["title"] for m in out[1:]] == ["Alice", "Alice"]
    assert g.match_pattern("(a {name: 'Alice'})")[0]["a"]["properties"] == {"age": 30}


def scattered_graph():
    """Two node types with more nodes than a column keeps sparse, Int and Float values in one
    property, Nulls, absent properties, rows whose key order differs from their type's, and
    connections in no particular order; returns the graph and its (source id, target id)s."""
    rnd = random.Random(5)
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({
        "id": range(150), "title": [f"t{i}" for i in range(150)],
        "x": [None if i % 7 == 0 else rnd.random() for i in range(150)],
        "k": pd.array([None if i % 5 == 0 else i for i in range(150)], dtype="Int64"),
    }), "T", "id", "title")
    g.add_nodes(pd.DataFrame({"id": range(1000, 1080), "title": [f"u{i}" for i in range(80)],
                              "s": [f"s{i % 9}" for i in range(80)]}), "U", "id", "title")
    g = g.type_filter("T").filter({"k": {"<": 20}}).update({"x": 5, "z": None})["graph"]
    late = g.type_filter("T").filter({"k": {">": 120}})
    late.update({"w": "late"})
    g = late.update({"z": 1.5})["graph"]
    ids = list(range(150)) + list(range(1000, 1080))
    pairs = list({(rnd.choice(ids), rnd.choice(ids)) for _ in range(500)} - {(i, i) for i in ids})
    rnd.shuffle(pairs)
    for src in ("T", "U"):
        for dst in ("T", "U"):
            part = [p for p in pairs if (p[0] >= 1000, p[1] >= 1000) == (src == "U", dst == "U")]
            g.add_connections(pd.DataFrame(part, columns=["s", "d"]), "R", src, "s", dst, "d")
    return g, pairs


def kinds(value):
    """A value with every dict as its list of items and every scalar with its type name, so
    that key order and 1 against 1.0 count in comparisons."""
    if isinstance(value, dict):
        return [(k, kinds(v)) for k, v in value.items()]
    return type(value).__name__, value


def test_node_dicts_of_many_scattered_matches():
    g, pairs = scattered_graph()
    plain = g.match_pattern("(a)-[:R]->(b)")
    assert sorted((m["a"]["id"], m["b"]["id"]) for m in plain) == sorted(pairs)
    # With a path bound, each match is built as it comes: the same nodes in the same order.
    with_path = g.match_pattern("(a)-[:R*1..1]->(b)")
    assert [kinds([m["a"], m["b"]]) for m in plain] == [
        kinds([m["a"], m["b"]]) for m in with_path]
    for m in plain:
        for name in "ab":
            got = m[name]
            ref = g.get_node_by_id(got["type"], got["id"])
            props = {k: v for k, v in ref.items() if k not in ("id", "title", "type")}
            assert kinds(got) == kinds({"type": ref["type"], "title": ref["title"],
                                        "id": ref["id"], "properties": props})
    for limit in (1, 37, len(plain) - 1):
        assert g.match_pattern("(a)-[:R]->(b)", max_matches=limit) == plain[:limit]
    kinds_seen = {tuple(type(v).__name__ for v in m["a"]["properties"].values()) for m in plain}
    assert {("int", "int", "NoneType"), ("float", "int", "str", "float"), ()} <= kinds_seen


def test_node_dicts_of_number_columns_with_gaps():
    # Float and Int columns whose rows skip values, and later rows past their arrays: each
    # match's node dicts hold exactly the node's own properties, before and after the
    # matches that are held back.
    g = mavel_graph.KnowledgeGraph()
    n = 300
    g.add_nodes(pd.DataFrame({
        "id": range(n), "title": [f"w{i}" for i in range(n)],
        "f": [None if i % 3 == 0 else i / 4 for i in range(n)],
        "i": pd.array([None if i % 4 == 1 else i * 10 for i in range(n)], dtype="Int64"),
    }), "W", "id", "title")
    g.add_nodes(pd.DataFrame({"id": range(n, n + 40), "title": [f"w{i}" for i in range(n, n + 40)],
                              "s": ["late"] * 40}), "W", "id", "title")
    ends = pd.DataFrame({"s": range(n + 40), "d": [(i * 7 + 1) % (n + 40) for i in range(n + 40)]})
    g.add_connections(ends, "E", "W", "s", "W", "d")
    matches = g.match_pattern("(a:W)-[:E]->(b:W)")
    assert len(matches) == n + 40
    for m in matches:
        for name in "ab":
            ref = g.get_node_by_id("W", m[name]["id"])
            props = {k: v for k, v in ref.items() if k not in ("id", "title", "type")}
            assert kinds(m[name]["properties"]) == kinds(props)
    assert [matches[i]["a"]["properties"] for i in (2, 5, 6, 9)] == [
        {"f": 0.5, "i": 20}, {"f": 1.25}, {"i": 60}, {}]
    assert matches[n + 5]["a"]["properties"] == {"s": "late"}


def test_match_pattern_leaves_the_selection(g):
    sel = g.type_filter("Company")
    sel.match_pattern("(n:Person)")
    assert sel.node_count() == 2


# ---- randomized comparison with a brute-force enumerator ---------------------------------


def brute_force(nodes, edges, elements):
    """Every match by the rules as written, projected onto the named variables."""

    def node_ok(i, el):
        n = nodes[i]
        if el["type"] is not None and n["type"] != el["type"]:
            return False
        for key, val in el["props"].items():
            if key == "id":
                return False  # ids load as UniqueId; a pattern integer is an Int64
            actual = n["title"] if key in ("title", "name") else n["props"].get(key)
            if actual is None or actual != val or type(actual) is not type(val):
                return False
        return True

    def edge_ok(e, el):
        if el["type"] is not None and e["type"] != el["type"]:
            return False
        return all(e["props"].get(k) == v for k, v in el["props"].items())

    def steps(i, el):
        """(edge, far node) pairs one connection away, in the element's directions."""
        out = []
        for e in edges:
            if not edge_ok(e, el):
                continue
            if el["dir"] in ("out", "both") and e["s"] == i:
                out.append((e, e["t"]))
            if el["dir"] in ("in", "both") and e["t"] == i:
                out.append((e, e["s"]))
        return out

    def extensions(i, el, nxt):
        if el["range"] is None:
            return [((e["type"], e["props"]), far) for e, far in steps(i, el) if node_ok(far, nxt)]
        lo, hi = el["range"]
        frontier, out = {i}, []
        for depth in range(1, hi + 1):
            frontier = {far for u in frontier for _, far in steps(u, el)}
            if depth >= max(lo, 1):
                out += [(depth, v) for v in frontier if node_ok(v, nxt)]
        return out

    results = []

    def walk(pos, bound, slots):
        if pos == len(elements):
            results.append(project(slots))
            return
        el, nxt = elements[pos], elements[pos + 1]
        for binding, far in extensions(slots[-1], el, nxt):
            if nxt["var"] is not None and bound.get(nxt["var"], far) != far:
                continue
            walk(pos + 2, {**bound, **({nxt["var"]: far} if nxt["var"] else {})},
                 slots + [binding, far])

    def project(slots):
        out = {}
        for pos, el in enumerate(elements):
            name = el["var"]
            if name is None and pos % 2 == 1 and el["range"] is not None:
                name = f"__anon_vlpath_{pos + 1}"
            if name is None:
                continue
            if pos % 2 == 0:
                out[name] = ("node", slots[pos])
            elif el["range"] is None:
                out[name] = ("edge", slots[pos - 1], slots[pos + 1]) + (
                    slots[pos][0], tuple(sorted(slots[pos][1].items())))
            else:
                out[name] = ("path", slots[pos - 1], slots[pos + 1], slots[pos])
        return tuple(sorted(out.items()))

    first = elements[0]
    for i in range(len(nodes)):
        if node_ok(i, first):
            walk(1, {first["var"]: i} if first["var"] else {}, [i])
    return results


def project_result(match, elements):
    out = {}
    for name, b in match.items():
        if "properties" in b and "type" in b:
            out[name] = ("node", b["id"] - 100)
        elif "connection_type" in b:
            out[name] = ("edge", b["source_idx"], b["target_idx"], b["connection_type"],
                         tuple(sorted(b["properties"].items())))
        else:
            out[name] = ("path", b["source_idx"], b["target_idx"], b["hops"])
    return tuple(sorted(out.items()))


def render(elements):
    parts = []
    for pos, el in enumerate(elements):
        body = (el["var"] or "") + (f":{el['type']}" if el["type"] else "")
        if pos % 2 == 1 and el["range"] is not None:
            body += "*{}..{}".format(*el["range"])
        if el["props"]:
            body += " {" + ", ".join(f"{k}: {v!r}" for k, v in el["props"].items()) + "}"
        if pos % 2 == 0:
            parts.append(f"({body})")
        else:
            left, right = {"out": ("-", "->"), "in": ("<-", "-"), "both": ("-", "-")}[el["dir"]]
            parts.append(f"{left}[{body}]{right}")
    return "".join(parts)


def random_pattern(rnd, n_nodes):
    hops = rnd.randint(1, 3)
    elements, edge_names = [], iter(["e", "f", "g"])
    for pos in range(2 * hops + 1):
        if pos % 2 == 0:
            props = {}
            if rnd.random() < 0.25:
                props["k"] = rnd.randint(0, 2)
            if rnd.random() < 0.1:
                props["id"] = 100 + rnd.randrange(n_nodes)
            if rnd.random() < 0.1:
                props["name"] = f"t{rnd.randint(0, 2)}"
            elements.append({"var": rnd.choice(["a", "b", "c", None]),
                             "type": rnd.choice(["T", "U", None, None]), "props": props})
        else:
            rng = None
            if rnd.random() < 0.35:
                lo = rnd.randint(0, 3)
                rng = (lo, max(0, lo + rnd.randint(-1, 2)))
            elements.append({"var": next(edge_names) if rnd.random() < 0.7 else None,
                             "type": rnd.choice(["R", "S", None]),
                             "props": {"w": rnd.randint(0, 1)} if rnd.random() < 0.2 else {},
                             "dir": rnd.choice(["out", "in", "both"]), "range": rng})
    return elements


def test_random_patterns_match_brute_force():
    rnd = random.Random(16)
    for _ in range(30):
        n = rnd.randint(1, 7)
        nodes = [{"id": 100 + i, "type": rnd.choice("TU"), "title": f"t{rnd.randint(0, 2)}",
                  "props": {"k": rnd.randint(0, 2)}} for i in range(n)]
        # One connection per (source, target, type): loading merges repeats.
        keys = {(rnd.randrange(n), rnd.randrange(n), rnd.choice("RS")) for _ in range(12)}
        edges = [{"s": s, "t": t, "type": c, "props": {"w": rnd.randint(0, 1)}}
                 for s, t, c in sorted(keys)[: rnd.randint(0, 12)]]
        g = mavel_graph.KnowledgeGraph()
        for i, node in enumerate(nodes):
            df = pd.DataFrame(
                {"id": [node["id"]], "title": [node["title"]], "k": [node["props"]["k"]]})
            g.add_nodes(df, node["type"], "id", "title")
        for e in edges:
            df = pd.DataFrame({"s": [nodes[e["s"]]["id"]], "t": [nodes[e["t"]]["id"]],
                               "w": [e["props"]["w"]]})
            g.add_connections(df, e["type"], nodes[e["s"]]["type"], "s", nodes[e["t"]]["type"],
                              "t", columns=["w"])
        assert [m["n"]["id"] - 100 for m in g.match_pattern("(n)")] == list(range(n))
        for _ in range(40):
            elements = random_pattern(rnd, n)
            text = render(elements)
            got = g.match_pattern(text)
            assert sorted(project_result(m, elements) for m in got) == sorted(
                brute_force(nodes, edges, elements)), text


# Far nodes tested on their properties while the walk goes: properties set, removed and
# shared by name across types, next to the title that only the node itself holds.
FAR_NODE_TESTS = [
    ("(s)-[:R]->(:B {k: 1})", ["s1", "s2"]),
    ("(s)-[:R]->(:A {k: 1})", ["s3"]),
    ("(s)-[:R]->({k: 1})", ["s1", "s2", "s3"]),
    ("(s)-[:R]->(:B {k: 1, name: 'b2'})", ["s2"]),
    ("(s)-[:R]->(:B {k: 1, title: 'b1'})", ["s1"]),
    ("(s)-[:R]->(:B {k: 2})", []),
    ("(s)-[:R]->(:B {late: 'x'})", ["s2"]),
    ("(s)-[:R]->(:B {gone: 1})", []),
    ("(s)-[:R]->(:B {k: 1})-[:R]->(:B {k: 5})", ["s1"]),
]


@pytest.mark.parametrize("pattern, expected", FAR_NODE_TESTS)
@pytest.mark.parametrize("negated", [False, True])
def test_exists_tests_far_node_properties(pattern, expected, negated):
    g = mavel_graph.KnowledgeGraph()
    g.cypher(
        "CREATE (s1:S {title: 's1'}), (s2:S {title: 's2'}), (s3:S {title: 's3'}), "
        "(s4:S {title: 's4'}), (b1:B {title: 'b1', k: 1, gone: 1}), (b2:B {title: 'b2', k: 1}), "
        "(b3:B {title: 'b3', k: 5}), (b4:B {title: 'b4', k: 1}), (a1:A {title: 'a1', k: 1}), "
        "(s1)-[:R]->(b1), (b1)-[:R]->(b3), (s2)-[:R]->(b3), (s2)-[:R]->(b2), "
        "(s3)-[:R]->(a1), (s4)-[:R]->(b4)"
    )
    g.cypher("MATCH (b:B {title: 'b2'}) SET b.late = 'x'")
    g.cypher("MATCH (b:B {title: 'b1'}) REMOVE b.gone")
    g.cypher("MATCH (b:B {title: 'b4'}) DETACH DELETE b")
    words = "NOT EXISTS" if negated else "EXISTS"
    query = f"MATCH (s:S) WHERE {words} {{ {pattern} }} RETURN s.title AS t ORDER BY t"
    want = sorted(set(["s1", "s2", "s3", "s4"]) - set(expected)) if negated else expected
    for strategy in (1, 0):
        mavel_graph._cypher_strategies(strategy)
        try:
            assert [r["t"] for r in g.cypher(query)] == want
        finally:
            mavel_graph._cypher_strategies(0)
