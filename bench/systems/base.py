"""What every system module shares: the base class and the result checksums."""

from __future__ import annotations

import zlib
from pathlib import Path

from datagen import DataSet, float_sum, ordered_checksum
from workloads import WORKLOADS, Op

ALL = frozenset(w.name for w in WORKLOADS)


class System:
    """One library under test, holding the graph it built between workloads of one process.

    Subclasses set the class attributes and define one method per workload (named as in
    workloads.WORKLOADS) returning an `Op`; a workload without a method is marked as not
    available for that system.
    """

    name = ""
    # Workloads in which the library uses several threads: these run twice, pinned to one
    # thread and at the library's default; ALL means every workload.
    threaded_workloads: frozenset[str] = frozenset()
    # "malloc": held memory from the allocators; "rss": the library maps memory itself.
    memory = "malloc"
    # Runs on the one-fifth data set at full size (NetworkX), figures scaled up.
    uses_fifth = False
    # False for floors, which work on the data set's frames and hold no graph: their workloads
    # run even when a graph-building workload they "need" was not applicable to them.
    builds_graph = True

    def __init__(self, data: DataSet, threads: int | None, workdir: Path) -> None:
        self.data = data
        self.params = data.params
        self.threads = threads  # 1, or None for the library's default
        self.workdir = workdir

    def setup(self) -> None:
        """Import the library (not timed)."""

    def close(self) -> None:
        """Release what the system holds outside Python objects (open databases)."""

    def keep_graph(self, built) -> None:
        """Holds what load_nodes built for the later workloads; a system whose build returns
        more than the graph unpacks it here."""
        self.graph = built

    def keeping_graph(self, op: Op) -> Op:
        """`op`, whose timed run also hands what it builds to keep_graph."""
        build = op.run

        def run():
            built = build()
            self.keep_graph(built)
            return built

        op.run = run
        return op

    def object_nodes(self):
        """The node frame with its text columns as Python objects instead of Arrow strings."""
        return self.data.nodes.astype({"title": object, "category": object})

    # Inputs shared by the workloads, picked by rank so every system selects the same nodes.
    def rows_below(self, limit: int):
        rank = self.data.nodes["rank"].to_numpy()
        return (rank < limit).nonzero()[0]


def record_checksum(records) -> dict:
    """Checksum of node dicts holding id, rank, x and title (other keys are ignored)."""
    rows = id_sum = rank_sum = title_chars = 0
    xs = []
    for rec in records:
        rows += 1
        id_sum += int(rec["id"])
        rank_sum += int(rec["rank"])
        xs.append(float(rec["x"]))
        title_chars += len(rec["title"])
    return {"rows": rows, "id_sum": id_sum, "rank_sum": rank_sum, "x_sum": float_sum(xs),
            "title_chars": title_chars}


def tuple_checksum(rows) -> dict:
    """Checksum of (x, y, rank) tuples."""
    count = rank_sum = 0
    xs = []
    for x, _y, rank in rows:
        count += 1
        rank_sum += int(rank)
        xs.append(float(x))
    return {"rows": count, "rank_sum": rank_sum, "x_sum": float_sum(xs)}


def title_checksum(titles) -> dict:
    titles = list(titles)
    return {"rows": len(titles), "title_chars": int(sum(len(t) for t in titles))}


def connections_checksum(by_title: dict) -> dict:
    """Checksum of get_connections' flat shape: {title: {"incoming"/"outgoing": {type:
    {other title: {"connection_properties": {"weight": w}, ...}}}}}."""
    entries = 0
    weights = []
    for node in by_title.values():
        for direction in ("incoming", "outgoing"):
            for by_other in node[direction].values():
                for entry in by_other.values():
                    entries += 1
                    weights.append(entry["connection_properties"]["weight"])
    return {"nodes": len(by_title), "entries": entries, "weight_sum": float_sum(weights)}


def frame_checksum(df) -> dict:
    """The same checksum for a DataFrame with the columns id, rank, x and title."""
    return {
        "rows": int(len(df)),
        "id_sum": int(df["id"].astype("int64").sum()),
        "rank_sum": int(df["rank"].astype("int64").sum()),
        "x_sum": float_sum(df["x"].astype("float64").tolist()),
        "title_chars": int(sum(len(t) for t in df["title"].tolist())),
    }


def pair_checksum(target_ids) -> dict:
    """Checksum of the target ends of traversed (parent, target) pairs."""
    count = total = 0
    for t in target_ids:
        count += 1
        total += int(t)
    return {"pairs": count, "target_id_sum": total}


def node_set_checksum(ids) -> dict:
    ids = list(ids)
    return {"nodes": len(ids), "id_sum": int(sum(int(i) for i in ids))}


def top_checksum(count: int, top_ids) -> dict:
    return {"count": int(count), "top": ordered_checksum(top_ids)}


def match_checksum(matches) -> dict:
    """Checksum of match dicts binding "b" to a node dict with an "id"."""
    return {"matches": len(matches), "target_id_sum": sum(int(m["b"]["id"]) for m in matches)}


def varlen_checksum(per_start) -> dict:
    """Checksum of lists of match dicts binding "path" to a dict with "hops"."""
    matches = [m for ms in per_start for m in ms]
    return {"matches": len(matches), "hops_sum": sum(int(m["path"]["hops"]) for m in matches)}


def gzip_stream_size(path: Path) -> int:
    """Length of the uncompressed stream of a gzip file (or of the file when not gzip)."""
    with open(path, "rb") as fh:
        head = fh.read(2)
        fh.seek(0)
        if head != b"\x1f\x8b":
            return Path(path).stat().st_size
        total = 0
        inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
        while chunk := fh.read(1 << 20):
            total += len(inflater.decompress(chunk))
            while inflater.unused_data:  # a further gzip member
                rest = inflater.unused_data
                total += len(inflater.flush())
                inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
                total += len(inflater.decompress(rest))
        total += len(inflater.flush())
        return total


def file_extra(path: Path) -> dict:
    """Size figures of a saved file for the table."""
    return {"file_bytes": Path(path).stat().st_size, "stream_bytes": gzip_stream_size(path)}
