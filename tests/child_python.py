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
