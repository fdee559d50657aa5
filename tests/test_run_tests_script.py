"""scripts/run_tests.sh (the body of `make test`) reads pytest's exit code right.

The script runs in a copy of the tree whose tools are stubs: only pytest's exit code and closing
line vary, every other check passes.
"""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]

# Stands in for .venv/bin/python: `-m pytest` prints PYTEST_LINE and exits PYTEST_RC; the
# benchmark smoke run and the examples pass.
PYTHON_STUB = """#!/usr/bin/env bash
if [ "$1" = -m ] && [ "$2" = pytest ]; then
  echo "$PYTEST_LINE"
  exit "$PYTEST_RC"
fi
exit 0
"""


def _stub(path: Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o755)


@pytest.fixture
def tree(tmp_path):
    for folder in ("scripts", "src", "tests/binder_ext", "examples"):
        (tmp_path / folder).mkdir(parents=True)
    shutil.copy(ROOT / "scripts" / "run_tests.sh", tmp_path / "scripts")
    (tmp_path / "examples" / "demo.py").write_text("")
    _stub(tmp_path / ".venv/bin/python", PYTHON_STUB)
    _stub(tmp_path / ".venv/bin/clang-format", "#!/bin/sh\nexit 0\n")
    _stub(tmp_path / "build/mavel_tests", "#!/bin/sh\necho '[  PASSED  ] 3 tests.'\n")
    return tmp_path


@pytest.mark.parametrize("rc, line, summary", [
    (0, "7 passed in 0.1s", "Python tests     passed  7 passed"),
    (1, "1 failed, 6 passed in 0.1s", "Python tests     FAILED  1 failed, 6 passed"),
    (5, "no tests ran in 0.01s", "Python tests     FAILED  no tests collected"),
])
def test_summary_reads_the_pytest_exit_code(tree, rc, line, summary):
    proc = subprocess.run(["bash", str(tree / "scripts" / "run_tests.sh"), "build"],
                          capture_output=True, text=True, timeout=60,
                          env={"PATH": "/usr/bin:/bin", "PYTEST_RC": str(rc),
                               "PYTEST_LINE": line})
    assert summary in proc.stdout
    assert (proc.returncode == 0) == (rc == 0)
    closing = proc.stdout.strip().splitlines()[-1]
    assert closing.endswith("0 failed") == (rc == 0), closing
