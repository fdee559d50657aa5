"""Tests of the benchmark harness itself: data, answers, cells, time-outs and the smoke run.

Nothing here asserts a speed. The end-to-end cases run the real runner against a pure-Python
stand-in for our module (tests/fake/mavel_graph.py) so they do not depend on the build.
"""

from __future__ import annotations

import datetime
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(BENCH))

import datagen  # noqa: E402
import run  # noqa: E402
import tables  # noqa: E402
from results import Cell, compare, fold, ratio  # noqa: E402
from workloads import prerequisites  # noqa: E402

FAKE = BENCH / "tests" / "fake"


@pytest.fixture(scope="module")
def tiny():
    nodes, edges = datagen.generate(300, 1500, seed=7)
    params = datagen.params_for(300, 1500)
    params.update(traverse_starts=20, expand_starts=3, retrieve=40, match_starts=30,
                  match_start_limit=40)
    return nodes, edges, params


def test_generator_is_seeded_and_well_formed(tiny):
    nodes, edges, _ = tiny
    again_nodes, again_edges = datagen.generate(300, 1500, seed=7)
    assert nodes.equals(again_nodes) and edges.equals(again_edges)
    assert not datagen.generate(300, 1500, seed=8)[1].equals(edges)
    assert len(edges) == 1500 and nodes["id"].is_unique
    assert nodes["id"].between(0, 2**32 - 1).all()
    assert sorted(nodes["rank"]) == list(range(300))
    pairs = set(zip(edges["source"], edges["target"]))
    assert len(pairs) == 1500, "repeated (source, target) pairs"
    assert all(s != t for s, t in pairs), "self-loops"
    assert set(edges["source"]) | set(edges["target"]) <= set(nodes["id"])
    in_degree = edges["target"].value_counts()
    assert in_degree.iloc[0] > 5 * in_degree.median(), "no hubs"


def _adjacency(nodes, edges):
    out, und = {}, {}
    for s, t in zip(edges["source"], edges["target"]):
        out.setdefault(s, set()).add(t)
        und.setdefault(s, set()).add(t)
        und.setdefault(t, set()).add(s)
    return out, und


def test_expected_answers_match_plain_python(tiny):
    nodes, edges, params = tiny
    expected = datagen.expected_answers(nodes, edges, params)
    out, und = _adjacency(nodes, edges)
    rank_of = dict(zip(nodes["id"], nodes["rank"]))
    starts = [i for i, r in rank_of.items() if r < params["traverse_starts"]]

    one = [t for s in starts for t in out.get(s, ())]
    assert expected["traverse_1hop"] == {"pairs": len(one), "target_id_sum": sum(one)}
    two = [t for m in set(one) for t in out.get(m, ())]
    assert expected["traverse_2hop"] == {"pairs": len(two), "target_id_sum": sum(two)}

    seen = {i for i, r in rank_of.items() if r < params["expand_starts"]}
    frontier = set(seen)
    for _ in range(params["expand_hops"]):
        frontier = {m for n in frontier for m in und.get(n, ())} - seen
        seen |= frontier
    assert expected["expand"] == {"nodes": len(seen), "id_sum": sum(seen)}

    rows = nodes[nodes["x"] > params["filter_threshold"]].sort_values("y")
    assert expected["filter_sort"] == {
        "count": len(rows), "top": datagen.ordered_checksum(rows["id"][: params["top"]])}
    picked = nodes[nodes["rank"] < params["retrieve"]]
    assert expected["get_nodes"]["rows"] == len(picked)
    assert expected["get_nodes"]["id_sum"] == int(picked["id"].sum())

    anchor = [i for i, r in rank_of.items() if r == params["match_rank"]][0]
    ends = list(out.get(anchor, ()))
    assert expected["match_anchored"] == {"matches": len(ends), "target_id_sum": sum(ends)}
    matches = hops_sum = 0
    for s in (i for i, r in rank_of.items() if r < params["match_starts"]):
        left, frontier = params["match_start_limit"], {s}
        for depth in range(1, params["match_hops"] + 1):
            frontier = {m for n in frontier for m in out.get(n, ())}
            take = min(left, len(frontier))
            matches, hops_sum, left = matches + take, hops_sum + depth * take, left - take
    assert expected["match_varlen"] == {"matches": matches, "hops_sum": hops_sum}


def test_prerequisites_follow_the_chain():
    assert prerequisites("load") == ["load_nodes", "load_connections", "save"]
    assert prerequisites("filter_sort") == ["load_nodes"]
    assert prerequisites("empty_call") == []


def _ok(times, **more):
    return {"status": "ok", "times": times, "calls": 1, "agree": True, "peak_bytes": 100,
            "held_bytes": 1000, "rss_delta_bytes": 4000, "check": {}, "extra": {}, **more}


@pytest.mark.parametrize("outcomes, status", [
    ([_ok([1.0]), {"status": "timeout"}], "timeout"),
    ([_ok([1.0]), {"status": "error", "reason": "boom"}], "error"),
    ([{"status": "na", "reason": "no equivalent"}], "na"),
    ([_ok([1.0]), _ok([2.0], agree=False, expected={"n": 1})], "mismatch"),
    ([_ok([3.0, 1.0]), _ok([2.0])], "ok"),
])
def test_fold_status(outcomes, status):
    cell = fold("x@1", outcomes, workload="load_nodes", items=10, scale=1, held_source="malloc")
    assert cell.status == status
    if status == "ok":
        assert (cell.min_s, cell.median_s) == (1.0, 1.5)


def test_fold_scales_and_picks_memory_source():
    cell = fold("networkx@1", [_ok([2.0])], workload="load_nodes", items=10, scale=5,
                held_source="malloc")
    assert (cell.min_s, cell.peak_bytes, cell.held_bytes) == (10.0, 500, 5000)
    assert cell.per_item_bytes == 100.0  # per node of its own (one-fifth) data set
    rss = fold("kuzu@1", [_ok([2.0])], workload="load_nodes", items=10, scale=1,
               held_source="rss")
    assert rss.per_item_bytes == 400.0


def test_ratios_skip_cells_that_do_not_count():
    cells = [
        Cell("mavel@1", "ok", min_s=1.0),
        Cell("pandas@1", "ok", min_s=0.5),
        Cell("igraph@1", "mismatch", min_s=0.1),   # faster but wrong: ignored
        Cell("kuzu@1", "ok", min_s=4.0),
        Cell("kuzu@default", "ok", min_s=2.0),
        Cell("networkx@1", "timeout"),
    ]
    cmp = compare(cells)
    assert cmp.peer_1t.variant == "kuzu@1" and cmp.peer_any.variant == "kuzu@default"
    assert ratio(cells[0], cmp.peer_1t) == 0.25 and ratio(cells[0], cmp.floor) == 2.0
    line = tables.summary(cells, cmp, {"kuzu"}, fifth=False)
    assert "4.00x faster than the fastest peer at one thread (kuzu 1 thread)" in line
    assert "2.00x faster" in line and "2.00x the floor" in line


@pytest.mark.parametrize("seconds, text", [
    (2.5, "2.5 s"), (0.0123, "12.3 ms"), (4.5e-5, "45 µs"), (6.9e-8, "69 ns"), (None, ""),
])
def test_fmt_time(seconds, text):
    assert tables.fmt_time(seconds) == text


def _saved_run(tmp_path) -> Path:
    """A full-size run's results as run.py saves them: three workloads, three systems."""
    def cell(variant, seconds, status="ok"):
        return Cell(variant, status, min_s=seconds, median_s=seconds, samples=[seconds])

    cells = {
        "load_nodes": [cell("mavel@1", 0.5), cell("networkx@1", 5.0), cell("kuzu@1", 1.0),
                       cell("kuzu@default", 0.25)],
        "match_anchored": [cell("mavel@1", 2e-5), cell("networkx@1", 0.07)],
        "cypher_detach_delete": [cell("mavel@1", 0.3), cell("kuzu@1", 0.2, "mismatch")],
    }
    args = run.parse_args(["--size", "full", "--systems", "mavel,networkx,kuzu",
                           "--workloads", ",".join(cells)])
    meta = {"params": {"nodes": 1000, "connections": 5000}, "text_bytes_per_node": 16.0,
            "max_in_degree": 9, "max_out_degree": 8}
    machine = {"cpu": "Test CPU", "cores": 2, "memory_gib": 4.0, "python": "3.13.0",
               "versions": {"mavel_graph": "1.2.3", "kuzu": None}, "commit": "abc1234"}
    started = datetime.datetime(2026, 5, 4, 12).timestamp()
    payload = run.results_payload(args, cells, machine, dict.fromkeys(args.systems, meta), started)
    path = tmp_path / "latest-full.json"
    path.write_text(json.dumps(payload, default=str))
    return path


def test_tables_write_the_performance_document_and_the_readme_summary(tmp_path):
    readme = tmp_path / "README.md"
    before, after = "# Title\n\n## Performance\n\nIntro.\n\n", "\n## Next\n\nText.\n"
    readme.write_text(f"{before}{tables.SUMMARY_BEGIN}\nold\n{tables.SUMMARY_END}{after}")
    docs = tmp_path / "performance.md"
    argv = [str(_saved_run(tmp_path)), "--docs", str(docs), "--readme", str(readme)]
    assert tables.main(argv) == 0
    text = readme.read_text()
    assert text.startswith(before + tables.SUMMARY_BEGIN)
    assert text.endswith(tables.SUMMARY_END + after)
    assert "old" not in text
    assert "Machine: Test CPU, 2 cores, 4.0 GiB, Python 3.13.0; repetitions: 3, commit abc1234, " \
           "2026-05-04\nVersions: mavel_graph 1.2.3\n" in text
    for row in ("| load_nodes | 500 ms | kuzu 1 thread 1 s | 0.50x |",
                "| match_anchored | 20 µs | networkx (1/5 size, x5) 70 ms | 0.00029x |",
                "| cypher_detach_delete | 300 ms | none |  |"):
        assert row in text
    doc = docs.read_text()
    assert doc.startswith("# Performance\n") and "| load_nodes | 500 ms |" in doc
    assert "#### load_nodes: Load nodes from a DataFrame" in doc
    assert "| kuzu default threads | 250 ms | 250 ms | 0.25x |" in doc
    assert "| kuzu 1 thread | 200 ms | 200 ms |  |  |  |  | result differs; not compared |" in doc
    tables.main(argv)
    assert readme.read_text() == text, "a second run changes nothing"


def test_tables_refuse_a_readme_without_the_summary_markers(tmp_path):
    readme = tmp_path / "README.md"
    readme.write_text("# Title\n")
    argv = [str(_saved_run(tmp_path)), "--docs", str(tmp_path / "p.md"), "--readme", str(readme)]
    with pytest.raises(ValueError, match="no block between"):
        tables.main(argv)
    assert readme.read_text() == "# Title\n"


@pytest.mark.parametrize("changed", [None, "readme", "docs"])
def test_tables_check_finds_a_document_that_no_longer_matches_the_results(tmp_path, changed):
    readme, docs = tmp_path / "README.md", tmp_path / "performance.md"
    readme.write_text(f"# Title\n\n{tables.SUMMARY_BEGIN}\n{tables.SUMMARY_END}\n")
    argv = [str(_saved_run(tmp_path)), "--docs", str(docs), "--readme", str(readme)]
    tables.main(argv)
    if changed:
        doc = readme if changed == "readme" else docs
        doc.write_text(doc.read_text().replace("| load_nodes | 500 ms |", "| load_nodes | 5 ms |"))
    before = readme.read_text(), docs.read_text()
    assert tables.main([*argv, "--check"]) == (1 if changed else 0)
    assert (readme.read_text(), docs.read_text()) == before, "--check writes nothing"


def test_published_tables_match_the_published_results():
    """README.md and docs/performance.md show what bench/published/results.json holds."""
    assert tables.main(["--check"]) == 0, "run python bench/tables.py to rewrite the tables"


def _smoke(mode: str | None, *extra: str) -> subprocess.CompletedProcess:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (str(FAKE), env.get("PYTHONPATH")) if p)
    if mode is None:
        env["PYTHONPATH"] = str(BENCH / "tests" / "nowhere")
        env.pop("FAKE_MAVEL", None)
    else:
        env["FAKE_MAVEL"] = mode
    cmd = [sys.executable, str(BENCH / "run.py"), "--size", "small", "--smoke",
           "--systems", "mavel", "--no-save", *extra]
    return subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=600)


def _module_installed() -> bool:
    probe = subprocess.run([sys.executable, "-c", "import mavel_graph"], capture_output=True,
                           env={**os.environ, "PYTHONPATH": ""})
    return probe.returncode == 0


def test_smoke_passes_with_a_complete_module():
    proc = _smoke("full")
    assert proc.returncode == 0, proc.stderr
    assert "n/a" not in proc.stdout and "error" not in proc.stdout
    assert "traverse_2hop" in proc.stdout


@pytest.mark.parametrize("mode, failures", [
    # A method gone: its workload fails, the ones that need it are skipped.
    ("partial", ["load_connections: error AttributeError"]),
    # A method renamed: every workload reading node ids or counts through it fails.
    ("renamed", ["filter_sort: error AttributeError", "expand: error AttributeError",
                 "save: error AttributeError"]),
])
def test_smoke_fails_when_a_method_is_missing(mode, failures):
    proc = _smoke(mode)
    assert proc.returncode == 1
    for failure in failures:
        assert f"smoke failure: mavel {failure}" in proc.stderr
    assert "not built" not in proc.stdout


@pytest.mark.parametrize("mode", ["broken", None])
def test_smoke_fails_when_the_module_cannot_be_imported(mode):
    if mode is None and _module_installed():
        pytest.skip("mavel_graph is installed, so it cannot be made unimportable here")
    proc = _smoke(mode)
    assert proc.returncode == 1
    assert "mavel_graph cannot be imported" in proc.stderr


def test_smoke_fails_on_a_wrong_answer():
    proc = _smoke("wrong")
    assert proc.returncode == 1
    assert "smoke failure: mavel filter_sort: mismatch" in proc.stderr


def test_a_call_past_the_time_limit_is_marked_and_the_rest_still_runs():
    proc = _smoke("slow", "--workloads", "filter_sort,get_nodes,traverse_1hop", "--timeout", "1")
    assert proc.returncode == 1
    assert "smoke failure: mavel filter_sort: timeout" in proc.stderr
    table = proc.stdout.split("get_nodes:")[0]
    assert ">1 s" in table
    assert "smoke failure: mavel get_nodes" not in proc.stderr
    assert "smoke failure: mavel traverse_1hop" not in proc.stderr


def test_every_peer_gives_the_expected_answers():
    """One small repetition of every peer and floor: each cell agrees or is marked n/a."""
    for name in ("networkx", "igraph", "rustworkx", "kuzu"):
        pytest.importorskip(name)
    cmd = [sys.executable, str(BENCH / "run.py"), "--size", "small", "--reps", "1",
           "--threads", "one", "--systems", "pandas,networkx,igraph,rustworkx,kuzu",
           "--no-save"]
    proc = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    for line in proc.stderr.splitlines():
        # Kuzu's DETACH DELETE removes a different number of connections than the data holds
        # for the doomed nodes; the cell is shown and kept out of the ratios until that is
        # understood. Every other cell must agree.
        if "kuzu@" in line and "cypher_detach_delete" in line:
            continue
        assert "RESULT DIFFERS" not in line, line
        assert " error " not in line and "timed out" not in line, line
