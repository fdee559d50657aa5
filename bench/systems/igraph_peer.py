"""python-igraph: vertices in row order with attribute lists; ids mapped to vertex indices."""

from __future__ import annotations

import gzip
from itertools import chain

import pandas as pd

from workloads import Op

from systems.base import (
    System, frame_checksum, node_set_checksum, pair_checksum, record_checksum, top_checksum,
)
from systems.common import (
    ALGO_SOURCES, COMPRESS_LEVEL, algo_pairs, components_check, empty_call_op, lengths_check,
    save_op,
)


class IGraph(System):
    name = "igraph"

    def setup(self) -> None:
        import igraph

        self.ig = igraph
        self.graph = None
        self.ids = self.data.nodes["id"].to_numpy()

    def _vertices_below(self, limit: int) -> list:
        # Vertices were added in row order, so a row number is a vertex index.
        return self.rows_below(limit).tolist()

    def empty_call(self) -> Op:
        call = self.ig.Graph(directed=True).vcount
        return empty_call_op(call, self.params["empty_calls"])

    def _load_nodes(self, frame) -> Op:
        ig = self.ig

        def run():
            g = ig.Graph(directed=True)
            g.add_vertices(len(frame), attributes={c: frame[c].tolist() for c in frame.columns})
            return g

        return Op(run, lambda g: {"nodes": g.vcount()})

    def load_nodes(self) -> Op:
        return self.keeping_graph(self._load_nodes(self.data.nodes))

    def load_nodes_object(self) -> Op:
        return self._load_nodes(self.object_nodes())

    def load_connections(self) -> Op:
        frame, g, node_ids = self.data.edges, self.graph, self.data.nodes["id"]

        def run():
            index = pd.Index(node_ids)
            src = index.get_indexer(frame["source"]).tolist()
            dst = index.get_indexer(frame["target"]).tolist()
            g.add_edges(list(zip(src, dst)), attributes={"weight": frame["weight"].tolist()})
            return g

        return Op(run, lambda g: {"connections": g.ecount()})

    def filter_sort(self) -> Op:
        g, p = self.graph, self.params

        def run():
            vs = g.vs.select(x_gt=p["filter_threshold"])
            ys, ids = vs["y"], vs["id"]
            order = sorted(range(len(vs)), key=ys.__getitem__)[: p["top"]]
            return len(vs), [ids[i] for i in order]

        return Op(run, lambda r: top_checksum(*r))

    def get_nodes(self) -> Op:
        g, sel = self.graph, self._vertices_below(self.params["retrieve"])
        return Op(lambda: [v.attributes() for v in g.vs[sel]], record_checksum)

    def to_df(self) -> Op:
        g, sel = self.graph, self._vertices_below(self.params["retrieve"])

        def run():
            vs = g.vs[sel]
            return pd.DataFrame({name: vs[name] for name in g.vs.attributes()})

        return Op(run, frame_checksum)

    def _target_ids(self, lists) -> list:
        ids = self.ids
        return [int(ids[v]) for v in chain.from_iterable(lists)]

    def traverse_1hop(self) -> Op:
        g, start = self.graph, self._vertices_below(self.params["traverse_starts"])
        return Op(lambda: g.neighborhood(start, order=1, mode="out", mindist=1),
                  lambda lists: pair_checksum(self._target_ids(lists)))

    def traverse_2hop(self) -> Op:
        g, start = self.graph, self._vertices_below(self.params["traverse_starts"])

        def run():
            first = g.neighborhood(start, order=1, mode="out", mindist=1)
            mids = list(set(chain.from_iterable(first)))
            return g.neighborhood(mids, order=1, mode="out", mindist=1)

        return Op(run, lambda lists: pair_checksum(self._target_ids(lists)))

    def expand(self) -> Op:
        g, start = self.graph, self._vertices_below(self.params["expand_starts"])
        hops = self.params["expand_hops"]

        def run():
            return set(chain.from_iterable(g.neighborhood(start, order=hops, mode="all")))

        return Op(run, lambda reached: node_set_checksum(self.ids[list(reached)].tolist()))

    def to_subgraph(self) -> Op:
        g = self.graph
        kept = g.vs.select(x_gt=self.params["filter_threshold"]).indices
        return Op(lambda: g.induced_subgraph(kept), _count)

    def save(self) -> Op:
        return save_op(self, "graph.picklez", _write_picklez, _count)

    def load(self) -> Op:
        path = str(self.saved)
        return Op(lambda: self.ig.Graph.Read_Picklez(path), _count)


    # --- Graph algorithms ---------------------------------------------------------------------

    def _top_ids(self, scores, k=3) -> list:
        order = sorted(range(len(scores)), key=lambda v: -scores[v])[:k]
        return [int(self.ids[v]) for v in order]

    def pagerank(self) -> Op:
        g = self.graph
        return Op(lambda: g.pagerank(damping=0.85), lambda r: {"top": self._top_ids(r)})

    def components_weak(self) -> Op:
        g, titles = self.graph, self.graph.vs["title"]

        def run():
            return [[titles[v] for v in c] for c in g.connected_components(mode="weak")]

        return Op(run, lambda r: components_check(len(c) for c in r))

    def components_strong(self) -> Op:
        g, titles = self.graph, self.graph.vs["title"]

        def run():
            return [[titles[v] for v in c] for c in g.connected_components(mode="strong")]

        return Op(run, lambda r: components_check(len(c) for c in r))

    def path_lengths(self) -> Op:
        g = self.graph
        index = pd.Index(self.ids)
        pairs = [(int(index.get_loc(a)), int(index.get_loc(b))) for a, b in algo_pairs(self.ids)]

        def run():
            return [g.distances(a, b, mode="all")[0][0] for a, b in pairs]

        return Op(run, lengths_check)

    def betweenness_sample(self) -> Op:
        g = self.graph
        return Op(lambda: g.betweenness(sources=range(ALGO_SOURCES), directed=True),
                  lambda r: {"top": self._top_ids(r)})

    def label_propagation(self) -> Op:
        u = self.graph.as_undirected(mode="each")
        return Op(u.community_label_propagation, lambda r: {"communities": len(r)})

    def louvain(self) -> Op:
        u = self.graph.as_undirected(mode="each")
        return Op(u.community_multilevel, lambda r: {"communities": len(r)})

def _write_picklez(g, path) -> None:
    # write_picklez takes a gzip stream; opening it here keeps the level of the other saves.
    with gzip.open(path, "wb", compresslevel=COMPRESS_LEVEL) as fh:
        g.write_picklez(fh)


def _count(g) -> dict:
    return {"nodes": g.vcount(), "connections": g.ecount()}


SYSTEM = IGraph
