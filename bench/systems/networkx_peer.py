"""NetworkX: a DiGraph keyed by node id, attributes in the node and edge dicts.

At full size it runs on the one-fifth data set (the runner scales its figures by five).
"""

from __future__ import annotations

from itertools import islice

import pandas as pd

from workloads import Op

from systems.base import (
    System, connections_checksum, frame_checksum, match_checksum, node_set_checksum,
    pair_checksum, record_checksum, title_checksum, top_checksum, tuple_checksum, varlen_checksum,
)
from systems.common import (
    empty_call_op, export_op, read_pickle_gz, save_op, write_pickle_gz,
)


class NetworkX(System):
    name = "networkx"
    uses_fifth = True

    def setup(self) -> None:
        import networkx

        self.nx = networkx
        self.graph = None
        self.ids = self.data.nodes["id"].to_numpy()

    def _ids_below(self, limit: int) -> list:
        return self.ids[self.rows_below(limit)].tolist()

    def empty_call(self) -> Op:
        call = self.nx.DiGraph().number_of_nodes
        return empty_call_op(call, self.params["empty_calls"])

    def _load_nodes(self, frame) -> Op:
        nx = self.nx

        def run():
            g = nx.DiGraph()
            attrs = frame.drop(columns="id").to_dict("records")
            g.add_nodes_from(zip(frame["id"].tolist(), attrs))
            return g

        return Op(run, lambda g: {"nodes": g.number_of_nodes()})

    def load_nodes(self) -> Op:
        return self.keeping_graph(self._load_nodes(self.data.nodes))

    def load_nodes_object(self) -> Op:
        return self._load_nodes(self.object_nodes())

    def load_connections(self) -> Op:
        frame, g = self.data.edges, self.graph

        def run():
            g.add_edges_from(
                (s, t, {"weight": w})
                for s, t, w in zip(frame["source"].tolist(), frame["target"].tolist(),
                                   frame["weight"].tolist()))
            return g

        return Op(run, lambda g: {"connections": g.number_of_edges()})

    def filter_sort(self) -> Op:
        g, p = self.graph, self.params

        def run():
            sel = [(n, d) for n, d in g.nodes(data=True) if d["x"] > p["filter_threshold"]]
            sel.sort(key=lambda item: item[1]["y"])
            return len(sel), [n for n, _ in sel[: p["top"]]]

        return Op(run, lambda r: top_checksum(*r))

    def get_nodes(self) -> Op:
        g, sel = self.graph, self._ids_below(self.params["retrieve"])
        return Op(lambda: [{"id": n, **g.nodes[n]} for n in sel], record_checksum)

    def to_df(self) -> Op:
        g, sel = self.graph, self._ids_below(self.params["retrieve"])
        return Op(lambda: pd.DataFrame([{"id": n, **g.nodes[n]} for n in sel]), frame_checksum)

    def traverse_1hop(self) -> Op:
        g, start = self.graph, self._ids_below(self.params["traverse_starts"])
        return Op(lambda: [(n, m) for n in start for m in g.successors(n)],
                  lambda pairs: pair_checksum(m for _, m in pairs))

    def traverse_2hop(self) -> Op:
        g, start = self.graph, self._ids_below(self.params["traverse_starts"])

        def run():
            mids = {m for n in start for m in g.successors(n)}
            return [(m, t) for m in mids for t in g.successors(m)]

        return Op(run, lambda pairs: pair_checksum(t for _, t in pairs))

    def expand(self) -> Op:
        g, nx = self.graph, self.nx
        start = self._ids_below(self.params["expand_starts"])
        hops = self.params["expand_hops"]

        def run():
            undirected = g.to_undirected(as_view=True)
            reached = set()
            for layer in islice(nx.bfs_layers(undirected, start), hops + 1):
                reached.update(layer)
            return reached

        return Op(run, node_set_checksum)

    # The match workloads build the dicts match_pattern returns: per match a fresh dict per
    # node ("type", "title", "id", "properties") and, for paths, the step list.
    def _node_dict(self, n) -> dict:
        d = self.graph.nodes[n]
        return {"type": self.params["node_type"], "title": d["title"], "id": n,
                "properties": {k: v for k, v in d.items() if k != "title"}}

    # NetworkX has no property index: finding the start nodes of a pattern is a scan, and it
    # is part of the timed call as the pattern's condition is part of match_pattern's.
    def match_anchored(self) -> Op:
        g, nd, rank = self.graph, self._node_dict, self.params["match_rank"]

        def run():
            starts = [n for n, d in g.nodes(data=True) if d["rank"] == rank]
            return [{"a": nd(a), "b": nd(b)} for a in starts for b in g.successors(a)]

        return Op(run, match_checksum)

    def match_1hop(self) -> Op:
        g, nd, limit = self.graph, self._node_dict, self.params["match_limit"]
        return Op(lambda: [{"a": nd(u), "b": nd(v)} for u, v in islice(g.edges(), limit)],
                  lambda r: {"matches": len(r)})

    def match_varlen(self) -> Op:
        g, p = self.graph, self.params

        def run():
            starts = sorted((d["rank"], n) for n, d in g.nodes(data=True)
                            if d["rank"] < p["match_starts"])
            return [self._paths_from(s, p["match_hops"], p["match_start_limit"])
                    for _, s in starts]

        return Op(run, varlen_checksum)

    def _paths_from(self, s, hops: int, limit: int) -> list:
        """Breadth first, each end node once per depth, the first path found to it."""
        g, nd, ct = self.graph, self._node_dict, self.params["connection_type"]
        entries = [(s, -1)]  # (node, parent entry)
        level, out = [0], []
        for depth in range(1, hops + 1):
            seen, nxt = set(), []
            for e in level:
                for v in g.successors(entries[e][0]):
                    if v in seen:
                        continue
                    seen.add(v)
                    entries.append((v, e))
                    nxt.append(len(entries) - 1)
                    path, j = [], len(entries) - 1
                    while j > 0:
                        path.append({"node_idx": entries[j][0], "connection_type": ct})
                        j = entries[j][1]
                    path.reverse()
                    out.append({"a": nd(s), "path": {"source_idx": s, "target_idx": v,
                                                     "hops": depth, "path": path}, "b": nd(v)})
                    if len(out) >= limit:
                        return out
            level = nxt
        return out

    def save(self) -> Op:
        return save_op(self, "graph.pickle.gz", write_pickle_gz, _count)

    def load(self) -> Op:
        path = self.saved
        return Op(lambda: read_pickle_gz(path), _count)

    def export_graphml(self) -> Op:
        g, nx, path = self.graph, self.nx, self.workdir / "graph.graphml"
        return export_op(path, "graphml", lambda: nx.write_graphml(g, path))

    def export_gexf(self) -> Op:
        g, nx, path = self.graph, self.nx, self.workdir / "graph.gexf"
        return export_op(path, "gexf", lambda: nx.write_gexf(g, path))

    def get_properties(self) -> Op:
        g, sel = self.graph, self._ids_below(self.params["retrieve"])
        nodes = g.nodes
        return Op(lambda: [(d["x"], d["y"], d["rank"]) for d in (nodes[n] for n in sel)],
                  tuple_checksum)

    def get_titles(self) -> Op:
        g, sel = self.graph, self._ids_below(self.params["retrieve"])
        nodes = g.nodes
        return Op(lambda: [nodes[n]["title"] for n in sel], title_checksum)

    def get_connections(self) -> Op:
        """G.edges(nbunch, data=True) both ways, into get_connections' dict shape."""
        g, sel = self.graph, self._ids_below(self.params["traverse_starts"])
        nodes = g.nodes

        def entry(other, data):
            return {"node_id": other, "connection_properties": dict(data),
                    "node_properties": dict(nodes[other])}

        def run():
            out = {}
            for n in sel:
                incoming = {}
                for other, _, data in g.in_edges(n, data=True):
                    incoming.setdefault("LINK", {})[nodes[other]["title"]] = entry(other, data)
                outgoing = {}
                for _, other, data in g.edges(n, data=True):
                    outgoing.setdefault("LINK", {})[nodes[other]["title"]] = entry(other, data)
                if incoming or outgoing:
                    out[nodes[n]["title"]] = {"node_id": n, "type": "Node",
                                              "incoming": incoming, "outgoing": outgoing}
            return out

        return Op(run, connections_checksum)

    def _update(self):
        nx = self.nx

        def run():
            nx.set_node_attributes(self.graph, True, "flag")
            return self.graph

        def check(g):
            return {"updated": sum(1 for _, f in g.nodes(data="flag") if f)}

        return Op(run, check)

    def update_flag_shared(self) -> Op:
        """NetworkX graphs are not shared between objects: the same call as update_flag."""
        return self._update()

    def update_flag(self) -> Op:
        return self._update()


def _count(g) -> dict:
    return {"nodes": g.number_of_nodes(), "connections": g.number_of_edges()}


SYSTEM = NetworkX
