"""Folding the outcomes of all repetitions into one cell per (workload, variant), with ratios."""

from __future__ import annotations

import statistics
from dataclasses import dataclass, field

from systems import FLOOR, PEERS
from workloads import BY_NAME


@dataclass
class Cell:
    """What a table shows for one variant in one workload."""

    variant: str
    status: str  # ok, mismatch, timeout, error, na
    reason: str = ""
    min_s: float | None = None
    median_s: float | None = None
    samples: list[float] = field(default_factory=list)
    peak_bytes: int | None = None
    held_bytes: int | None = None
    per_item_bytes: float | None = None
    held_source: str = "malloc"
    extra: dict = field(default_factory=dict)
    check: dict | None = None
    expected: dict | None = None
    scale: int = 1

    @property
    def counts(self) -> bool:
        """Only a run that finished and gave the expected answer enters a ratio."""
        return self.status == "ok"


def fold(variant: str, outcomes: list[dict], *, workload: str, items: int, scale: int,
         held_source: str) -> Cell:
    """One cell from the outcomes of the repetitions; `scale` multiplies times and sizes."""
    statuses = [o["status"] for o in outcomes]
    for bad in ("timeout", "error"):
        if bad in statuses:
            first = outcomes[statuses.index(bad)]
            return Cell(variant, bad, first.get("reason", ""), scale=scale)
    if "ok" not in statuses:
        reason = outcomes[0].get("reason", "") if outcomes else "not run"
        return Cell(variant, "na", reason, scale=scale)
    ok = [o for o in outcomes if o["status"] == "ok"]
    best = [min(o["times"]) * scale for o in ok]
    held_key = "rss_delta_bytes" if held_source == "rss" else "held_bytes"
    held = [o.get(held_key) for o in ok if o.get(held_key) is not None]
    peaks = [o["peak_bytes"] for o in ok if o.get("peak_bytes") is not None]
    cell = Cell(
        variant=variant,
        status="ok" if all(o.get("agree", True) for o in ok) else "mismatch",
        min_s=min(best),
        median_s=statistics.median(best),
        samples=best,
        peak_bytes=max(peaks) * scale if peaks else None,
        held_bytes=int(statistics.median(held)) * scale if held else None,
        held_source=held_source,
        extra={k: v * scale for k, v in ok[0].get("extra", {}).items()},
        check=ok[0].get("check"),
        scale=scale,
    )
    bad = next((o for o in ok if not o.get("agree", True)), None)
    if bad is not None:
        cell.check, cell.expected = bad.get("check"), bad.get("expected")
    if cell.held_bytes is not None and BY_NAME[workload].per and items:
        cell.per_item_bytes = cell.held_bytes / (items * scale)
    return cell


def system_of(variant_key: str) -> str:
    return variant_key.split("@", 1)[0]


def is_one_thread(variant_key: str) -> bool:
    return variant_key.endswith("@1")


@dataclass
class Comparison:
    """Reference times of one workload: fastest peer at one thread, at any setting, the floor."""

    peer_1t: Cell | None
    peer_any: Cell | None
    floor: Cell | None


def compare(cells: list[Cell]) -> Comparison:
    peers = [c for c in cells if system_of(c.variant) in PEERS and c.counts]
    one = [c for c in peers if is_one_thread(c.variant)]
    floor = next((c for c in cells if system_of(c.variant) == FLOOR and c.counts), None)

    def fastest(group):
        return min(group, key=lambda c: c.min_s) if group else None

    return Comparison(fastest(one), fastest(peers), floor)


def ratio(cell: Cell, reference: Cell | None) -> float | None:
    if reference is None or not cell.counts or not reference.min_s:
        return None
    return cell.min_s / reference.min_s
