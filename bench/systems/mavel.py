"""Our module, mavel_graph, through its documented Python API."""

from __future__ import annotations

import datagen
from workloads import EXPLAIN_QUERY, Op

from systems.base import (
    System, connections_checksum, frame_checksum, match_checksum, node_set_checksum,
    pair_checksum, record_checksum, title_checksum, top_checksum, tuple_checksum, varlen_checksum,
)
from systems.common import (
    ALGO_SOURCES, algo_pairs, components_check, empty_call_op, export_op, lengths_check,
    save_op,
)


class Mavel(System):
    name = "mavel"

    def setup(self) -> None:
        import mavel_graph

        self.mg = mavel_graph
        self.graph = None
        p = self.params
        self.node_type, self.conn_type = p["node_type"], p["connection_type"]
        self.ids = self.data.nodes["id"].to_numpy()
        self._areas = None

    def _select_rank_below(self, limit: int):
        return self.graph.filter({"rank": {"<": int(limit)}})

    def empty_call(self) -> Op:
        return empty_call_op(self.mg.KnowledgeGraph().node_count, self.params["empty_calls"])

    def cypher_explain(self) -> Op:
        g = self.mg.KnowledgeGraph()
        query = EXPLAIN_QUERY.format(t=self.node_type, r=self.conn_type)
        calls = self.params["explain_calls"]

        def run():
            text = ""
            for _ in range(calls):
                text = g.cypher(query)
            return text

        return Op(run, lambda text: {"explained": int(text.startswith("Query Plan:"))},
                  calls=calls)

    def _load_nodes(self, frame) -> Op:
        mg, node_type = self.mg, self.node_type

        def run():
            g = mg.KnowledgeGraph()
            return g, g.add_nodes(frame, node_type, "id", "title")

        return Op(run, lambda r: {"nodes": r[1]["nodes_created"]})

    def keep_graph(self, built) -> None:
        # The build returns the graph and add_nodes' report.
        self.graph = built[0]

    def load_nodes(self) -> Op:
        return self.keeping_graph(self._load_nodes(self.data.nodes))

    def load_nodes_object(self) -> Op:
        """A second graph beside the main one, held only until it has been measured."""
        return self._load_nodes(self.object_nodes())

    def load_connections(self) -> Op:
        frame, g = self.data.edges, self.graph
        args = (self.conn_type, self.node_type, "source", self.node_type, "target")

        def run():
            return g.add_connections(frame, *args, columns=["weight"])

        return Op(run, lambda r: {"connections": r["connections_created"]})

    def filter_sort(self) -> Op:
        g, p = self.graph, self.params
        cond = {"x": {">": p["filter_threshold"]}}
        top_n = p["top"]

        def run():
            passing = g.type_filter(self.node_type).filter(cond)
            count = passing.node_count()
            top = passing.sort("y").max_nodes(top_n)
            return count, top, top.indices()

        return Op(run, lambda r: top_checksum(r[0], r[1].id_values()))

    def get_nodes(self) -> Op:
        sel = self._select_rank_below(self.params["retrieve"])
        return Op(sel.get_nodes, record_checksum)

    def to_df(self) -> Op:
        sel = self._select_rank_below(self.params["retrieve"])
        return Op(sel.to_df, frame_checksum)

    def _starts(self):
        return self._select_rank_below(self.params["traverse_starts"])

    def traverse_1hop(self) -> Op:
        start, ct = self._starts(), self.conn_type

        def run():
            reached = start.traverse(ct, direction="outgoing")
            return reached, reached.node_count()

        return Op(run, lambda r: pair_checksum(r[0].id_values()))

    def traverse_2hop(self) -> Op:
        start, ct = self._starts(), self.conn_type

        def run():
            reached = start.traverse(ct, direction="outgoing").traverse(ct, direction="outgoing")
            return reached, reached.node_count()

        return Op(run, lambda r: pair_checksum(r[0].id_values()))

    def expand(self) -> Op:
        start = self._select_rank_below(self.params["expand_starts"])
        hops = self.params["expand_hops"]

        def run():
            grown = start.expand(hops=hops)
            return grown, grown.node_count()

        return Op(run, lambda r: node_set_checksum(r[0].id_values()))

    def to_subgraph(self) -> Op:
        sel = self.graph.type_filter(self.node_type).filter(
            {"x": {">": self.params["filter_threshold"]}})
        return Op(sel.to_subgraph, self._count)

    def save(self) -> Op:
        return save_op(self, "graph.mvg", lambda g, path: g.save(str(path)), self._count)

    def load(self) -> Op:
        path = str(self.saved)
        return Op(lambda: self.mg.load(path), self._count)

    def near_point_km(self) -> Op:
        nodes, p = self.graph.type_filter(self.node_type), self.params
        lat, lon = p["geo_center"]

        def run():
            return nodes.near_point_km(lat, lon, p["geo_km"], lat_field="x", lon_field="y")

        return Op(run, lambda r: node_set_checksum(r.id_values()))

    def _polygon_nodes(self):
        """A second graph holding the WKT polygons, built once per process (not timed)."""
        if self._areas is None:
            import pandas as pd

            ids, texts, *_ = datagen.polygon_areas(self.data.nodes, self.params)
            g = self.mg.KnowledgeGraph()
            frame = pd.DataFrame({"id": ids, "title": [f"Area {i}" for i in ids],
                                  "geometry": texts})
            g.add_nodes(frame, "Area", "id", "title")
            self._areas = g.type_filter("Area")
        return self._areas

    def contains_point(self) -> Op:
        areas = self._polygon_nodes()
        x, y = self.params["polygon_point"]
        return Op(lambda: areas.contains_point(y, x),
                  lambda r: node_set_checksum(r.id_values()))

    def intersects_geometry(self) -> Op:
        areas = self._polygon_nodes()
        x0, y0, x1, y1 = self.params["polygon_box"]
        box = f"POLYGON(({x0} {y0}, {x1} {y0}, {x1} {y1}, {x0} {y1}, {x0} {y0}))"
        return Op(lambda: areas.intersects_geometry(box),
                  lambda r: node_set_checksum(r.id_values()))

    def _export(self, filename: str, kind: str) -> Op:
        g, path = self.graph, self.workdir / filename
        return export_op(path, kind, lambda: g.export(str(path)))

    def export_graphml(self) -> Op:
        return self._export("graph.graphml", "graphml")

    def export_gexf(self) -> Op:
        return self._export("graph.gexf", "gexf")

    def export_csv(self) -> Op:
        return self._export("graph.csv", "csv")

    def export_d3(self) -> Op:
        return self._export("graph.json", "d3")

    def match_anchored(self) -> Op:
        g, t, c = self.graph, self.node_type, self.conn_type
        g.create_index(t, "rank")
        text = f"(a:{t} {{rank: {self.params['match_rank']}}})-[:{c}]->(b:{t})"
        return Op(lambda: g.match_pattern(text), match_checksum)

    def match_1hop(self) -> Op:
        g, t, c, limit = self.graph, self.node_type, self.conn_type, self.params["match_limit"]
        text = f"(a:{t})-[:{c}]->(b:{t})"
        return Op(lambda: g.match_pattern(text, max_matches=limit),
                  lambda r: {"matches": len(r)})

    def match_varlen(self) -> Op:
        g, t, c, p = self.graph, self.node_type, self.conn_type, self.params
        g.create_index(t, "rank")
        texts = [f"(a:{t} {{rank: {r}}})-[path:{c}*1..{p['match_hops']}]->(b:{t})"
                 for r in range(p["match_starts"])]
        limit = p["match_start_limit"]
        return Op(lambda: [g.match_pattern(x, max_matches=limit) for x in texts],
                  varlen_checksum)

    def _count(self, g) -> dict:
        info = g.graph_info()
        return {"nodes": info["node_count"], "connections": info["edge_count"]}

    # --- Graph algorithms ---------------------------------------------------------------------

    def pagerank(self) -> Op:
        g = self.graph
        return Op(lambda: g.pagerank(damping_factor=0.85, top_k=10),
                  lambda r: {"top": [d["id"] for d in r][:3]})

    def components_weak(self) -> Op:
        g = self.graph
        return Op(lambda: g.connected_components(titles_only=True),
                  lambda r: components_check(len(c) for c in r))

    def components_strong(self) -> Op:
        g = self.graph
        return Op(lambda: g.connected_components(weak=False, titles_only=True),
                  lambda r: components_check(len(c) for c in r))

    def path_lengths(self) -> Op:
        g, t, pairs = self.graph, self.node_type, algo_pairs(self.ids)
        return Op(lambda: [g.shortest_path_length(t, a, t, b) for a, b in pairs], lengths_check)

    def betweenness_sample(self) -> Op:
        g = self.graph
        return Op(lambda: g.betweenness_centrality(sample_size=ALGO_SOURCES, top_k=10),
                  lambda r: {"top": [d["id"] for d in r][:3]})

    def label_propagation(self) -> Op:
        g = self.graph
        return Op(g.label_propagation, lambda r: {"communities": r["num_communities"]})

    def louvain(self) -> Op:
        g = self.graph
        return Op(g.louvain_communities, lambda r: {"communities": r["num_communities"]})

    def get_properties(self) -> Op:
        sel = self._select_rank_below(self.params["retrieve"])
        return Op(lambda: sel.get_properties(["x", "y", "rank"]),
                  lambda r: tuple_checksum(r["Root"]))

    def get_titles(self) -> Op:
        sel = self._select_rank_below(self.params["retrieve"])
        return Op(sel.get_titles, lambda r: title_checksum(r["Root"]))

    def get_connections(self) -> Op:
        sel = self._starts()
        return Op(sel.get_connections, connections_checksum)

    def update_flag_shared(self) -> Op:
        # The selection shares the store with self.graph, so update copies it first.
        sel = self.graph.type_filter(self.node_type)
        return Op(lambda: sel.update({"flag": True}), lambda r: {"updated": r["nodes_updated"]})

    def update_flag(self) -> Op:
        sel = self.graph.type_filter(self.node_type)
        # Only the selection holds the store now; the later workloads get the updated graph.
        self.graph = None

        def run():
            try:
                result = sel.update({"flag": True})
            except BaseException:
                self.graph = sel  # the same store, for the workloads after this one
                raise
            self.graph = result["graph"]
            return result

        return Op(run, lambda r: {"updated": r["nodes_updated"]})

    # ---- Cypher mutations (run on the object's own store; last in the run)

    def cypher_create(self) -> Op:
        from datagen import CREATE_IDS

        g, ids = self.graph, list(range(CREATE_IDS))
        q = "UNWIND $ids AS i CREATE (:Bulk {k: i, x: i * 0.5})"
        return Op(lambda: g.cypher(q, params={"ids": ids}),
                  lambda r: {"created": r["stats"]["nodes_created"]})

    def cypher_set(self) -> Op:
        g = self.graph
        q = f"MATCH (n:{self.node_type}) WHERE n.x > 0.5 SET n.flag = true"
        return Op(lambda: g.cypher(q), lambda r: {"set": r["stats"]["properties_set"]})

    def cypher_detach_delete(self) -> Op:
        from datagen import DELETE_RANK

        g, args = self.graph, {"r": DELETE_RANK}
        q = f"MATCH (n:{self.node_type}) WHERE n.rank < $r DETACH DELETE n"
        return Op(lambda: g.cypher(q, params=args),
                  lambda r: {"nodes": r["stats"]["nodes_deleted"],
                             "connections": r["stats"]["relationships_deleted"]})

    # ---- calculations

    def calculate_nodes(self) -> Op:
        sel = self.graph.type_filter(self.node_type)
        return Op(lambda: sel.calculate("x * 2 + y"), _sum_check)

    def calculate_store(self) -> Op:
        sel = self.graph.type_filter(self.node_type)
        self.graph = None  # only the selection holds the store: it is written in place

        def run():
            try:
                out = sel.calculate("x * 2 + y", store_as="z")
            except BaseException:
                self.graph = sel  # the same store, for the workloads after this one
                raise
            self.graph = out
            return out

        return Op(run, lambda g: {"updated": g.get_last_report()["nodes_updated"]})

    def calculate_connections(self) -> Op:
        reached = self._starts().traverse(self.conn_type, direction="outgoing")
        return Op(lambda: reached.calculate("sum(weight)", aggregate_connections=True),
                  _sum_check)

    def count_by_parent(self) -> Op:
        reached = self._starts().traverse(self.conn_type, direction="outgoing")
        return Op(lambda: reached.count(None, True, None, None), _sum_check)

    def statistics_x(self) -> Op:
        sel = self.graph.type_filter(self.node_type)

        def check(stats):
            return {"count": stats["valid_count"][0], "sum": round(stats["sum"][0], 3)}

        return Op(lambda: sel.statistics("x", None), check)


def _sum_check(d: dict) -> dict:
    return {"entries": len(d), "sum": datagen.float_sum(d.values())}


SYSTEM = Mavel


def _social_graph(system):
    """The social graph of bench/social.py, built once per process (not timed)."""
    if getattr(system, "_social", None) is None:
        import social

        system._social = social.build_graph(system.mg, social.for_system(system))
    return system._social


def _social_op(name: str):
    def method(self) -> Op:
        import social

        g, query = _social_graph(self), social.QUERIES[name]
        return Op(lambda: g.cypher(query), lambda r: social.check(list(x.values()) for x in r))

    method.__name__ = name
    return method


for _name in ("social_q1", "social_q2", "social_q3", "social_q4", "social_q5", "social_q6",
              "social_q7", "social_q8", "social_q9"):
    setattr(Mavel, _name, _social_op(_name))


def _chain_op(name: str):
    def method(self) -> Op:
        import chains

        chains.for_system(self)
        g, query = self.graph, chains.query(name, self.params)
        return Op(lambda: g.cypher(query), lambda r: chains.check(list(x.values()) for x in r))

    method.__name__ = name
    return method


for _name in __import__("chains").QUERIES:
    setattr(Mavel, _name, _chain_op(_name))
