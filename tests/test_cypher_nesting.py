"""Cypher nested as deep as the parser admits runs in a thread with a 1 MB stack: every shape
that nests (operators in parentheses, unary minus, lists, function calls, CASE, list
comprehensions, indexes, conditions, aggregates, mutations, EXPLAIN, column names of unaliased
items) is parsed, planned, run, named and freed at the cap, and one level more is refused with
"Query nested too deeply". Each shape runs in a child interpreter, as a failure is a crash."""

import pytest

from child_python import run_in_small_stack

SCRIPT = """
import sys, threading, mavel_graph
prefix, unit, core, closer, suffix, n = {args!r}
g = mavel_graph.KnowledgeGraph()
g.cypher("CREATE (a:T {{x: 1}})-[:R]->(b:T {{x: 2}})")
out = []
def run():
    for depth in (n, n + 1):
        try:
            out.append(repr(g.cypher(prefix + unit * depth + core + closer * depth + suffix)))
        except Exception as e:
            out.append(type(e).__name__ + ": " + str(e))
"""

TOO_DEEP = "ValueError: Cypher syntax error: Query nested too deeply"

# name: (prefix, unit, core, closer, suffix, units at the cap, rows at the cap or None)
SHAPES = {
    "sum in parentheses": ("RETURN ", "1 + (", "1", ")", " AS v", 1000, [{"v": 1001}]),
    "difference in parentheses": ("RETURN 1 - ", "(1 - ", "1", ")", " AS v", 1000, [{"v": 0}]),
    "product in parentheses": ("RETURN 1 * ", "(1 * ", "1", ")", " AS v", 1000, [{"v": 1}]),
    "quotient in parentheses": ("RETURN 1 / ", "(1 / ", "1", ")", " AS v", 1000, [{"v": 1.0}]),
    "parentheses": ("RETURN ", "(", "1", ")", " AS v", 1000, [{"v": 1}]),
    "unary minus": ("RETURN ", "-(", "1", ")", " AS v", 1000, [{"v": 1}]),
    "operators mixed with calls and CASE": (
        "RETURN ", "1 + -(2 * coalesce(null, CASE 1 WHEN 1 THEN ", "1", " END))", " AS v", 333,
        None),
    "list literals": ("EXPLAIN RETURN ", "[", "1", "]", "", 1000, None),
    "list literals not evaluated": ("RETURN CASE WHEN false THEN ", "[", "1", "]", " END AS v",
                                    999, [{"v": None}]),
    "function calls": ("RETURN ", "toUpper(", "'a'", ")", " AS v", 1000, [{"v": "A"}]),
    "coalesce": ("RETURN ", "coalesce(null, ", "1", ")", " AS v", 1000, [{"v": 1}]),
    "CASE results": ("RETURN ", "CASE WHEN true THEN ", "1", " END", " AS v", 1000, [{"v": 1}]),
    "CASE operands": ("RETURN ", "CASE 1 WHEN 1 THEN ", "1", " END", " AS v", 1000, [{"v": 1}]),
    "CASE else": ("RETURN ", "CASE WHEN false THEN 0 ELSE ", "1", " END", " AS v", 1000,
                  [{"v": 1}]),
    "CASE conditions": ("RETURN ", "CASE WHEN 1 = ", "1", " THEN true END", " AS v", 1000,
                        [{"v": None}]),
    "comprehension lists": ("RETURN ", "[x IN ", "[1]", " | x]", " AS v", 999, [{"v": [1]}]),
    "comprehension filters": ("RETURN ", "[x IN [1] WHERE ", "true", " ]", " AS v", 999,
                              [{"v": [1]}]),
    "indexes": ("RETURN ", "[", "1", "][0]", " AS v", 1000, [{"v": 1}]),
    "index chains": ("RETURN [1]", "[0]", "", "", " AS v", 1000, [{"v": None}]),
    "WHERE parentheses": ("MATCH (n) WHERE ", "(", "n.x = 1", ")", " RETURN n.x AS x", 1000,
                          [{"x": 1}]),
    "WHERE NOT": ("MATCH (n) WHERE ", "NOT ", "n.x = 2", "", " RETURN n.x AS x", 1000,
                  [{"x": 2}]),
    "WHERE AND and OR": ("MATCH (n) WHERE ", "(n.x = 2 OR n.x = 1 AND ", "n.x = 1", ")",
                         " RETURN n.x AS x", 1000, [{"x": 1}, {"x": 2}]),
    "WHERE EXISTS under NOT": ("MATCH (n) WHERE ", "NOT (", "NOT EXISTS((n)-[]->())", ")",
                               " RETURN n.x AS x", 499, [{"x": 1}]),
    "WHERE comparison operand": ("MATCH (n) WHERE n.x = ", "(0 + ", "1", ")",
                                 " RETURN n.x AS x", 1000, [{"x": 1}]),
    "WHERE IN list": ("EXPLAIN MATCH (n) WHERE n.x IN ", "[", "1", "]", " RETURN n", 1000, None),
    "WITH WHERE": ("WITH 1 AS x WITH x WHERE ", "(", "x = 1", ")", " RETURN x", 1000,
                   [{"x": 1}]),
    "unaliased sum": ("RETURN 1 + ", "(1 + ", "1", ")", "", 1000, None),
    "unaliased CASE condition": ("RETURN ", "CASE WHEN 1 = ", "1", " THEN true END", "", 1000,
                                 [{"CASE": None}]),
    "unaliased comprehension": ("RETURN ", "[x IN [1] WHERE ", "true", " ]", "", 999,
                                [{"[x IN [1] WHERE ...]": [1]}]),
    "unaliased index": ("RETURN ", "[", "1", "][0]", "", 1000, None),
    "aggregate argument": ("UNWIND [1] AS x RETURN sum(", "CASE WHEN x = 1 THEN ", "x",
                           " END", ") AS v", 999, [{"v": 1.0}]),
    "collect argument": ("UNWIND [1] AS x RETURN collect(", "-(", "x", ")", ") AS v", 999,
                         [{"v": [-1]}]),
    "ORDER BY key": ("UNWIND [1] AS x RETURN x ORDER BY ", "(x + ", "1", ")", "", 1000,
                     [{"x": 1}]),
    "SKIP count": ("UNWIND [1] AS x RETURN x SKIP ", "(0 + ", "0", ")", "", 1000, [{"x": 1}]),
    "CREATE property": ("CREATE (n:U {x: ", "(1 + ", "1", ")", "}) RETURN n.x AS v", 1000, None),
    "SET value": ("MATCH (n:T {x: 1}) SET n.y = ", "CASE WHEN true THEN ", "1", " END",
                  " RETURN n.y AS v", 1000, None),
    "MERGE property": ("MERGE (n:U {x: ", "(1 + ", "1", ")", "}) RETURN n.x AS v", 1000, None),
    "DELETE condition": ("MATCH (n:T) WHERE ", "NOT ", "n.x = 2", "", " DETACH DELETE n", 1000,
                         None),
    "EXPLAIN of a CASE condition": ("EXPLAIN RETURN ", "CASE WHEN 1 = ", "1", " THEN true END",
                                    "", 1000, None),
    "UNION branch": ("RETURN 0 AS v UNION RETURN ", "(1 + ", "1", ")", " AS v", 1000,
                     [{"v": 0}, {"v": 1001}]),
}


@pytest.mark.parametrize("name", sorted(SHAPES))
def test_nesting_at_the_cap_runs_in_a_1mb_thread_stack(name):
    *args, rows = SHAPES[name]
    at_cap, past_cap = run_in_small_stack(SCRIPT.format(args=tuple(args)),
                                         after="print(out[0])\nprint(out[1])").splitlines()
    assert not at_cap.startswith(("ValueError", "RuntimeError")), at_cap
    if rows is not None:
        assert at_cap == repr(rows)
    assert past_cap == TOO_DEEP
