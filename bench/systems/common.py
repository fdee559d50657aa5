"""Workload bodies that several systems run unchanged: the empty-call loop and the file saves."""

from __future__ import annotations

import gzip
import json
import pickle
from pathlib import Path
from typing import Any, Callable

from workloads import Op

from systems.base import System, file_extra

# Every gzip save uses the same level, so file sizes and save times compare across systems.
COMPRESS_LEVEL = 3


def empty_call_op(call: Callable[[], Any], calls: int) -> Op:
    """Times `calls` calls of `call` in a plain loop; the runner divides by `calls`."""

    def run():
        value = 0
        for _ in range(calls):
            value = call()
        return value

    return Op(run, lambda v: {"value": v}, calls=calls)


def save_op(system: System, filename: str, write: Callable[[Any, Path], Any],
            count: Callable[[Any], dict]) -> Op:
    """Times `write(graph, path)` of the system's graph into its workdir and remembers the path
    for the load workload; the check adds the file's size figures to the table."""
    path = system.workdir / filename
    system.saved = path

    def check(_):
        op.extra.update(file_extra(path))
        return count(system.graph)

    op = Op(lambda: write(system.graph, path), check)
    return op


def export_counts(path: Path, kind: str) -> dict:
    """Nodes and connections in an exported file (CSV: the stem of the two files), counted
    from the file itself. The benchmark's texts hold no markup or line breaks, so plain counts
    of element starts and lines are exact."""
    path = Path(path)
    if kind in ("graphml", "gexf"):
        data = path.read_bytes()
        return {"nodes": data.count(b"<node "), "connections": data.count(b"<edge ")}
    if kind == "csv":
        nodes = path.with_name(path.stem + "_nodes.csv").read_bytes().count(b"\n") - 1
        edges = path.with_name(path.stem + "_edges.csv").read_bytes().count(b"\n") - 1
        return {"nodes": nodes, "connections": edges}
    with open(path, encoding="utf-8") as fh:
        doc = json.load(fh)
    return {"nodes": len(doc["nodes"]), "connections": len(doc["links"])}


def export_op(path: Path, kind: str, write: Callable[[], Any]) -> Op:
    """Times `write()`, which writes `path` (CSV: two files named after it), and counts what
    the file holds."""
    return Op(write, lambda _: export_counts(path, kind))


def write_pickle_gz(graph, path: Path) -> None:
    with gzip.open(path, "wb", compresslevel=COMPRESS_LEVEL) as fh:
        pickle.dump(graph, fh, protocol=pickle.HIGHEST_PROTOCOL)


def read_pickle_gz(path: Path):
    with gzip.open(path, "rb") as fh:
        return pickle.load(fh)


# --- Graph algorithms -------------------------------------------------------------------------

ALGO_PAIRS = 100
ALGO_SOURCES = 20


def algo_pairs(ids) -> list:
    """The same 100 (source id, target id) pairs for every system."""
    import numpy as np

    rows = np.random.default_rng(7).integers(0, len(ids), size=(ALGO_PAIRS, 2))
    return [(int(ids[a]), int(ids[b])) for a, b in rows]


def components_check(sizes) -> dict:
    sizes = sorted(sizes, reverse=True)
    return {"components": len(sizes), "largest": sizes[0] if sizes else 0}


def lengths_check(lengths) -> dict:
    found = [x for x in lengths if x is not None and x != float("inf")]
    return {"reachable": len(found), "hop_sum": int(sum(found))}
