"""The README's API tour runs as written.

The tour's code block is taken from README.md and executed line for line in a temporary folder
(it saves a graph file there), so a change to the module that breaks the tour fails here.
"""

import re
from pathlib import Path

README = Path(__file__).resolve().parent.parent / "README.md"


def tour_code() -> str:
    text = README.read_text(encoding="utf-8")
    section = text.split("\n## API tour\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"^```python\n(.*?)^```$", section, re.S | re.M)
    assert len(blocks) == 1, "the API tour should hold exactly one python block"
    return blocks[0]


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
