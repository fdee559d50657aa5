"""Runs a Python script in a child interpreter that sees the same module search path."""

import os
import subprocess
import sys


def run_python(script: str, timeout: float | None = None) -> str:
    """Runs `script` with this interpreter and returns its standard output; the child must
    exit cleanly (its standard error is shown otherwise), within `timeout` seconds when
    given."""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
                            timeout=timeout)
    assert result.returncode == 0, result.stderr
    return result.stdout
