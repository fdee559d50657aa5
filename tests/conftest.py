"""Shared fixtures for the mavel_graph test suite.

`make test` runs pytest with PYTHONPATH=build; for a bare `pytest` the build tree is put on
sys.path here so the freshly built extension is found without installing it.
"""

import os
import sys
from pathlib import Path

import pytest

_BUILD_DIR = Path(__file__).resolve().parent.parent / "build"
if not os.environ.get("PYTHONPATH") and _BUILD_DIR.is_dir():
    sys.path.insert(0, str(_BUILD_DIR))

import mavel_graph  # noqa: E402


@pytest.fixture
def empty_graph() -> "mavel_graph.KnowledgeGraph":
    """A new graph with no nodes or connections."""
    return mavel_graph.KnowledgeGraph()
