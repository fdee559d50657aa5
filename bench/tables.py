"""Text and Markdown tables, one per workload, with a summary line for our module."""

from __future__ import annotations

from results import Cell, Comparison, ratio, system_of
from workloads import Workload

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
