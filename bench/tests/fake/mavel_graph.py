"""A pure-Python stand-in for mavel_graph, used only to test the benchmark harness.

It implements just the calls the benchmark makes, with the documented results. The variable
FAKE_MAVEL selects a variant: "full" (everything), "partial" (loading and counting only),
"renamed" (id_values and graph_info under other names), "wrong" (filter answers one node
short), "slow" (sort sleeps), "broken" (import fails).
"""

from __future__ import annotations

import gzip
import math
import os
import pickle
import re
import time

MODE = os.environ.get("FAKE_MAVEL", "full")
if MODE == "broken":
    raise ImportError("fake build is broken")

__version__ = "0.0.0-fake"

_OPS = {">": lambda a, b: a > b, "<": lambda a, b: a < b}


class _Store:
    def __init__(self):
        self.nodes = []  # dicts with id, title, type and the properties
        self.out = []
        self.inc = []
        self.edges = 0
        self.weights = {}  # (source, target) -> weight
        self.frames = {}  # node or connection type -> the frame it was loaded from


class KnowledgeGraph:
    def __init__(self):
        self._s = _Store()
        self._levels = [{}]

    def _copy(self, last):
        g = KnowledgeGraph.__new__(KnowledgeGraph)
        g._s, g._levels = self._s, [*self._levels[:-1], last]
        return g

    def _last_nodes(self):
        last = self._levels[-1]
        if not last:
            return list(range(len(self._s.nodes)))
        return [i for group in last.values() for i in group]

    def node_count(self):
        return sum(len(v) for v in self._levels[-1].values())

    def indices(self):
        return [i for v in self._levels[-1].values() for i in v]

    def id_values(self):
        return [self._s.nodes[i]["id"] for i in self.indices()]

    def add_nodes(self, data, node_type, unique_id_field, node_title_field=None):
        self._s.frames[node_type] = data
        cols = list(data.columns)
        title = node_title_field or unique_id_field
        lists = {c: data[c].tolist() for c in cols}
        for r in range(len(data)):
            node = {"id": lists[unique_id_field][r], "title": lists[title][r], "type": node_type}
            node.update({c: lists[c][r] for c in cols if c not in (unique_id_field, title)})
            self._s.nodes.append(node)
            self._s.out.append([])
            self._s.inc.append([])
        self._levels = [{}]
        return {"operation": "add_nodes", "nodes_created": len(data), "nodes_updated": 0,
                "nodes_skipped": 0, "has_errors": False}

    def add_connections(self, data, connection_type, source_type, source_id_field, target_type,
                        target_id_field, columns=None):
        self._s.frames[connection_type] = data
        where = {n["id"]: i for i, n in enumerate(self._s.nodes)}
        weights = data["weight"].tolist() if "weight" in data.columns else [None] * len(data)
        for s, t, w in zip(data[source_id_field].tolist(), data[target_id_field].tolist(),
                           weights):
            a, b = where[s], where[t]
            self._s.weights[(a, b)] = w
            self._s.out[a].append(b)
            self._s.inc[b].append(a)
            self._s.edges += 1
        self._levels = [{}]
        return {"operation": "add_connections", "connections_created": len(data),
                "connections_skipped": 0, "has_errors": False}

    def type_filter(self, node_type):
        keep = [i for i, n in enumerate(self._s.nodes) if n["type"] == node_type]
        return self._copy({None: keep} if keep else {})

    def filter(self, conditions):
        (field, cond), = conditions.items()
        (op, value), = cond.items()
        keep = [i for i in self._last_nodes() if _OPS[op](self._s.nodes[i][field], value)]
        if MODE == "wrong":
            keep = keep[1:]
        return self._copy({None: keep} if keep else {})

    def sort(self, field):
        if MODE == "slow":
            time.sleep(30)
        nodes = sorted(self._last_nodes(), key=lambda i: self._s.nodes[i][field])
        return self._copy({None: nodes} if nodes else {})

    def max_nodes(self, n):
        return self._copy({p: v[:n] for p, v in self._levels[-1].items() if v[:n]})

    def get_nodes(self):
        return [dict(self._s.nodes[i]) for i in self._last_nodes()]

    def to_df(self):
        import pandas as pd

        return pd.DataFrame(self.get_nodes())

    def traverse(self, connection_type, direction=None):
        level = {}
        for i in self._last_nodes():
            reached = set(self._s.out[i])
            if reached:
                level[i] = list(reached)
        g = self._copy(self._levels[-1])
        g._levels.append(level)
        return g

    def expand(self, hops=1):
        seen = set(self.indices())
        frontier = set(seen)
        for _ in range(hops):
            nxt = {j for i in frontier for j in self._s.out[i] + self._s.inc[i]} - seen
            seen |= nxt
            frontier = nxt
        return self._copy({None: list(seen)})

    def near_point_km(self, center_lat, center_lon, max_distance_km, lat_field=None,
                      lon_field=None):
        d = math.pi / 180.0
        keep = []
        for i in self._last_nodes():
            lat, lon = self._s.nodes[i][lat_field], self._s.nodes[i][lon_field]
            h = (math.sin((lat - center_lat) * d / 2) ** 2
                 + math.cos(lat * d) * math.cos(center_lat * d)
                 * math.sin((lon - center_lon) * d / 2) ** 2)
            if 2 * math.asin(math.sqrt(min(h, 1.0))) * 6371.0 <= max_distance_km:
                keep.append(i)
        return self._copy({None: keep})

    # The benchmark's polygons are diamonds: centre and radius from the bounding box.
    def _diamonds(self):
        for i in self._last_nodes():
            nums = [float(v) for v in re.findall(r"[-+0-9.e]+", self._s.nodes[i]["geometry"])]
            xs, ys = nums[0::2], nums[1::2]
            yield i, (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2, (max(xs) - min(xs)) / 2

    def contains_point(self, lat, lon, geometry_field=None):
        keep = [i for i, cx, cy, r in self._diamonds() if abs(lon - cx) + abs(lat - cy) < r]
        return self._copy({None: keep})

    def intersects_geometry(self, query_wkt, geometry_field=None):
        nums = [float(v) for v in re.findall(r"[-+0-9.e]+", query_wkt)]
        x0, x1 = min(nums[0::2]), max(nums[0::2])
        y0, y1 = min(nums[1::2]), max(nums[1::2])
        keep = [i for i, cx, cy, r in self._diamonds()
                if max(x0 - cx, cx - x1, 0) + max(y0 - cy, cy - y1, 0) <= r]
        return self._copy({None: keep})

    def create_index(self, node_type, prop):
        return 0

    def match_pattern(self, pattern, max_matches=None):
        """Only the shapes the benchmark writes: (a {rank: r})-[...]->(b), optionally *1..h."""
        m = re.fullmatch(r"\(a:\w+(?: \{rank: (\d+)\})?\)-\[(\w*):\w+(?:\*1\.\.(\d+))?\]->"
                         r"\(b:\w+\)", pattern)
        rank, var, hops = m.group(1), m.group(2), m.group(3)
        starts = [i for i, n in enumerate(self._s.nodes) if rank is None or n["rank"] == int(rank)]
        limit = float("inf") if max_matches is None else max_matches
        out = []
        for a in starts:
            frontier = [a]
            for depth in range(1, int(hops or 1) + 1):
                frontier = list(dict.fromkeys(j for i in frontier for j in self._s.out[i]))
                for b in frontier:
                    if len(out) >= limit:
                        return out
                    match = {"a": dict(self._s.nodes[a]), "b": dict(self._s.nodes[b])}
                    if hops:
                        match[var] = {"source_idx": a, "target_idx": b, "hops": depth}
                    out.append(match)
        return out

    def to_subgraph(self):
        kept = list(dict.fromkeys(self.indices()))
        where = {old: new for new, old in enumerate(kept)}
        g = KnowledgeGraph()
        for old in kept:
            g._s.nodes.append(dict(self._s.nodes[old]))
            g._s.out.append([where[t] for t in self._s.out[old] if t in where])
            g._s.inc.append([where[t] for t in self._s.inc[old] if t in where])
        g._s.edges = sum(len(targets) for targets in g._s.out)
        return g

    def save(self, path):
        with gzip.open(path, "wb", compresslevel=1) as fh:
            pickle.dump(self._s, fh)

    def export(self, path, format=None, selection_only=None):
        """Writes just enough of each format for the benchmark's counts."""
        nodes, s = range(len(self._s.nodes)), self._s
        links = [(a, b) for a in nodes for b in s.out[a]]
        if path.endswith(".json"):
            import json

            doc = {"nodes": [{"id": s.nodes[i]["id"]} for i in nodes],
                   "links": [{"source": a, "target": b} for a, b in links]}
            with open(path, "w") as fh:
                json.dump(doc, fh)
        elif path.endswith(".csv"):
            with open(path[:-4] + "_nodes.csv", "w") as fh:
                fh.write("id,type,title\n" + "".join(f"{i},T,t\n" for i in nodes))
            with open(path[:-4] + "_edges.csv", "w") as fh:
                fh.write("source,target,type\n" + "".join(f"{a},{b},L\n" for a, b in links))
        else:
            with open(path, "w") as fh:
                fh.write("".join(f'<node id="{i}"/>' for i in nodes))
                fh.write("".join(f'<edge source="{a}" target="{b}"/>' for a, b in links))

    def get_properties(self, properties):
        return {"Root": [tuple(self._s.nodes[i].get(p) for p in properties)
                         for i in self._last_nodes()]}

    def get_titles(self):
        return {"Root": [self._s.nodes[i]["title"] for i in self._last_nodes()]}

    def get_connections(self):
        s, out = self._s, {}

        def entry(other, a, b):
            return {"node_id": s.nodes[other]["id"],
                    "connection_properties": {"weight": s.weights[(a, b)]}}

        for i in self._last_nodes():
            inc = {s.nodes[a]["title"]: entry(a, a, i) for a in s.inc[i]}
            outg = {s.nodes[b]["title"]: entry(b, i, b) for b in s.out[i]}
            if inc or outg:
                out[s.nodes[i]["title"]] = {"node_id": s.nodes[i]["id"], "type": "Node",
                                            "incoming": {"LINK": inc} if inc else {},
                                            "outgoing": {"LINK": outg} if outg else {}}
        return out

    def update(self, properties, keep_selection=None):
        nodes = self._last_nodes()
        for i in nodes:
            self._s.nodes[i].update(properties)
        return {"graph": self._copy({}), "nodes_updated": len(nodes) * len(properties),
                "report_index": 1}

    def graph_info(self):
        return {"node_count": len(self._s.nodes), "edge_count": self._s.edges}

    def cypher(self, query, *, to_df=False, params=None):
        """A plan text for EXPLAIN; otherwise answers only the benchmark's social queries,
        from the frames they were loaded from."""
        import social

        if query.startswith("EXPLAIN "):
            return "Query Plan:\n  1. NodeScan (MATCH)"
        if " CREATE " in query or " SET " in query or "DELETE" in query:
            return self._mutation(query, params or {})
        name = next((k for k, v in social.QUERIES.items() if v == query), None)
        if name is None:
            return self._chain_query(query)
        f = self._s.frames
        tables = {"persons": f["Person"], "cities": f["City"], "states": f["State"],
                  "countries": f["Country"], "interests": f["Interest"],
                  "follows": f["FOLLOWS"], "lives_in": f["LIVES_IN"], "city_in": f["CITY_IN"],
                  "state_in": f["STATE_IN"], "has_interest": f["HAS_INTEREST"]}
        rows = social.expected_answers(tables)[name]["rows"]
        return [{f"c{i}": v for i, v in enumerate(row)} for row in rows]

    def _chain_query(self, query):
        """The answers of bench/chains.py's queries, from the frames they were loaded from."""
        import chains

        f = self._s.frames
        for node_type, nodes in f.items():
            for conn_type, edges in f.items():
                params = {"node_type": node_type, "connection_type": conn_type}
                name = next((k for k in chains.QUERIES if chains.query(k, params) == query), None)
                if name is not None:
                    rows = chains.expected_answers(nodes, edges)[name]["rows"]
                    return [{f"c{i}": v for i, v in enumerate(row)} for row in rows]
        raise NotImplementedError("Cypher execution is not available yet")

    def _mutation(self, query, params):
        """The counters of the benchmark's three mutation queries (the store is not changed)."""
        stats = dict.fromkeys(["nodes_created", "relationships_created", "properties_set",
                               "nodes_deleted", "relationships_deleted", "properties_removed"], 0)
        nodes = self._s.nodes
        if " CREATE " in query:
            stats["nodes_created"] = len(params["ids"])
        elif " SET " in query:
            stats["properties_set"] = sum(1 for n in nodes if n["x"] > 0.5)
        else:
            gone = {i for i, n in enumerate(nodes) if n["rank"] < params["r"]}
            stats["nodes_deleted"] = len(gone)
            stats["relationships_deleted"] = sum(
                1 for i, outs in enumerate(self._s.out) for j in outs if i in gone or j in gone)
        return {"stats": stats}

    # Graph algorithms: the result shapes only, with placeholder values.
    def _node(self, i, **extra):
        n = self._s.nodes[i]
        return {"type": n["type"], "title": n["title"], "id": n["id"], **extra}

    def _scores(self, top_k):
        n = len(self._s.nodes)
        return [self._node(i, score=1.0 / n) for i in range(n)][:top_k]

    def pagerank(self, damping_factor=None, max_iterations=None, tolerance=None, top_k=None,
                 as_dict=None):
        return self._scores(top_k)

    def betweenness_centrality(self, normalized=None, sample_size=None, top_k=None,
                               as_dict=None):
        return self._scores(top_k)

    def connected_components(self, weak=None, titles_only=None):
        return [[self._s.nodes[i]["title"] if titles_only else self._node(i)]
                for i in range(len(self._s.nodes))]

    def shortest_path_length(self, source_type, source_id, target_type, target_id):
        return 0 if source_id == target_id else None

    def _communities(self):
        n = len(self._s.nodes)
        return {"communities": {i: [self._node(i)] for i in range(n)}, "modularity": 0.0,
                "num_communities": n}

    def label_propagation(self, max_iterations=None):
        return self._communities()

    def louvain_communities(self, weight_property=None, resolution=None):
        return self._communities()

    # Calculations: only the shapes and the values the benchmark checks.
    def _groups(self):
        return self._levels[-1] or {None: self._last_nodes()}

    def calculate(self, expression, level_index=None, store_as=None, keep_selection=None,
                  aggregate_connections=None):
        s = self._s
        if aggregate_connections:  # sum(weight) per parent
            out = {s.nodes[p]["title"]: sum(s.weights[(p, c)] for c in kids)
                   for p, kids in self._groups().items() if p is not None and kids}
        else:  # x * 2 + y per node
            out = {s.nodes[i]["title"]: s.nodes[i]["x"] * 2 + s.nodes[i]["y"]
                   for i in self._last_nodes()}
        if store_as is None:
            return out
        for i in self._last_nodes():
            s.nodes[i][store_as] = s.nodes[i]["x"] * 2 + s.nodes[i]["y"]
        g = self._copy({})
        g._report = {"nodes_updated": len(self._last_nodes())}
        return g

    def get_last_report(self):
        return getattr(self, "_report", {})

    def count(self, level_index, group_by_parent, store_as, keep_selection):
        return {self._s.nodes[p]["title"]: len(kids) for p, kids in self._groups().items()
                if p is not None}

    def statistics(self, prop, level_index):
        xs = [self._s.nodes[i][prop] for i in self._last_nodes()]
        return {"valid_count": [len(xs)], "sum": [math.fsum(xs)]}


def load(path):
    g = KnowledgeGraph()
    with gzip.open(path, "rb") as fh:
        g._s = pickle.load(fh)
    return g


if MODE == "partial":
    for _name in ("add_connections", "filter", "sort", "max_nodes", "get_nodes", "to_df",
                  "traverse", "expand", "save", "graph_info", "id_values", "export",
                  "create_index", "match_pattern", "cypher", "get_properties", "get_titles",
                  "get_connections", "update"):
        delattr(KnowledgeGraph, _name)
    del load
elif MODE == "renamed":
    for _old, _new in (("id_values", "node_ids"), ("graph_info", "info")):
        setattr(KnowledgeGraph, _new, getattr(KnowledgeGraph, _old))
        delattr(KnowledgeGraph, _old)
