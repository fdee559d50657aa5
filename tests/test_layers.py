"""Every #include under src/ follows the layers of docs/architecture.md.

The page's layer table lists, row by row from the top, the folders and files of each layer. A
source file may include headers of its own row and of the rows below it; the rows marked
"(beside)" sit side by side and include nothing of each other. The table is read from the page
itself, so the page and the code cannot drift apart: a file the table does not place, or an
include that reaches up a layer, fails here with the file, the line and both layers named.

Tests (`*_test.cpp`, `test_*.h`) sit beside the code they test and may include anything.
"""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
MAP = ROOT / "docs" / "architecture.md"
SRC = ROOT / "src"

ROW = re.compile(r"^\|\s*([^|]+?)\s*\|\s*([^|]+?)\s*\|")
CODE = re.compile(r"`(src/[^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_layers(text: str) -> list[tuple[str, bool, list[str]]]:
    """(layer name, beside, path prefixes) from the top row down."""
    section = text.split("## Layers", 1)[1].split("\n## ", 1)[0]
    layers = []
    for line in section.splitlines():
        m = ROW.match(line)
        if not m or m.group(1) in ("layer", "---") or set(m.group(1)) <= {"-", " "}:
            continue
        paths = CODE.findall(m.group(2))
        if paths:
            layers.append((m.group(1), "(beside)" in m.group(1), paths))
    return layers


@pytest.fixture(scope="module")
def layers():
    found = read_layers(MAP.read_text(encoding="utf-8"))
    assert len(found) >= 5, "the layer table of docs/architecture.md was not found"
    return found


def layer_of(path: str, layers) -> int | None:
    """The row of the longest prefix that names `path` (a path relative to the root)."""
    best, best_len = None, -1
    for row, (_, _, prefixes) in enumerate(layers):
        for p in prefixes:
            hit = path == p if not p.endswith("/") else path.startswith(p)
            if not hit and not p.endswith("/"):
                # A file named without its ending stands for its header and source alike.
                stem = p.rsplit(".", 1)[0]
                hit = path.rsplit(".", 1)[0] == stem
            if hit and len(p) > best_len:
                best, best_len = row, len(p)
    return best


def may_include(src_row: int, dst_row: int, layers) -> bool:
    if dst_row == src_row:
        return True
    if dst_row < src_row:
        return False  # a higher row
    # A lower row, unless both belong to one run of rows marked beside (side by side).
    return not all(layers[r][1] for r in range(src_row, dst_row + 1))


def sources():
    for f in sorted(SRC.rglob("*")):
        if f.suffix not in (".h", ".cpp") or not f.is_file():
            continue
        if f.name.endswith("_test.cpp") or f.name.startswith("test_"):
            continue
        yield f


def test_every_source_file_has_a_layer(layers):
    unplaced = [str(f.relative_to(ROOT)) for f in sources()
                if layer_of(str(f.relative_to(ROOT)), layers) is None]
    assert unplaced == [], f"files the layer table of docs/architecture.md does not place: {unplaced}"


def test_no_include_reaches_up_a_layer(layers):
    upward = []
    for f in sources():
        rel = str(f.relative_to(ROOT))
        row = layer_of(rel, layers)
        text = f.read_text(encoding="utf-8")
        for m in INCLUDE.finditer(text):
            target = "src/" + m.group(1)
            if not (ROOT / target).exists():
                continue  # a header of another project, or a generated one
            dst = layer_of(target, layers)
            if dst is None or row is None:
                continue
            if not may_include(row, dst, layers):
                line = text.count("\n", 0, m.start()) + 1
                upward.append(f"{rel}:{line} ({layers[row][0]}) includes {target} "
                              f"({layers[dst][0]})")
    assert upward == [], "includes against the layers:\n" + "\n".join(upward)


def test_the_checker_sees_an_upward_include(layers):
    top = layer_of("src/graph/mod/method_table.cpp", layers)
    bottom = layer_of("src/util/result.h", layers)
    assert top is not None and bottom is not None and top < bottom
    assert may_include(top, bottom, layers)
    assert not may_include(bottom, top, layers)
    beside = [row for row, (_, is_beside, _) in enumerate(layers) if is_beside]
    assert len(beside) >= 2
    assert not may_include(beside[0], beside[1], layers)
    assert not may_include(beside[1], beside[0], layers)


def test_the_top_row_and_the_build_name_the_same_python_facing_files(layers):
    # CMake compiles into the extension (and lets include Python headers) exactly the files its
    # rule calls Python-facing; the table's top row must place exactly those files.
    cmake = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    rule = cmake.split("function(mavel_is_python_facing", 1)[1].split("endfunction()", 1)[0]
    patterns = [re.compile(p) for p in re.findall(r'MATCHES "([^"]+)"', rule)]
    assert patterns, "CMake's rule for Python-facing files was not found"
    by_build, by_table = set(), set()
    for f in sources():
        rel = str(f.relative_to(ROOT))
        if any(p.search(rel) for p in patterns):
            by_build.add(rel)
        if layer_of(rel, layers) == 0:
            by_table.add(rel)
    assert by_build == by_table
