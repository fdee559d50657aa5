"""Text and Markdown tables, one per workload, with a summary line for our module; the
performance document and the README's summary table written from a saved run.

    python bench/tables.py [RESULTS]          # rewrite docs/performance.md and README.md
    python bench/tables.py --check [RESULTS]  # exit 1 when either differs from RESULTS

RESULTS defaults to the published run, bench/published/results.json (a copy of a run's
bench/results/latest-<size>.json), which is committed so the documents can be checked.
"""

from __future__ import annotations

import argparse
import datetime as dt
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from results import Cell, Comparison, compare, ratio, system_of  # noqa: E402
from systems import system_class  # noqa: E402
from workloads import BY_NAME, Workload  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]

COLUMNS = ("system", "min", "median", "vs peer", "vs floor", "peak MB", "held", "notes")


def fmt_time(seconds: float | None) -> str:
    if seconds is None:
        return ""
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}".replace("e+", "e")
    return f"{seconds / 1e-9:.3g} ns"


def fmt_ratio(value: float | None) -> str:
    return "" if value is None else f"{value:.2f}x"


def fmt_mb(value: float | None) -> str:
    return "" if value is None else f"{value / 1e6:,.0f}" if value >= 1e7 else f"{value / 1e6:.1f}"


def status_text(cell: Cell, timeout_s: float) -> tuple[str, str]:
    """The short mark for the time column and the reason for the notes column."""
    if cell.status == "timeout":
        return f">{timeout_s:g} s", ""
    if cell.status == "na":
        return "n/a", cell.reason
    if cell.status == "error":
        return "error", cell.reason
    return "", ""


def label(variant: str, threaded: set[str], fifth: bool) -> str:
    system, threads = variant.split("@", 1)
    name = system
    if system == "pandas":
        name = "pandas (floor)"
    if system in threaded:
        name += " 1 thread" if threads == "1" else " default threads"
    if fifth and system == "networkx":
        name += " (1/5 size, x5)"
    return name


def _held(cell: Cell, workload: Workload) -> str:
    if cell.held_bytes is None or system_of(cell.variant) == "pandas":
        return ""  # a floor holds no graph
    mark = " (RSS)" if cell.held_source == "rss" else ""
    if workload.per and cell.per_item_bytes is not None:
        return f"{cell.per_item_bytes:,.0f} B/{workload.per}{mark}"
    if workload.show_held:
        return f"{fmt_mb(cell.held_bytes)} MB{mark}"
    return ""


def _notes(cell: Cell, timeout_s: float) -> str:
    notes = []
    reason = status_text(cell, timeout_s)[1]
    if reason:
        notes.append(reason)
    if cell.status == "mismatch":
        notes.append("result differs; not compared")
    extra = cell.extra
    if "file_bytes" in extra:
        notes.append(f"file {fmt_mb(extra['file_bytes'])} MB")
    if "stream_bytes" in extra and cell.min_s:
        notes.append(f"{extra['stream_bytes'] / cell.min_s / 1e6:,.0f} MB/s of stream")
    return "; ".join(notes)


def rows(cells: list[Cell], cmp: Comparison, workload: Workload, timeout_s: float,
         threaded: set[str], fifth: bool) -> list[tuple[str, ...]]:
    out = []
    for cell in cells:
        measured = cell.min_s is not None
        out.append((
            label(cell.variant, threaded, fifth),
            fmt_time(cell.min_s) if measured else status_text(cell, timeout_s)[0],
            fmt_time(cell.median_s),
            fmt_ratio(ratio(cell, cmp.peer_1t)),
            fmt_ratio(ratio(cell, cmp.floor)),
            fmt_mb(cell.peak_bytes),
            _held(cell, workload),
            _notes(cell, timeout_s),
        ))
    return out


def summary(cells: list[Cell], cmp: Comparison, threaded: set[str], fifth: bool) -> str:
    ours = next((c for c in cells if system_of(c.variant) == "mavel"), None)
    if ours is None or not ours.counts:
        return ""
    parts = []
    for title, ref in (("fastest peer at one thread", cmp.peer_1t),
                       ("fastest peer at any thread count", cmp.peer_any)):
        r = ratio(ours, ref)
        if r is None:
            continue
        how = f"{1 / r:.2f}x faster" if r <= 1 else f"{r:.2f}x slower"
        parts.append(f"{how} than the {title} ({label(ref.variant, threaded, fifth)})")
        if cmp.peer_any is cmp.peer_1t:
            break
    r = ratio(ours, cmp.floor)
    if r is not None:
        parts.append(f"{r:.2f}x the floor")
    return "mavel: " + "; ".join(parts) if parts else ""


def render_text(title: str, table: list[tuple[str, ...]], footer: str) -> str:
    widths = [max(len(r[i]) for r in [COLUMNS, *table]) for i in range(len(COLUMNS))]
    right = {1, 2, 3, 4, 5, 6}

    def line(row):
        cells = [c.rjust(w) if i in right else c.ljust(w)
                 for i, (c, w) in enumerate(zip(row, widths))]
        return "  ".join(cells).rstrip()

    parts = [title, line(COLUMNS), line(tuple("-" * w for w in widths))]
    parts += [line(r) for r in table]
    if footer:
        parts.append(footer)
    return "\n".join(parts)


def render_markdown(title: str, table: list[tuple[str, ...]], footer: str) -> str:
    def line(row):
        return "| " + " | ".join(c.replace("|", "\\|") for c in row) + " |"

    parts = [f"#### {title}", "", line(COLUMNS), "|" + "---|" * len(COLUMNS)]
    parts += [line(r) for r in table]
    if footer:
        parts += ["", footer]
    return "\n".join(parts) + "\n"


def threaded_systems(systems: list[str], workloads: list[str]) -> set[str]:
    """Systems run at one thread and at their default: their rows name the setting."""
    return {s for s in systems if system_class(s).threaded_workloads.intersection(workloads)}


def render(workloads: list[str], cells: dict[str, list[Cell]], meta: dict, threaded: set[str],
           fifth: bool, timeout_s: float, style: str) -> str:
    """Every workload's table; `meta` describes the data set of the full-size systems."""
    render_table = render_text if style == "text" else render_markdown
    n, m = meta["params"]["nodes"], meta["params"]["connections"]
    out = []
    for w in workloads:
        wl = BY_NAME[w]
        title = f"{w}: {wl.title} [{n:,} nodes, {m:,} connections]"
        if w.startswith("load_nodes"):
            title += f" texts {meta['text_bytes_per_node']:.1f} B/node"
        cmp = compare(cells[w])
        scaled = fifth and not wl.fixed_work
        table = rows(cells[w], cmp, wl, timeout_s, threaded, scaled)
        out.append(render_table(title, table, summary(cells[w], cmp, threaded, scaled)))
    return "\n\n".join(out) + "\n"


def header(machine: dict, reps: int, date: dt.date) -> str:
    """Two lines naming the machine, the run and the versions measured."""
    versions = ", ".join(f"{k} {v}" for k, v in machine["versions"].items() if v)
    return (f"Machine: {machine.get('cpu', '?')}, {machine.get('cores')} cores, "
            f"{machine.get('memory_gib', '?')} GiB, Python {machine['python']}; "
            f"repetitions: {reps}, commit {machine.get('commit')}, {date.isoformat()}\n"
            f"Versions: {versions}")


SUMMARY_COLUMNS = ("workload", "mavel", "fastest peer at one thread", "vs peer")


def summary_row(workload: str, cells: list[Cell], threaded: set[str], fifth: bool,
                timeout_s: float) -> tuple[str, str, str, str]:
    """Our time, the fastest agreeing peer at one thread and the ratio of the two times."""
    ours = next((c for c in cells if system_of(c.variant) == "mavel"), None)
    peer = compare(cells).peer_1t
    scaled = fifth and not BY_NAME[workload].fixed_work
    if ours is None:
        ours_text = ""
    elif ours.min_s is None:
        ours_text = status_text(ours, timeout_s)[0]
    else:
        ours_text = fmt_time(ours.min_s)
    peer_text = "none" if peer is None else \
        f"{label(peer.variant, threaded, scaled)} {fmt_time(peer.min_s)}"
    return workload, ours_text, peer_text, fmt_summary_ratio(ratio(ours, peer) if ours else None)


def fmt_summary_ratio(value: float | None) -> str:
    """Two decimals, or two significant digits where two decimals would show 0.0x."""
    if value is None:
        return ""
    return f"{value:.2f}x" if value >= 0.1 else f"{value:.2g}x"


def render_summary(table: list[tuple[str, ...]]) -> str:
    def line(row):
        return "| " + " | ".join(c.replace("|", "\\|") for c in row) + " |"

    return "\n".join([line(SUMMARY_COLUMNS), "|---|---:|---|---:|", *map(line, table)]) + "\n"


PUBLISHED = ROOT / "bench/published/results.json"

# What the performance document says before the figures.
DOC_INTRO = """\
# Performance

`make bench SIZE=full` loads 1,000,000 nodes and 5,000,000 connections into this module and into
NetworkX, igraph, rustworkx and Kuzu, and runs the same workloads on each. Every system runs in a
fresh process per repetition, and a ratio counts only when the answers agree. "vs peer" is the
ratio to the fastest peer at one thread; "vs floor" the ratio to pandas doing the nearest
equivalent (handing over the columns, filtering and sorting the DataFrame, building records).

This file and the README's summary table are written by `python bench/tables.py` from one saved
run, `bench/published/results.json` (a copy of the run's `bench/results/latest-<size>.json`);
`bench/tests/test_bench.py` fails when they no longer match that file. The run was measured on
a machine shared with other jobs (builds and tests): its figures are noisy, and so are the
ratios, since the systems ran one after another while the load changed. Measure a change of
our module back to back, before and after, rather than against these tables.
"""

# The README's summary table sits between these two lines.
SUMMARY_BEGIN = "<!-- performance summary: written by bench/tables.py -->"
SUMMARY_END = "<!-- end of performance summary -->"


class SavedRun:
    """A run's results as bench/run.py saves them."""

    def __init__(self, payload: dict) -> None:
        config = payload["config"]
        self.workloads = config["workloads"]
        self.timeout_s = config["timeout_s"]
        self.reps = config["reps"]
        self.fifth = config["size"] == "full"
        self.machine = payload["machine"]
        self.date = dt.datetime.fromtimestamp(payload["started"], dt.timezone.utc).date()
        self.size = config["size"]
        self.elapsed_s = payload.get("elapsed_s")
        self.cells = {w: [Cell(**c) for c in row] for w, row in payload["results"].items()}
        data = payload["data"]
        systems = list(data)
        self.threaded = threaded_systems(systems, self.workloads)
        full_size = [s for s in systems if not (self.fifth and system_class(s).uses_fifth)]
        self.meta = data[full_size[0]]

    def header(self) -> str:
        return header(self.machine, self.reps, self.date)

    def document(self) -> str:
        tables = render(self.workloads, self.cells, self.meta, self.threaded, self.fifth,
                        self.timeout_s, "markdown")
        return (f"{DOC_INTRO}\n{self.provenance()}\n\n{self.header()}\n\n"
                f"## Summary\n\n{self.summary()}\n## Per workload\n\n{tables}")

    def provenance(self) -> str:
        """One sentence naming the size of the run and how long it took."""
        n, m = self.meta["params"]["nodes"], self.meta["params"]["connections"]
        took = "" if self.elapsed_s is None else f", which took {self.elapsed_s / 60:.0f} minutes"
        return (f"The run: `bench/run.py --size {self.size} --reps {self.reps}` ({n:,} nodes, "
                f"{m:,} connections){took}.")

    def summary(self) -> str:
        return render_summary([summary_row(w, self.cells[w], self.threaded, self.fifth,
                                           self.timeout_s) for w in self.workloads])


def with_summary(readme: str, run: SavedRun) -> str:
    """`readme` with the block between the summary markers replaced by this run's."""
    start, end = readme.find(SUMMARY_BEGIN), readme.find(SUMMARY_END)
    if start < 0 or end < start:
        raise ValueError(f"the README has no block between {SUMMARY_BEGIN!r} and "
                         f"{SUMMARY_END!r}")
    block = f"{SUMMARY_BEGIN}\n{run.header()}\n\n{run.summary()}"
    return readme[:start] + block + readme[end:]


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description="Write the performance document and the "
                                             "README's summary table from a saved run.")
    ap.add_argument("results", nargs="?", default=str(PUBLISHED))
    ap.add_argument("--docs", default=str(ROOT / "docs/performance.md"))
    ap.add_argument("--readme", default=str(ROOT / "README.md"))
    ap.add_argument("--check", action="store_true",
                    help="write nothing; exit 1 when a document differs from the results")
    args = ap.parse_args(argv)
    run = SavedRun(json.loads(Path(args.results).read_text(encoding="utf-8")))
    readme, docs = Path(args.readme), Path(args.docs)
    wanted = {readme: with_summary(readme.read_text(encoding="utf-8"), run),
              docs: run.document()}
    if args.check:
        stale = [p for p, text in wanted.items()
                 if not p.is_file() or p.read_text(encoding="utf-8") != text]
        for p in stale:
            print(f"{p} does not match {args.results}: run python bench/tables.py {args.results}",
                  file=sys.stderr)
        return 1 if stale else 0
    for p, text in wanted.items():
        p.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
