"""Floors: what pandas (or plain Python) itself needs for the data a workload hands over.

A floor is not a competitor; it is the least any Python-facing library can spend on the same
columns or rows, and each table shows our time as a multiple of it.
"""

from __future__ import annotations

import json

import numpy as np
import pandas as pd

import datagen
from workloads import NotApplicable, Op

from systems.base import (
    System, frame_checksum, node_set_checksum, record_checksum, title_checksum, top_checksum,
    tuple_checksum,
)
from systems.common import empty_call_op, export_op


class _Plain:
    def node_count(self):
        return 0


def _hand_over(frame: pd.DataFrame) -> tuple[int, list]:
    """Every column as a numpy array (numbers) or a list (texts): what a load must read."""
    cols = []
    for name in frame.columns:
        col = frame[name]
        if col.dtype.kind in "biufcmM":
            cols.append(col.to_numpy())
        else:
            cols.append(col.tolist())
    return len(frame), cols


class PandasFloor(System):
    name = "pandas"
    builds_graph = False

    def empty_call(self) -> Op:
        """A plain Python method call, the floor of any bound method call."""
        return empty_call_op(_Plain().node_count, self.params["empty_calls"])

    def load_nodes(self) -> Op:
        frame = self.data.nodes
        return Op(lambda: _hand_over(frame), lambda r: {"nodes": r[0]})

    def load_nodes_object(self) -> Op:
        frame = self.object_nodes()
        return Op(lambda: _hand_over(frame), lambda r: {"nodes": r[0]})

    def load_connections(self) -> Op:
        raise NotApplicable("numeric columns hand over as views, at no cost")

    def filter_sort(self) -> Op:
        df, p = self.data.nodes, self.params

        def run():
            mask = df["x"] > p["filter_threshold"]
            count = int(mask.sum())
            top = df.loc[mask].sort_values("y").head(p["top"])
            return count, top["id"].to_numpy()

        return Op(run, lambda r: top_checksum(r[0], r[1].tolist()))

    def _retrieved(self) -> pd.DataFrame:
        return self.data.nodes.iloc[self.rows_below(self.params["retrieve"])]

    def get_nodes(self) -> Op:
        rows = self._retrieved()
        return Op(lambda: rows.to_dict("records"), record_checksum)

    def to_df(self) -> Op:
        records = self._retrieved().to_dict("records")
        return Op(lambda: pd.DataFrame(records), frame_checksum)

    def _edge_positions(self):
        """Source and target of each connection as node row numbers (our CSV's node ids)."""
        index = pd.Index(self.data.nodes["id"])
        edges = self.data.edges
        return index.get_indexer(edges["source"]), index.get_indexer(edges["target"])

    def export_csv(self) -> Op:
        """to_csv of the same two tables our CSV export writes, built before the clock."""
        nodes = self.data.nodes
        node_table = pd.DataFrame({"id": range(len(nodes)), "type": "Node",
                                   "title": nodes["title"]})
        source, target = self._edge_positions()
        edge_table = pd.DataFrame({"source": source, "target": target, "type": "LINK"})
        path = self.workdir / "graph.csv"

        def run():
            node_table.to_csv(path.with_name("graph_nodes.csv"), index=False)
            edge_table.to_csv(path.with_name("graph_edges.csv"), index=False)

        return export_op(path, "csv", run)

    def export_d3(self) -> Op:
        """json.dumps of the node-link structure our D3 export writes, built in Python before
        the clock, written to a file."""
        nodes = self.data.nodes
        records = nodes.drop(columns=["id", "title"]).to_dict("records")
        node_list = [{"id": i, "type": "Node", "title": t, **r}
                     for i, t, r in zip(nodes["id"].tolist(), nodes["title"].tolist(), records)]
        source, target = self._edge_positions()
        links = [{"source": s, "target": t, "type": "LINK", "weight": w}
                 for s, t, w in zip(source.tolist(), target.tolist(),
                                    self.data.edges["weight"].tolist())]
        doc = {"nodes": node_list, "links": links}
        path = self.workdir / "graph.json"
        return export_op(path, "d3", lambda: path.write_text(json.dumps(doc), encoding="utf-8"))


    def near_point_km(self) -> Op:
        """numpy's haversine over the two contiguous columns."""
        df, p = self.data.nodes, self.params
        lat, lon = df["x"].to_numpy(), df["y"].to_numpy()
        ids = df["id"].to_numpy()

        def run():
            keep = datagen.haversine_km(lat, lon, *p["geo_center"]) <= p["geo_km"]
            return ids[np.flatnonzero(keep)]

        return Op(run, node_set_checksum)

    def _polygon_texts(self):
        try:
            import shapely
        except ImportError:
            raise NotApplicable("shapely is not installed") from None
        ids, texts, *_ = datagen.polygon_areas(self.data.nodes, self.params)
        return shapely, ids, np.array(texts, dtype=object)

    def contains_point(self) -> Op:
        """shapely 2: from_wkt (GEOS) on every text, then contains_xy."""
        shapely, ids, texts = self._polygon_texts()
        x, y = self.params["polygon_point"]

        def run():
            return ids[shapely.contains_xy(shapely.from_wkt(texts), x, y)]

        return Op(run, node_set_checksum)

    def intersects_geometry(self) -> Op:
        """shapely 2: from_wkt on every text, intersects against the prepared query box."""
        shapely, ids, texts = self._polygon_texts()
        box = shapely.box(*self.params["polygon_box"])

        def run():
            query = shapely.from_wkt(shapely.to_wkt(box))
            shapely.prepare(query)
            return ids[shapely.intersects(query, shapely.from_wkt(texts))]

        return Op(run, node_set_checksum)

    def get_properties(self) -> Op:
        rows = self._retrieved()
        return Op(lambda: list(rows[["x", "y", "rank"]].itertuples(index=False, name=None)),
                  tuple_checksum)

    def get_titles(self) -> Op:
        rows = self._retrieved()
        return Op(lambda: [t for (t,) in rows[["title"]].itertuples(index=False, name=None)],
                  title_checksum)

    # ---- calculations: the vectorized pandas forms

    def calculate_nodes(self) -> Op:
        nodes = self.data.nodes
        return Op(lambda: nodes.eval("x * 2 + y"), lambda r: {"entries": len(r)})

    def calculate_store(self) -> Op:
        nodes = self.data.nodes.copy()

        def run():
            nodes["z"] = nodes.eval("x * 2 + y")
            return nodes

        return Op(run, lambda r: {"updated": len(r)})

    def _start_edges(self) -> pd.DataFrame:
        edges = self.data.edges
        starts = self.data.nodes["id"].to_numpy()[self.rows_below(self.params["traverse_starts"])]
        return edges[edges["source"].isin(starts)]

    def calculate_connections(self) -> Op:
        pairs = self._start_edges()
        return Op(lambda: pairs.groupby("source")["weight"].sum(), lambda r: {"entries": len(r)})

    def count_by_parent(self) -> Op:
        pairs = self._start_edges()
        return Op(lambda: pairs.groupby("source").size(), lambda r: {"entries": len(r)})

    def statistics_x(self) -> Op:
        nodes = self.data.nodes
        return Op(lambda: nodes["x"].describe(), lambda r: {"count": int(r["count"])})


SYSTEM = PandasFloor
