"""The README's code runs as written, prints what it shows, and names real signatures.

Every Python block of README.md is executed in a temporary folder (the tour saves a graph file
there). The blocks after the API tour continue from the graph the tour builds, so each of them
runs on a fresh copy of the tour, as a reader pasting it right after the tour would. A Python
block followed by a ``text`` block must print exactly that text. Inline code that writes a
method with its parameters (`g.cypher(query, *, to_df=False, params=None)`) must match the live
signature.
"""

import contextlib
import importlib.util
import inspect
import io
import re
from pathlib import Path

import pytest

import mavel_graph

README = Path(__file__).resolve().parent.parent / "README.md"
TEXT = README.read_text(encoding="utf-8")

# A fenced block: its language and its body.
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.S | re.M)


def python_blocks() -> list[tuple[str, str, str | None]]:
    """(where, code, printed output or None) for every Python block, in README order."""
    out = []
    fences = list(FENCE.finditer(TEXT))
    for i, m in enumerate(fences):
        if m.group(1) != "python":
            continue
        following = fences[i + 1] if i + 1 < len(fences) else None
        shown = None
        if following and following.group(1) == "text" and \
                not TEXT[m.end():following.start()].strip():
            shown = following.group(2)
        heading = re.findall(r"^#+ (.+)$", TEXT[:m.start()], re.M)[-1]
        line = TEXT.count("\n", 0, m.start()) + 2
        out.append((f"{heading} (line {line})", m.group(2), shown))
    return out


BLOCKS = python_blocks()


def tour_code() -> str:
    """The API tour: the one Python block between its heading and the next heading."""
    section = TEXT.split("\n## API tour\n", 1)[1].split("\n##", 1)[0]
    blocks = re.findall(r"^```python\n(.*?)^```$", section, re.S | re.M)
    assert len(blocks) == 1, "the API tour should hold exactly one python block"
    return blocks[0]


def run(code: str, where: str, namespace: dict) -> str:
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, f"{README}:{where}", "exec"), namespace)
    return printed.getvalue()


def test_tour_runs_in_a_temporary_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    code = tour_code()
    exec(compile(code, f"{README}:API tour", "exec"), {"__name__": "readme_tour"})
    assert (tmp_path / "people.mgraph").is_file()


def test_tour_shows_the_calls_new_users_trip_over():
    code = tour_code()
    # Edge weights are kept only through columns=[...]; direction has two values.
    assert 'columns=["weight"]' in code
    assert "both" not in re.findall(r'direction="(\w+)"', code)


def test_every_block_after_the_tour_is_collected():
    assert BLOCKS[0][1] == tour_code()
    # The Cypher, spatial and hand-over blocks, each with the output it shows.
    assert len(BLOCKS) >= 5 and all(shown for _, _, shown in BLOCKS[1:])


@pytest.mark.parametrize("where,code,shown", BLOCKS[1:], ids=[b[0] for b in BLOCKS[1:]])
def test_block_runs_after_the_tour_and_prints_what_it_shows(tmp_path, monkeypatch, where, code,
                                                            shown):
    for module in re.findall(r"^import (\w+)", code, re.M):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"{module} is not installed")
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "readme_block"}
    run(tour_code(), "API tour", namespace)
    printed = run(code, where, namespace)
    if shown is not None:
        assert printed == shown


# Inline code naming one of our methods: `name(...)`, `g.name(...)`, `selection.name(...)`,
# `mavel_graph.name(...)`. Other prefixes (G., nx., ig., pickle.) belong to other libraries.
OURS = re.compile(r"(?:g\.|selection\.|mavel_graph\.(?:KnowledgeGraph\.)?)?(\w+)\(([^()]*)\)")
PARAMETER = re.compile(r"\*|/|\*{0,2}[A-Za-z_]\w*(?:=[^=,]+)?")


def written_signatures() -> list[tuple[str, list[str]]]:
    """(name, parameters) of every inline span that writes a method's parameters, not a call
    with values: each parameter is a name, name=default, * or /."""
    prose = FENCE.sub("", TEXT)
    out = []
    for span in re.findall(r"`([^`\n]+)`", prose):
        m = OURS.fullmatch(span)
        if not m:
            continue
        params = [p.strip() for p in m.group(2).split(",")] if m.group(2).strip() else []
        if all(PARAMETER.fullmatch(p) for p in params):
            out.append((m.group(1), params))
    return out


def live_parameters(name: str) -> list[str]:
    target = getattr(mavel_graph.KnowledgeGraph, name, None) or getattr(mavel_graph, name, None)
    assert target is not None, f"the README names {name}(), which the module does not have"
    try:
        text = str(inspect.signature(target))
    except (TypeError, ValueError):
        text = target.__text_signature__.replace("$", "")
    params = [p.strip() for p in text[1:-1].split(",") if p.strip()]
    if params[:1] == ["self"]:
        params = params[1:]
    return [p for p in params if p != "/"] if "/" in params[:1] else params


def test_signatures_in_the_readme_are_the_live_ones():
    checked = written_signatures()
    assert "cypher" in {name for name, params in checked if params}
    for name, params in checked:
        live = live_parameters(name)
        if params:
            assert params == live, f"README writes {name}({', '.join(params)}), " \
                                   f"the module has {name}({', '.join(live)})"
        else:  # written as a call without arguments: it must need none
            assert all("=" in p or p in ("*", "/") for p in live), \
                f"README calls {name}() but it takes {name}({', '.join(live)})"

