"""Seeded generator of the standard benchmark data set, cached under bench/data/.

The data set is one node type and one connection type:
  nodes:       id (int64, distinct, in 0..2**32-1), title (str), x (float64 uniform in [0, 1)),
               y (float64 normal), rank (int64, a permutation of 0..N-1), category (str)
  connections: source, target (int64 node ids), weight (float64)
Degrees are skewed: sources and targets are drawn from power laws over a random ordering of the
nodes, so a handful of nodes become hubs with thousands of connections. There are no self-loops
and no repeated (source, target) pairs, so every system ends up with exactly M connections.

Besides the frames, the generator writes meta.json: the workload parameters and the expected
answer of every workload, computed with numpy, so each system's result can be checked before its
time is allowed into a ratio.
"""

from __future__ import annotations

import json
import math
import os
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pandas as pd

# Bump when the generated data or the expected answers change, so stale caches are not reused.
GENERATOR_VERSION = 6

SIZES = {
    "small": (10_000, 50_000),
    "full": (1_000_000, 5_000_000),
}

# NetworkX runs at one fifth of the full size; its figures are scaled up linearly.
FIFTH = 5

CATEGORIES = [
    "alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
    "iota", "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi",
]

DATA_ROOT = Path(__file__).resolve().parent / "data"


@dataclass
class DataSet:
    """The frames of one generated data set plus its parameters and expected answers."""

    nodes: pd.DataFrame
    edges: pd.DataFrame
    meta: dict

    @property
    def params(self) -> dict:
        return self.meta["params"]

    @property
    def expected(self) -> dict:
        return self.meta["expected"]


def standard_graph(mg, size: str, seed: int = 42):
    """The standard data set of `size` (made when missing) and a new `mg.KnowledgeGraph`
    holding it: the nodes with their titles, the connections with their weights."""
    data = load(ensure(size, seed))
    p = data.params
    g = mg.KnowledgeGraph()
    g.add_nodes(data.nodes, p["node_type"], "id", "title")
    g.add_connections(data.edges, p["connection_type"], p["node_type"], "source",
                      p["node_type"], "target", columns=["weight"])
    return g, data


def params_for(n_nodes: int, n_edges: int) -> dict:
    """Workload parameters that scale with the graph size."""
    return {
        "nodes": n_nodes,
        "connections": n_edges,
        "filter_threshold": 0.5,      # x > 0.5 keeps about half the nodes
        "top": 100,                   # sort by y, keep the first 100
        "retrieve": max(1, n_nodes // 10),       # get_nodes / to_df: rank < retrieve
        "traverse_starts": max(1, n_nodes // 100),  # traversals start at rank < this
        "expand_starts": max(1, n_nodes // 10_000),  # expand starts at rank < this
        "expand_hops": 2,
        "empty_calls": 200_000,
        "explain_calls": 20_000,
        "node_type": "Node",
        "connection_type": "LINK",
        # Spatial: x and y read as latitude and longitude in degrees.
        "geo_center": [0.5, 0.0],
        "geo_km": 40.0,
        # WKT polygons of the nodes with rank < polygons, a query point and a query box.
        "polygons": max(1, n_nodes // 10),
        "polygon_point": [5.0, 0.0],               # x, y
        "polygon_box": [4.0, -0.5, 6.0, 0.5],      # min x, min y, max x, max y
        "match_rank": 17,             # match_anchored starts at the node of this rank
        "match_limit": 100_000,       # match_1hop: max_matches
        "match_starts": 100,          # match_varlen: one pattern per node of rank < this
        "match_hops": 3,              # match_varlen: *1..match_hops
        "match_start_limit": 1_000,   # match_varlen: max_matches per start
    }


def _power_law_sampler(rng: np.random.Generator, n: int, exponent: float):
    """A function drawing node positions with weight (rank+1)**-exponent over a random order."""
    order = rng.permutation(n)
    weights = (np.arange(1, n + 1, dtype=np.float64)) ** -exponent
    cdf = np.cumsum(weights)
    cdf /= cdf[-1]

    def draw(count: int) -> np.ndarray:
        picks = np.searchsorted(cdf, rng.random(count), side="right")
        return order[np.minimum(picks, n - 1)]

    return draw


def generate(n_nodes: int, n_edges: int, seed: int) -> tuple[pd.DataFrame, pd.DataFrame]:
    """Build the node and connection frames; the same arguments always give the same frames."""
    rng = np.random.default_rng(seed)
    ids = rng.permutation(n_nodes).astype(np.int64) * 3 + 1000
    titles = [f"Node {i}" for i in ids.tolist()]
    cat_weights = 1.0 / np.arange(1, len(CATEGORIES) + 1)
    cat_idx = rng.choice(len(CATEGORIES), size=n_nodes, p=cat_weights / cat_weights.sum())
    nodes = pd.DataFrame({
        "id": ids,
        "title": pd.array(titles, dtype="str"),
        "x": rng.random(n_nodes),
        "y": rng.standard_normal(n_nodes),
        "rank": rng.permutation(n_nodes).astype(np.int64),
        "category": pd.array(np.array(CATEGORIES, dtype=object)[cat_idx], dtype="str"),
    })

    draw_source = _power_law_sampler(rng, n_nodes, 0.5)
    draw_target = _power_law_sampler(rng, n_nodes, 0.8)
    keys = np.empty(0, dtype=np.int64)
    max_pairs = n_nodes * (n_nodes - 1)
    if n_edges > max_pairs // 2:
        raise ValueError("too many connections for the node count")
    while keys.size < n_edges:
        want = int((n_edges - keys.size) * 1.2) + 16
        src, dst = draw_source(want), draw_target(want)
        fresh = src != dst
        keys = np.unique(np.concatenate([keys, src[fresh] * n_nodes + dst[fresh]]))
    keys = keys[rng.permutation(keys.size)[:n_edges]]
    edges = pd.DataFrame({
        "source": ids[keys // n_nodes],
        "target": ids[keys % n_nodes],
        "weight": rng.random(n_edges),
    })
    return nodes, edges


def polygon_areas(nodes: pd.DataFrame, params: dict):
    """WKT polygons of the nodes with rank < params["polygons"]: diamonds centred at
    (10 x, y) whose edges carry extra collinear points (17 coordinates in all), so that a text
    reads like a real parcel while containment stays |dx| + |dy| < r. Returns the node ids,
    the texts and the centres and radii (numpy arrays)."""
    rows = np.flatnonzero(nodes["rank"].to_numpy() < params["polygons"])
    ids = nodes["id"].to_numpy()[rows]
    cx = nodes["x"].to_numpy()[rows] * 10.0
    cy = nodes["y"].to_numpy()[rows]
    r = 0.2 + (nodes["rank"].to_numpy()[rows] % 7) * 0.05
    corners = [(1.0, 0.0), (0.0, 1.0), (-1.0, 0.0), (0.0, -1.0), (1.0, 0.0)]
    texts = []
    for x0, y0, rad in zip(cx.tolist(), cy.tolist(), r.tolist()):
        pts = []
        for (ax, ay), (bx, by) in zip(corners, corners[1:]):
            for k in range(4):
                t = k / 4.0
                pts.append((x0 + rad * (ax + (bx - ax) * t), y0 + rad * (ay + (by - ay) * t)))
        pts.append(pts[0])
        texts.append("POLYGON((" + ", ".join(f"{a!r} {b!r}" for a, b in pts) + "))")
    return ids, texts, cx, cy, r


def haversine_km(lat, lon, clat: float, clon: float):
    """Great-circle kilometres from (clat, clon), the haversine term clamped to 1."""
    d = 0.017453292519943295
    a = np.sin(((lat - clat) * d) * 0.5) ** 2
    b = np.cos(lat * d) * np.cos(clat * d)
    h = np.minimum((np.sin(((lon - clon) * d) * 0.5) ** 2 * b) + a, 1.0)
    return (np.arcsin(np.sqrt(h)) * 2.0) * 6371.0


def ordered_checksum(ids) -> int:
    """A checksum of an id sequence that depends on its order."""
    return sum((i + 1) * int(v) for i, v in enumerate(ids)) % (1 << 61)


def float_sum(values) -> float:
    """An exact (order independent) sum, rounded so that text round trips stay equal."""
    return round(math.fsum(values), 6)


def expected_answers(nodes: pd.DataFrame, edges: pd.DataFrame, params: dict) -> dict:
    """The answer every workload must give, computed with numpy from the frames."""
    n = len(nodes)
    ids = nodes["id"].to_numpy()
    rank = nodes["rank"].to_numpy()
    x = nodes["x"].to_numpy()
    y = nodes["y"].to_numpy()
    order = np.argsort(ids)
    src = order[np.searchsorted(ids[order], edges["source"].to_numpy())]
    dst = order[np.searchsorted(ids[order], edges["target"].to_numpy())]

    mask = x > params["filter_threshold"]
    passing = np.flatnonzero(mask)
    top = passing[np.argsort(y[passing], kind="stable")][: params["top"]]

    def rows_below(limit: int) -> np.ndarray:
        return np.flatnonzero(rank < limit)

    def hop(frontier: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        in_frontier = np.zeros(n, dtype=bool)
        in_frontier[frontier] = True
        chosen = in_frontier[src]
        return src[chosen], dst[chosen]

    starts = rows_below(params["traverse_starts"])
    _, one_dst = hop(starts)
    mids = np.unique(one_dst)
    _, two_dst = hop(mids)

    visited = np.zeros(n, dtype=bool)
    visited[rows_below(params["expand_starts"])] = True
    frontier = visited.copy()
    for _ in range(params["expand_hops"]):
        reached = np.zeros(n, dtype=bool)
        reached[dst[frontier[src]]] = True
        reached[src[frontier[dst]]] = True
        frontier = reached & ~visited
        visited |= frontier
        if not frontier.any():
            break
    expanded = np.flatnonzero(visited)

    retrieved = rows_below(params["retrieve"])
    titles = nodes["title"].to_numpy(dtype=object)[retrieved]
    records = {
        "rows": int(retrieved.size),
        "id_sum": int(ids[retrieved].sum()),
        "rank_sum": int(rank[retrieved].sum()),
        "x_sum": float_sum(x[retrieved].tolist()),
        "title_chars": int(sum(len(t) for t in titles)),
    }
    anchored_src, anchored_dst = hop(np.flatnonzero(rank == params["match_rank"]))
    graph = {"nodes": n, "connections": len(edges)}

    near = np.flatnonzero(haversine_km(x, y, *params["geo_center"]) <= params["geo_km"])
    area_ids, _, cx, cy, r = polygon_areas(nodes, params)
    px, py = params["polygon_point"]
    inside = np.abs(px - cx) + np.abs(py - cy) < r
    x0, y0, x1, y1 = params["polygon_box"]
    gap_x = np.maximum(np.maximum(x0 - cx, cx - x1), 0.0)
    gap_y = np.maximum(np.maximum(y0 - cy, cy - y1), 0.0)
    meets = gap_x + gap_y <= r

    def node_set(chosen) -> dict:
        return {"nodes": int(chosen.size), "id_sum": int(chosen.sum())}

    return {
        "empty_call": {"value": 0},
        "cypher_explain": {"explained": 1},
        "load_nodes": {"nodes": n},
        "load_nodes_object": {"nodes": n},
        "load_connections": {"connections": len(edges)},
        "filter_sort": {"count": int(mask.sum()), "top": ordered_checksum(ids[top])},
        "get_nodes": records,
        "to_df": records,
        "traverse_1hop": {"pairs": int(one_dst.size), "target_id_sum": int(ids[one_dst].sum())},
        "traverse_2hop": {"pairs": int(two_dst.size), "target_id_sum": int(ids[two_dst].sum())},
        "expand": {"nodes": int(expanded.size), "id_sum": int(ids[expanded].sum())},
        "save": graph,
        "load": graph,
        "near_point_km": node_set(ids[near]),
        "contains_point": node_set(area_ids[inside]),
        "intersects_geometry": node_set(area_ids[meets]),
        "export_graphml": graph,
        "export_gexf": graph,
        "export_csv": graph,
        "export_d3": graph,
        "match_anchored": {"matches": int(anchored_dst.size),
                           "target_id_sum": int(ids[anchored_dst].sum())},
        "match_1hop": {"matches": min(params["match_limit"], len(edges))},
        "match_varlen": _varlen_matches(src, dst, n, rows_below(params["match_starts"]), params),
        **readback_answers(nodes, edges, params),
        **subgraph_answers(nodes, edges, params),
        **mutation_answers(nodes, edges, params),
    }


CREATE_IDS = 100_000  # cypher_create: the ids of one UNWIND
DELETE_RANK = 1000  # cypher_detach_delete: nodes of rank below this go


def mutation_answers(nodes: pd.DataFrame, edges: pd.DataFrame, params: dict) -> dict:
    """Answers of the Cypher mutation workloads (computed on load for older caches too)."""
    rank = nodes["rank"].to_numpy()
    doomed = rank < DELETE_RANK
    ids = nodes["id"].to_numpy()
    gone = set(ids[doomed].tolist())
    src, dst = edges["source"].to_numpy(), edges["target"].to_numpy()
    touching = np.isin(src, list(gone)) | np.isin(dst, list(gone))
    return {
        "cypher_create": {"created": CREATE_IDS},
        "cypher_set": {"set": int((nodes["x"].to_numpy() > 0.5).sum())},
        "cypher_detach_delete": {"nodes": int(doomed.sum()), "connections": int(touching.sum())},
    }


def subgraph_answers(nodes: pd.DataFrame, edges: pd.DataFrame, params: dict) -> dict:
    """Answer of to_subgraph: the nodes with x above the filter threshold and the connections
    with both ends among them (computed on load for older caches too)."""
    kept = nodes["id"].to_numpy()[nodes["x"].to_numpy() > params["filter_threshold"]]
    inside = np.isin(edges["source"].to_numpy(), kept) & np.isin(edges["target"].to_numpy(), kept)
    return {"to_subgraph": {"nodes": int(kept.size), "connections": int(inside.sum())}}


def readback_answers(nodes: pd.DataFrame, edges: pd.DataFrame, params: dict) -> dict:
    """Answers of the update and per-group read-back workloads. Computed on load when a cached
    data set predates them, so adding these workloads regenerates no data."""
    n = len(nodes)
    ids = nodes["id"].to_numpy()
    rank = nodes["rank"].to_numpy()
    retrieved = np.flatnonzero(rank < params["retrieve"])
    titles = nodes["title"].to_numpy(dtype=object)
    starts = np.zeros(n, dtype=bool)
    starts[np.flatnonzero(rank < params["traverse_starts"])] = True
    order = np.argsort(ids)
    src = order[np.searchsorted(ids[order], edges["source"].to_numpy())]
    dst = order[np.searchsorted(ids[order], edges["target"].to_numpy())]
    connected = np.zeros(n, dtype=bool)
    connected[src[starts[src]]] = True
    connected[dst[starts[dst]]] = True
    weights = edges["weight"].to_numpy()
    # Each connection appears once per selected end (outgoing at its source, incoming at its
    # target); titles are unique, so no entry replaces another.
    entries = int(starts[src].sum() + starts[dst].sum())
    weight_sum = float_sum(np.concatenate([weights[starts[src]], weights[starts[dst]]]).tolist())
    return {
        "update_flag": {"updated": n},
        "update_flag_shared": {"updated": n},
        "get_properties": {
            "rows": int(retrieved.size),
            "rank_sum": int(rank[retrieved].sum()),
            "x_sum": float_sum(nodes["x"].to_numpy()[retrieved].tolist()),
        },
        "get_titles": {
            "rows": int(retrieved.size),
            "title_chars": int(sum(len(t) for t in titles[retrieved])),
        },
        "get_connections": {
            "nodes": int(connected.sum()),
            "entries": entries,
            "weight_sum": weight_sum,
        },
    }


def _varlen_matches(src: np.ndarray, dst: np.ndarray, n: int, starts: np.ndarray,
                    params: dict) -> dict:
    """Matches of (a)-[*1..hops]->(b) per start, each end node once per depth, depth by depth
    up to the per-start limit: their count and the sum of their hop counts."""
    limit, matches, hops_sum = params["match_start_limit"], 0, 0
    for s in starts.tolist():
        frontier = np.zeros(n, dtype=bool)
        frontier[s] = True
        left = limit
        for depth in range(1, params["match_hops"] + 1):
            if left == 0:
                break
            reached = np.zeros(n, dtype=bool)
            reached[dst[frontier[src]]] = True
            take = min(left, int(reached.sum()))
            matches += take
            hops_sum += depth * take
            left -= take
            frontier = reached
    return {"matches": matches, "hops_sum": hops_sum}


def text_bytes_per_node(nodes: pd.DataFrame) -> float:
    """Mean UTF-8 bytes of the texts (title and category) one node carries."""
    total = 0
    for col in ("title", "category"):
        total += int(nodes[col].str.len().sum())  # the texts are ASCII
    return total / max(1, len(nodes))


def data_dir(size: str, seed: int, fifth: bool = False) -> Path:
    suffix = "-fifth" if fifth else ""
    return DATA_ROOT / f"{size}{suffix}-s{seed}-v{GENERATOR_VERSION}"


def ensure(size: str, seed: int, fifth: bool = False, log=print) -> Path:
    """Generate the data set unless a complete cached copy exists; return its directory."""
    target = data_dir(size, seed, fifth)
    if (target / "meta.json").exists():
        return target
    n_nodes, n_edges = SIZES[size]
    if fifth:
        n_nodes, n_edges = n_nodes // FIFTH, n_edges // FIFTH
    log(f"generating {target.name}: {n_nodes:,} nodes, {n_edges:,} connections ...")
    nodes, edges = generate(n_nodes, n_edges, seed + (1 if fifth else 0))
    params = params_for(n_nodes, n_edges)
    meta = {
        "generator_version": GENERATOR_VERSION,
        "size": size,
        "fifth": fifth,
        "seed": seed,
        "params": params,
        "expected": expected_answers(nodes, edges, params),
        "text_bytes_per_node": text_bytes_per_node(nodes),
        "max_in_degree": int(edges["target"].value_counts().iloc[0]),
        "max_out_degree": int(edges["source"].value_counts().iloc[0]),
    }
    DATA_ROOT.mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix=".tmp-", dir=DATA_ROOT))
    try:
        nodes.to_parquet(scratch / "nodes.parquet", index=False)
        edges.to_parquet(scratch / "edges.parquet", index=False)
        (scratch / "meta.json").write_text(json.dumps(meta, indent=1))
        if target.exists():
            shutil.rmtree(target)
        os.replace(scratch, target)
    finally:
        if scratch.exists():
            shutil.rmtree(scratch)
    return target


def load(directory: str | os.PathLike) -> DataSet:
    """Read a cached data set; string columns come back in pandas' default string dtype."""
    directory = Path(directory)
    meta = json.loads((directory / "meta.json").read_text())
    nodes = pd.read_parquet(directory / "nodes.parquet")
    edges = pd.read_parquet(directory / "edges.parquet")
    for answers in (readback_answers, mutation_answers, subgraph_answers):
        for name, answer in answers(nodes, edges, meta["params"]).items():
            meta["expected"].setdefault(name, answer)
    return DataSet(nodes=nodes, edges=edges, meta=meta)
