"""The type stubs shipped beside the module: they name every method and parameter of the live
class (so an editor or a type checker sees what the module really takes), and mypy accepts a
correct user file and flags a misspelled method."""

import ast
import inspect
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import mavel_graph

ROOT = Path(__file__).resolve().parent.parent
SOURCE_STUB = ROOT / "src" / "lib" / "mavel_graph.pyi"


def stub_path() -> Path:
    """The stub the build put beside the module it tests."""
    return Path(mavel_graph.__file__).with_name("mavel_graph.pyi")


def stub_class_methods() -> dict[str, ast.FunctionDef]:
    tree = ast.parse(stub_path().read_text())
    cls = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "KnowledgeGraph")
    return {f.name: f for f in cls.body if isinstance(f, ast.FunctionDef)}


def stub_params(fn: ast.FunctionDef) -> list[tuple[str, str, object]]:
    """(name, kind, default) for each parameter after self; `inspect.Parameter.empty` when none."""
    a = fn.args
    plain = a.posonlyargs + a.args
    defaults = [inspect.Parameter.empty] * (len(plain) - len(a.defaults)) + [
        ast.literal_eval(d) for d in a.defaults]
    out = [(p.arg, "POSITIONAL_OR_KEYWORD", d) for p, d in zip(plain, defaults)][1:]
    for p, d in zip(a.kwonlyargs, a.kw_defaults):
        out.append((p.arg, "KEYWORD_ONLY",
                    inspect.Parameter.empty if d is None else ast.literal_eval(d)))
    return out


def live_params(method) -> list[tuple[str, str, object]]:
    params = list(inspect.signature(method).parameters.values())[1:]
    return [(p.name, p.kind.name, p.default) for p in params]


def test_the_build_ships_the_source_stub():
    assert stub_path().read_text() == SOURCE_STUB.read_text()


def test_every_method_and_attribute_is_in_the_stub_and_nothing_else():
    live = {n for n in dir(mavel_graph.KnowledgeGraph) if not n.startswith("__")}
    assert set(stub_class_methods()) - {"__init__"} == live


@pytest.mark.parametrize("name", sorted(
    n for n in dir(mavel_graph.KnowledgeGraph)
    if not n.startswith("__") and callable(getattr(mavel_graph.KnowledgeGraph, n))))
def test_each_method_has_the_live_parameters(name):
    assert stub_params(stub_class_methods()[name]) == live_params(
        getattr(mavel_graph.KnowledgeGraph, name))


def test_module_level_names():
    tree = ast.parse(stub_path().read_text())
    names = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    names |= {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    assert set(mavel_graph.__all__) <= names
    load = next(n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == "load")
    assert [a.arg for a in load.args.args] == list(inspect.signature(mavel_graph.load).parameters)


GOOD = """
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]
    import mavel_graph

    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1], "name": ["Ann"]}), "Person", "id", "name")
    people: mavel_graph.KnowledgeGraph = g.type_filter("Person").filter({"name": "Ann"})
    rows = g.cypher("RETURN $x AS x", params={"x": 1})
    frame = people.to_df()
    print(frame.shape, people.node_count() + 1, rows)
"""

BAD = """
    import mavel_graph

    g = mavel_graph.KnowledgeGraph()
    g.type_filter("Person").fliter({"name": "Ann"})
"""


@pytest.mark.parametrize("source, ok", [(GOOD, True), (BAD, False)], ids=["good", "misspelled"])
def test_mypy_reads_user_code_through_the_stub(tmp_path, source, ok):
    pytest.importorskip("mypy")
    user = tmp_path / "user.py"
    user.write_text(textwrap.dedent(source))
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    (stubs / "mavel_graph.pyi").write_text(stub_path().read_text())
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
         "--strict", str(user)],
        capture_output=True, text=True, cwd=tmp_path, env={"MYPYPATH": str(stubs),
                                                           "PATH": "/usr/bin:/bin"})
    assert (run.returncode == 0) == ok, run.stdout + run.stderr
    if not ok:
        assert "fliter" in run.stdout and "attr-defined" in run.stdout
