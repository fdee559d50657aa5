"""rustworkx: a PyDiGraph whose node payloads are the row dicts; ids mapped through a dict.

Its parallel functions follow RAYON_NUM_THREADS, which the runner sets to 1 for every run. None
of the calls used so far runs in parallel, so it runs once; algorithm workloads that do run in
parallel (centralities, all-pairs paths) belong in `threaded_workloads`.
"""

from __future__ import annotations


import pandas as pd

from workloads import Op

from systems.base import (
    System, frame_checksum, node_set_checksum, pair_checksum, record_checksum, top_checksum,
)
from systems.common import empty_call_op, read_pickle_gz, save_op, write_pickle_gz


class RustworkX(System):
    name = "rustworkx"
    threaded_workloads = frozenset()

    def setup(self) -> None:
        import rustworkx

        self.rx = rustworkx
        self.graph = None
        self.index_of = None
        self.ids = self.data.nodes["id"].to_numpy()

    def _nodes_below(self, limit: int) -> list:
        # Nodes were added in row order to an empty graph, so a row number is a node index.
        return self.rows_below(limit).tolist()

    def empty_call(self) -> Op:
        call = self.rx.PyDiGraph().num_nodes
        return empty_call_op(call, self.params["empty_calls"])

    def _load_nodes(self, frame) -> Op:
        rx = self.rx

        def run():
            g = rx.PyDiGraph()
            indices = g.add_nodes_from(frame.to_dict("records"))
            return g, dict(zip(frame["id"].tolist(), indices))

        return Op(run, lambda r: {"nodes": r[0].num_nodes()})

    def keep_graph(self, built) -> None:
        self.graph, self.index_of = built

    def load_nodes(self) -> Op:
        return self.keeping_graph(self._load_nodes(self.data.nodes))

    def load_nodes_object(self) -> Op:
        return self._load_nodes(self.object_nodes())

    def load_connections(self) -> Op:
        frame, g, index_of = self.data.edges, self.graph, self.index_of

        def run():
            g.add_edges_from([
                (index_of[s], index_of[t], w)
                for s, t, w in zip(frame["source"].tolist(), frame["target"].tolist(),
                                   frame["weight"].tolist())])
            return g

        return Op(run, lambda g: {"connections": g.num_edges()})

    def filter_sort(self) -> Op:
        g, p = self.graph, self.params
        threshold = p["filter_threshold"]

        def run():
            sel = g.filter_nodes(lambda d: d["x"] > threshold)
            top = sorted(sel, key=lambda i: g[i]["y"])[: p["top"]]
            return len(sel), [g[i]["id"] for i in top]

        return Op(run, lambda r: top_checksum(*r))

    def get_nodes(self) -> Op:
        g, sel = self.graph, self._nodes_below(self.params["retrieve"])
        return Op(lambda: [dict(g[i]) for i in sel], record_checksum)

    def to_df(self) -> Op:
        g, sel = self.graph, self._nodes_below(self.params["retrieve"])
        return Op(lambda: pd.DataFrame([g[i] for i in sel]), frame_checksum)

    def _target_ids(self, lists) -> list:
        ids = self.ids
        return [int(ids[i]) for nodes in lists for i in nodes]

    def traverse_1hop(self) -> Op:
        g, start = self.graph, self._nodes_below(self.params["traverse_starts"])
        return Op(lambda: [g.successor_indices(i) for i in start],
                  lambda lists: pair_checksum(self._target_ids(lists)))

    def traverse_2hop(self) -> Op:
        g, start = self.graph, self._nodes_below(self.params["traverse_starts"])

        def run():
            mids = {m for i in start for m in g.successor_indices(i)}
            return [g.successor_indices(m) for m in mids]

        return Op(run, lambda lists: pair_checksum(self._target_ids(lists)))

    def expand(self) -> Op:
        g, start = self.graph, self._nodes_below(self.params["expand_starts"])
        hops = self.params["expand_hops"]

        def run():
            seen, frontier = set(start), start
            for _ in range(hops):
                nxt = []
                for i in frontier:
                    for j in g.neighbors_undirected(i):
                        if j not in seen:
                            seen.add(j)
                            nxt.append(j)
                if not nxt:
                    break
                frontier = nxt
            return seen

        return Op(run, lambda reached: node_set_checksum(self.ids[list(reached)].tolist()))

    def save(self) -> Op:
        return save_op(self, "graph.pickle.gz", write_pickle_gz, _count)

    def load(self) -> Op:
        path = self.saved
        return Op(lambda: read_pickle_gz(path), _count)


def _count(g) -> dict:
    return {"nodes": g.num_nodes(), "connections": g.num_edges()}


SYSTEM = RustworkX
