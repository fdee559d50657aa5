"""The source map in docs/architecture.md names only files and folders that exist.

A path is a text that starts at a top folder of the repository (`src/graph/mod/binder.h`,
`src/graph/data_retrieval/`); a bare file name in backquotes (`chain_aggregate.cpp`) must name a
file somewhere under src/ (the interpreter's headers aside). Moving or deleting a file the map
names fails here, so the map cannot rot.
"""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
MAP = ROOT / "docs" / "architecture.md"

PATH = re.compile(r"(?<![\w/.])(?:src|docs|tests|bench|scripts|examples)/[\w./*-]*")
BARE_FILE = re.compile(r"`([\w*]+\.(?:cpp|h))`")
# Headers of the interpreter, named where the map says the engine may not include them.
PYTHON_HEADERS = {"Python.h", "datetime.h"}


def named_paths(text: str) -> set[str]:
    return {m.rstrip(".") for m in PATH.findall(text)}


def named_files(text: str) -> set[str]:
    return set(BARE_FILE.findall(text)) - PYTHON_HEADERS


@pytest.fixture(scope="module")
def text() -> str:
    return MAP.read_text(encoding="utf-8")


def test_the_readers_find_the_maps_paths(text):
    # Were the patterns to stop matching, the checks below would pass on nothing.
    paths = named_paths(text)
    for expected in ("src/lib/lib.cpp", "src/graph/mod/method_table.cpp", "src/util/cancel.h",
                     "src/graph/cypher/executor/plan_rules.cpp", "docs/graph_file_format.md"):
        assert expected in paths
    assert {"chain_aggregate.cpp", "py_objects.h"} <= named_files(text)


def test_every_named_path_exists(text):
    missing = sorted(p for p in named_paths(text) if not any(ROOT.glob(p.rstrip("/"))))
    assert not missing, f"docs/architecture.md names missing paths: {missing}"


def test_every_named_file_exists_under_src(text):
    missing = sorted(f for f in named_files(text) if not any((ROOT / "src").rglob(f)))
    assert not missing, f"docs/architecture.md names files not under src/: {missing}"


def test_the_readme_layout_links_the_map():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    layout = readme.split("\n## Layout\n", 1)[1].split("\n## ", 1)[0]
    assert "(docs/architecture.md)" in layout
