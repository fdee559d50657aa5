"""Ctrl-C reaches long calls: SIGINT sent to a child while it runs a call that would take
hours ends that call with KeyboardInterrupt, and the graph stays usable."""

import os
import signal
import subprocess
import sys

import pytest

SETUP = """
import sys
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
"""

# Each call walks billions of connections (node n of `complete(n)` is isolated and the
# only one with x = 5, so the searches find nothing and keep within their budgets).
CALLS = {
    "pattern search": ("complete(1000)", "g.match_pattern('(a)-[*1..30]-(b {x: 5})')"),
    "cypher match": ("complete(1000)", "g.cypher('MATCH (a)-[*1..30]-(b {x: 5}) RETURN count(*)')"),
    "all paths": ("complete(30)", "g.all_paths('T', 0, 'T', 30, 12)"),
    "betweenness": ("ring(200000)", "g.betweenness_centrality()"),
}


@pytest.mark.parametrize("name", sorted(CALLS))
def test_sigint_interrupts_a_long_call(name):
    build, call = CALLS[name]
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
            child.wait(timeout=1)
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
    assert int(out.split()[1]) == {"complete(1000)": 1001, "complete(30)": 31}.get(build, 200000)
