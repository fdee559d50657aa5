"""Runs a Python script in a child interpreter that sees the same module search path."""

import os
import subprocess
import sys


def python_child(script: str, *args: str,
                 timeout: float | None = None) -> subprocess.CompletedProcess:
    """Runs `script` (with `args` in sys.argv) in a child interpreter and returns the
    finished process with its standard output and error, whatever its exit status; within
    `timeout` seconds when given."""
    return subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
                          timeout=timeout)


def run_python(script: str, timeout: float | None = None) -> str:
    """Runs `script` with this interpreter and returns its standard output; the child must
    exit cleanly (its standard error is shown otherwise), within `timeout` seconds when
    given."""
    result = python_child(script, timeout=timeout)
    assert result.returncode == 0, result.stderr
    return result.stdout


SMALL_STACK_TAIL = """
threading.stack_size(1 << 20)
t = threading.Thread(target=run)
t.start()
t.join()
"""


def run_in_small_stack(script: str, after: str = "print(out)", timeout: float | None = None) -> str:
    """Runs `script`, which imports threading and defines run(), then calls run() in a thread
    with a 1 MB stack, then runs `after`; returns the child's standard output. A child
    interpreter, because a stack overflow there is a crash."""
    return run_python(script + SMALL_STACK_TAIL + after + "\n", timeout=timeout)


# The start of a child script whose signal handler calls the module while another call of it
# runs: `outer` is a graph where all_paths runs long, and interrupt_after(rounds, each) runs
# that call while a timer calls each() every 0.05 s until `seen` holds `rounds` entries, then
# stops it with KeyboardInterrupt and prints "interrupted".
NESTED_CALL_PRELUDE = """
import signal, pandas as pd, mavel_graph as m
n = 30
outer = m.KnowledgeGraph()
outer.add_nodes(pd.DataFrame({"id": list(range(n + 1))}), "T", "id")
pairs = [(i, j) for i in range(n) for j in range(n) if i != j]
outer.add_connections(pd.DataFrame(pairs, columns=["s", "t"]), "R", "T", "s", "T", "t")
seen = []
def interrupt_after(rounds, each):
    def handler(signum, frame):
        each()
        if len(seen) >= rounds:
            raise KeyboardInterrupt
        signal.setitimer(signal.ITIMER_REAL, 0.05)
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    try:
        outer.all_paths("T", 0, "T", n, 12)
    except KeyboardInterrupt:
        print("interrupted")
    signal.setitimer(signal.ITIMER_REAL, 0)
"""
