"""Saving large stores: Ctrl-C ends a save in progress and leaves the file it was replacing as
it was; stores of many node types save and load back whole."""

import os
import signal
import subprocess
import sys

import pandas as pd

import mavel_graph

SCRIPT = """
import os, sys
import numpy as np, pandas as pd
import mavel_graph

path = sys.argv[1]
old = mavel_graph.KnowledgeGraph()
old.add_nodes(pd.DataFrame({"id": [1, 2, 3]}), "Old", "id")
old.save(path)
before = open(path, "rb").read()

# Some seconds of compression: 2.5 million nodes of eight random floats.
n = 2_500_000
rng = np.random.default_rng(7)
g = mavel_graph.KnowledgeGraph()
g.add_nodes(pd.DataFrame({"id": np.arange(n), **{f"f{k}": rng.random(n) for k in range(8)}}),
            "T", "id")
print("ready", flush=True)
try:
    g.save(path)
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
print(open(path, "rb").read() == before)
print(sorted(os.listdir(os.path.dirname(path))) == [os.path.basename(path)])
print(mavel_graph.load(path).cypher("MATCH (n:Old) RETURN count(*) AS c")[0]["c"])
print(g.cypher("MATCH (n) RETURN count(*) AS c")[0]["c"])
"""


def test_sigint_ends_a_save_and_keeps_the_old_file(tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    child = subprocess.Popen([sys.executable, "-c", SCRIPT, str(folder / "g.mgf")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "ready\n", child.stderr.read()
        try:
            child.wait(timeout=0.3)
        except subprocess.TimeoutExpired:
            pass
        assert child.poll() is None, "the save ended before the signal"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    # Interrupted; the old file byte for byte and no temporary file beside it; the graph
    # still answers.
    assert out.split() == ["interrupted", "True", "True", "3", "2500000"], out


def test_many_node_types_round_trip(tmp_path):
    # Two nodes of each type, each type with a property of its own.
    types = 300
    g = mavel_graph.KnowledgeGraph()
    for t in range(types):
        g.add_nodes(pd.DataFrame({"id": [t, t + types], f"p{t}": [t, -t]}), f"T{t}", "id")
    path = str(tmp_path / "g.mgf")
    g.save(path)
    want = [{"id": i, "title": i, "type": f"T{t}", f"p{t}": v}
            for t in range(types) for i, v in ((t, t), (t + types, -t))]
    assert mavel_graph.load(path).get_nodes() == want
