"""Ctrl-C reaches long calls: SIGINT sent to a child while it runs a call that would take
hours ends that call with KeyboardInterrupt, and the graph stays usable."""

import os
import signal
import subprocess
import sys

import pytest

SETUP = """
import sys
import numpy as np
import pandas as pd
import mavel_graph

def complete(n):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": list(range(n + 1)), "x": [0] * n + [5]}), "T", "id")
    pairs = [(i, j) for i in range(n) for j in range(n) if i != j]
    g.add_connections(pd.DataFrame(pairs, columns=["s", "t"]), "R", "T", "s", "T", "t")
    return g

def ring(n):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": list(range(n))}), "T", "id")
    g.add_connections(pd.DataFrame({"s": list(range(n)), "t": [(i + 1) % n for i in range(n)]}),
                      "R", "T", "s", "T", "t")
    return g

def long_texts(n):
    # n cells that all hold one 20,000-digit text: each reads as a float digit by digit.
    cells = np.empty(n, dtype=object)
    cells[:] = "1" * 20000
    return pd.DataFrame({"id": np.zeros(n, dtype=np.int64), "x": pd.Series(cells, dtype=object)})

def stages(stage, n):
    # One Cypher query made of n copies of a stage that each make a million rows.
    return " ".join([stage] * n) + " RETURN c"

THOUSAND = {"L": list(range(1000))}
LONG_TEXT = {"s": "a" * 10_000_000}

def endless_fifo():
    # A FIFO that `cat /dev/zero` keeps full: its reads never wait, so no signal breaks one.
    import os, subprocess, tempfile
    path = os.path.join(tempfile.mkdtemp(), "zeros")
    os.mkfifo(path)
    subprocess.Popen(["sh", "-c", f"exec cat /dev/zero > {path}"])
    return path

def costly_set(items):
    # One row setting `items` properties, each from an expression over a 10 MB text.
    return "MATCH (n:T) SET " + ", ".join(f"n.p{i} = size(toUpper($s))" for i in range(items))
"""

# Each call would run for minutes: the searches walk billions of connections (node n of
# `complete(n)` is isolated and the only one with x = 5, so they find nothing and keep within
# their budgets); the load reads a million long texts; the update writes 3000 properties
# onto each of a million selected entries; the queries make a million rows hundreds of times.
# Each entry: the graph, the call, the nodes the graph holds afterwards.
CALLS = {
    "pattern search": ("complete(1000)", "g.match_pattern('(a)-[*1..30]-(b {x: 5})')", 1001),
    "cypher match": ("complete(1000)",
                     "g.cypher('MATCH (a)-[*1..30]-(b {x: 5}) RETURN count(*)')", 1001),
    "all paths": ("complete(30)", "g.all_paths('T', 0, 'T', 30, 12)", 31),
    "betweenness": ("ring(200000)", "g.betweenness_centrality()", 200000),
    "dataframe load": ("mavel_graph.KnowledgeGraph()",
                       "g.add_nodes(long_texts(2000000), 'T', 'id', column_types={'x': 'float'})",
                       0),
    "update": ("complete(1000)",
               "g.type_filter('T').traverse('R').update({f'p{i}': i for i in range(3000)})",
               1001),
    "cypher unwind": ("ring(1000)", "g.cypher(stages('UNWIND $L AS a UNWIND $L AS b "
                      "WITH count(*) AS c', 400), params=THOUSAND)", 1000),
    "cypher aggregation": ("ring(1000)", "g.cypher(stages('UNWIND $L AS a UNWIND $L AS b "
                           "WITH a, collect(b) AS bs WITH count(*) AS c', 300), params=THOUSAND)",
                           1000),
    "cypher order by": ("ring(1000)", "g.cypher(stages('UNWIND $L AS a UNWIND $L AS b "
                        "WITH a, b ORDER BY b DESC, a WITH count(*) AS c', 200), params=THOUSAND)",
                        1000),
    "cypher set": ("ring(1000)", "g.cypher(stages('MATCH (n:T) UNWIND $L AS a SET n.x = a "
                   "WITH count(*) AS c', 200), params=THOUSAND)", 1000),
    "cypher set of one value": ("ring(1000)", "g.cypher(stages('MATCH (n:T) UNWIND $L AS a "
                                "SET n.x = 1, n.title = null WITH count(*) AS c', 200), "
                                "params=THOUSAND)", 1000),
    # One row whose items take minutes together: asked between the items.
    "cypher set of many properties on one row": (
        "ring(1)", "g.cypher(costly_set(5000), params=LONG_TEXT)", 1),
    # Streams that never end and never block, read until half the memory is taken unless
    # asked between reads (signalled early: each second of reading takes gigabytes).
    "load of /dev/zero": ("ring(1)", "mavel_graph.load('/dev/zero')", 1, 0.2),
    "load of a FIFO fed without pause": ("ring(1)", "mavel_graph.load(endless_fifo())", 1, 0.2),
}


@pytest.mark.parametrize("name", sorted(CALLS))
def test_sigint_interrupts_a_long_call(name):
    build, call, nodes, *wait = CALLS[name]
    script = SETUP + f"""
g = {build}
print("ready", flush=True)
try:
    {call}
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
print(g.cypher("MATCH (n) RETURN count(*) AS c")[0]["c"])
"""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "ready\n", child.stderr.read()
        try:
            child.wait(timeout=wait[0] if wait else 1)
        except subprocess.TimeoutExpired:
            pass
        assert child.poll() is None, "the call ended before the signal"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    assert out.split()[0] == "interrupted", out
    # The graph answers after the interrupted call.
    assert int(out.split()[1]) == nodes
