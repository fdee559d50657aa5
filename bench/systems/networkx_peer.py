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

    def to_subgraph(self) -> Op:
        g, threshold = self.graph, self.params["filter_threshold"]
        kept = [n for n, x in g.nodes(data="x") if x > threshold]
        return Op(lambda: g.subgraph(kept).copy(), _count)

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

    # ---- calculations: the loops a NetworkX user writes

    def calculate_nodes(self) -> Op:
        g = self.graph

        def run():
            return {d["title"]: d["x"] * 2 + d["y"] for _, d in g.nodes(data=True)}

        return Op(run, lambda d: {"entries": len(d)})

    def calculate_connections(self) -> Op:
        g, starts = self.graph, self._ids_below(self.params["traverse_starts"])
        nodes = g.nodes

        def run():
            out = {}
            for n in starts:
                weights = [w for _, _, w in g.out_edges(n, data="weight")]
                if weights:
                    out[nodes[n]["title"]] = sum(weights)
            return out

        return Op(run, lambda d: {"entries": len(d)})

    def count_by_parent(self) -> Op:
        g, starts = self.graph, self._ids_below(self.params["traverse_starts"])
        nodes = g.nodes

        def run():
            return {nodes[n]["title"]: g.out_degree(n) for n in starts if g.out_degree(n)}

        return Op(run, lambda d: {"entries": len(d)})


def _count(g) -> dict:
    return {"nodes": g.number_of_nodes(), "connections": g.number_of_edges()}


SYSTEM = NetworkX


# --- the social queries, hand-written over a typed DiGraph --------------------------------------

def _social_graph(system):
    """A DiGraph of the social tables (nodes keyed (type, id), edges with a "type"), once."""
    if getattr(system, "_social", None) is None:
        import social

        t = social.for_system(system)
        g = system.nx.DiGraph()
        for row in t["persons"].itertuples(index=False):
            g.add_node(("Person", row.id), name=row.name, gender=row.gender, age=int(row.age))
        for node_type, key in (("City", "cities"), ("State", "states"),
                               ("Country", "countries"), ("Interest", "interests")):
            for row in t[key].itertuples(index=False):
                g.add_node((node_type, row.id), name=row.name)
        for rel, key, (s_type, s_col), (t_type, t_col) in (
            ("FOLLOWS", "follows", ("Person", "src"), ("Person", "dst")),
            ("LIVES_IN", "lives_in", ("Person", "person"), ("City", "city")),
            ("CITY_IN", "city_in", ("City", "city"), ("State", "state")),
            ("STATE_IN", "state_in", ("State", "state"), ("Country", "country")),
            ("HAS_INTEREST", "has_interest", ("Person", "person"), ("Interest", "interest")),
        ):
            frame = t[key]
            g.add_edges_from((((s_type, s), (t_type, d)) for s, d in
                              zip(frame[s_col].tolist(), frame[t_col].tolist())), type=rel)
        system._social = g
    return system._social


def _out(g, node, rel):
    return [m for m, d in g.succ[node].items() if d["type"] == rel]


def _in(g, node, rel):
    return [m for m, d in g.pred[node].items() if d["type"] == rel]


def _persons(g):
    return [n for n in g.nodes if n[0] == "Person"]


def _followers(g):
    return {p: len(_in(g, p, "FOLLOWS")) for p in _persons(g)}


def _named(g, node_type, name):
    return next(n for n, d in g.nodes(data=True) if n[0] == node_type and d["name"] == name)


def _one(g, node, rel):
    out = _out(g, node, rel)
    return out[0] if out else None


def _social_q1(g):
    counts = [(-c, g.nodes[p]["name"]) for p, c in _followers(g).items() if c > 0]
    return [(name, -c) for c, name in sorted(counts)[:3]]


def _social_q2(g):
    counts = [(-c, g.nodes[p]["name"], p) for p, c in _followers(g).items() if c > 0]
    _, name, p = min(counts)
    return [(name, g.nodes[_one(g, p, "LIVES_IN")]["name"])]


def _social_q3(g):
    import social

    country = _named(g, "Country", social.COUNTRY)
    ages: dict = {}
    for p in _persons(g):
        city = _one(g, p, "LIVES_IN")
        state = _one(g, city, "CITY_IN")
        if _one(g, state, "STATE_IN") == country:
            ages.setdefault(g.nodes[city]["name"], []).append(g.nodes[p]["age"])
    means = sorted((sum(a) / len(a), c) for c, a in ages.items())
    return [(c, m) for m, c in means[:5]]


def _social_q4(g):
    counts: dict = {}
    for p in _persons(g):
        if 30 <= g.nodes[p]["age"] <= 40:
            country = _one(g, _one(g, _one(g, p, "LIVES_IN"), "CITY_IN"), "STATE_IN")
            name = g.nodes[country]["name"]
            counts[name] = counts.get(name, 0) + 1
    return sorted(counts.items())


def _social_q5(g):
    import social

    interest, city = _named(g, "Interest", social.INTEREST_MEN), _named(g, "City", social.CITY_MEN)
    return [(sum(1 for p in _in(g, interest, "HAS_INTEREST")
                 if g.nodes[p]["gender"] == "male" and _one(g, p, "LIVES_IN") == city),)]


def _social_q6(g):
    import social

    interest = _named(g, "Interest", social.INTEREST_WOMEN)
    counts: dict = {}
    for p in _in(g, interest, "HAS_INTEREST"):
        if g.nodes[p]["gender"] == "female":
            name = g.nodes[_one(g, p, "LIVES_IN")]["name"]
            counts[name] = counts.get(name, 0) + 1
    best = min((-c, name) for name, c in counts.items())
    return [(best[1], -best[0])]


def _social_q7(g):
    import social

    interest = _named(g, "Interest", social.INTEREST_STATE)
    counts: dict = {}
    for p in _in(g, interest, "HAS_INTEREST"):
        if 23 <= g.nodes[p]["age"] <= 30:
            name = g.nodes[_one(g, _one(g, p, "LIVES_IN"), "CITY_IN")]["name"]
            counts[name] = counts.get(name, 0) + 1
    best = min((-c, name) for name, c in counts.items())
    return [(best[1], -best[0])]


def _social_q8(g):
    # Counts the paths; listing them (as the Cypher query's matcher does) would cost more.
    return [(sum(len(_in(g, b, "FOLLOWS")) * len(_out(g, b, "FOLLOWS")) for b in _persons(g)),)]


def _social_q9(g):
    total = 0
    for b in _persons(g):
        if g.nodes[b]["age"] < 50:
            over = sum(1 for c in _out(g, b, "FOLLOWS") if g.nodes[c]["age"] > 25)
            total += len(_in(g, b, "FOLLOWS")) * over
    return [(total,)]


def _social_op(name: str, answer):
    def method(self) -> Op:
        import social

        g = _social_graph(self)
        return Op(lambda: answer(g), social.check)

    method.__name__ = name
    return method


for _name, _answer in (("social_q1", _social_q1), ("social_q2", _social_q2),
                       ("social_q3", _social_q3), ("social_q4", _social_q4),
                       ("social_q5", _social_q5), ("social_q6", _social_q6),
                       ("social_q7", _social_q7), ("social_q8", _social_q8),
                       ("social_q9", _social_q9)):
    setattr(NetworkX, _name, _social_op(_name, _answer))
