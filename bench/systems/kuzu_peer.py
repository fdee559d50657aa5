"""Kuzu, in process, on a temporary directory, with its buffer pool capped.

The one-thread run opens the database with max_num_threads=1, the default run with 0 (all
cores). Kuzu 0.11 cannot scan pandas' Arrow-backed `str` columns, so the frames go through
`pyarrow.Table.from_pandas` inside the timed call. Kuzu keeps its data in pages it maps itself,
so held memory is the RSS growth.
"""

from __future__ import annotations

import pyarrow as pa

from workloads import EXPLAIN_QUERY, NotApplicable, Op

from systems.base import (
    ALL, System, frame_checksum, match_checksum, node_set_checksum, pair_checksum,
    record_checksum, top_checksum,
)

BUFFER_POOL_BYTES = 3 << 30

NODE_TABLE = ("CREATE NODE TABLE {t}(id INT64, title STRING, x DOUBLE, y DOUBLE, rank INT64, "
              "category STRING, PRIMARY KEY(id))")
REL_TABLE = "CREATE REL TABLE {r}(FROM {t} TO {t}, weight DOUBLE)"


class Kuzu(System):
    name = "kuzu"
    threaded_workloads = ALL
    memory = "rss"

    def setup(self) -> None:
        import kuzu

        self.kuzu = kuzu
        p = self.params
        self.t, self.r = p["node_type"], p["connection_type"]
        self.ids = self.data.nodes["id"].to_numpy()
        self.db = kuzu.Database(str(self.workdir / "db"), buffer_pool_size=BUFFER_POOL_BYTES,
                                max_num_threads=self.threads or 0)
        self.conn = kuzu.Connection(self.db)
        self.conn.execute(NODE_TABLE.format(t=self.t))
        self.conn.execute(NODE_TABLE.format(t=self.t + "Object"))
        self.conn.execute(REL_TABLE.format(r=self.r, t=self.t))

    def close(self) -> None:
        self.conn.close()
        self.db.close()

    def _query(self, text: str, params: dict | None = None):
        return self.conn.execute(text, params or {})

    def _ids_below(self, limit: int) -> list:
        return self.ids[self.rows_below(limit)].tolist()

    def empty_call(self) -> Op:
        raise NotApplicable("no call without a query")

    def cypher_explain(self) -> Op:
        query = EXPLAIN_QUERY.format(t=self.t, r=self.r)
        calls = max(1, self.params["explain_calls"] // 20)
        conn = self.conn

        def run():
            result = None
            for _ in range(calls):
                result = conn.execute(query)
            return result

        return Op(run, lambda result: {"explained": int(result is not None)}, calls=calls)

    def _copy_nodes(self, table: str, frame) -> Op:
        conn = self.conn

        def run():
            # Kuzu finds the table through the name of this local variable.
            arrow = pa.Table.from_pandas(frame, preserve_index=False)  # noqa: F841
            conn.execute(f"COPY {table} FROM arrow")
            return table

        def check(name):
            count = self._query(f"MATCH (n:{name}) RETURN count(*)").get_next()[0]
            return {"nodes": count}

        return Op(run, check)

    def load_nodes(self) -> Op:
        return self._copy_nodes(self.t, self.data.nodes)

    def load_nodes_object(self) -> Op:
        frame = self.object_nodes()
        return self._copy_nodes(self.t + "Object", frame)

    def load_connections(self) -> Op:
        frame, conn = self.data.edges, self.conn

        def run():
            arrow = pa.Table.from_pandas(frame, preserve_index=False)  # noqa: F841
            conn.execute(f"COPY {self.r} FROM arrow")

        def check(_):
            count = self._query(f"MATCH ()-[e:{self.r}]->() RETURN count(*)").get_next()[0]
            return {"connections": count}

        return Op(run, check)

    def filter_sort(self) -> Op:
        p, t = self.params, self.t
        args = {"v": p["filter_threshold"]}

        def run():
            count = self._query(f"MATCH (n:{t}) WHERE n.x > $v RETURN count(*)", args).get_next()[0]
            top = self._query(f"MATCH (n:{t}) WHERE n.x > $v RETURN n.id ORDER BY n.y "
                              f"LIMIT {p['top']}", args).get_as_arrow()
            return count, top.column(0).to_pylist()

        return Op(run, lambda r: top_checksum(*r))

    def get_nodes(self) -> Op:
        text = f"MATCH (n:{self.t}) WHERE n.rank < $r RETURN n"
        args = {"r": self.params["retrieve"]}
        return Op(lambda: [row[0] for row in self._query(text, args).get_all()], record_checksum)

    def to_df(self) -> Op:
        text = (f"MATCH (n:{self.t}) WHERE n.rank < $r RETURN n.id AS id, n.title AS title, "
                "n.x AS x, n.y AS y, n.rank AS rank, n.category AS category")
        args = {"r": self.params["retrieve"]}
        return Op(lambda: self._query(text, args).get_as_df(), frame_checksum)

    def traverse_1hop(self) -> Op:
        text = f"MATCH (a:{self.t})-[:{self.r}]->(b:{self.t}) WHERE a.id IN $ids RETURN a.id, b.id"
        args = {"ids": self._ids_below(self.params["traverse_starts"])}
        return Op(lambda: self._query(text, args).get_as_arrow(),
                  lambda tbl: pair_checksum(tbl.column(1).to_pylist()))

    def traverse_2hop(self) -> Op:
        text = (f"MATCH (a:{self.t})-[:{self.r}]->(m:{self.t})-[:{self.r}]->(b:{self.t}) "
                "WHERE a.id IN $ids RETURN DISTINCT m.id, b.id")
        args = {"ids": self._ids_below(self.params["traverse_starts"])}
        return Op(lambda: self._query(text, args).get_as_arrow(),
                  lambda tbl: pair_checksum(tbl.column(1).to_pylist()))

    def expand(self) -> Op:
        hops = self.params["expand_hops"]
        starts = self._ids_below(self.params["expand_starts"])
        text = (f"MATCH (a:{self.t})-[:{self.r}* SHORTEST 1..{hops}]-(b:{self.t}) "
                "WHERE a.id IN $ids RETURN DISTINCT b.id")

        def run():
            tbl = self._query(text, {"ids": starts}).get_as_arrow()
            return set(starts).union(tbl.column(0).to_pylist())

        return Op(run, node_set_checksum)

    def match_anchored(self) -> Op:
        text = f"MATCH (a:{self.t})-[:{self.r}]->(b:{self.t}) WHERE a.rank = $r RETURN a, b"
        args = {"r": self.params["match_rank"]}
        return Op(lambda: [{"a": a, "b": b} for a, b in self._query(text, args).get_all()],
                  match_checksum)

    def match_1hop(self) -> Op:
        text = (f"MATCH (a:{self.t})-[:{self.r}]->(b:{self.t}) RETURN a, b "
                f"LIMIT {self.params['match_limit']}")
        return Op(lambda: self._query(text).get_all(), lambda r: {"matches": len(r)})

    def match_varlen(self) -> Op:
        raise NotApplicable("variable-length MATCH returns every walk, not one path per end "
                            "node and depth")

    def cypher_create(self) -> Op:
        from datagen import CREATE_IDS

        self._query("CREATE NODE TABLE Bulk(k INT64, x DOUBLE, PRIMARY KEY(k))")
        ids = list(range(CREATE_IDS))
        q = "UNWIND $ids AS i CREATE (:Bulk {k: i, x: i * 0.5})"

        def check(_):
            return {"created": self._query("MATCH (n:Bulk) RETURN count(*)").get_next()[0]}

        return Op(lambda: self._query(q, {"ids": ids}), check)

    def cypher_set(self) -> Op:
        self._query(f"ALTER TABLE {self.t} ADD flag BOOLEAN")
        q = f"MATCH (n:{self.t}) WHERE n.x > 0.5 SET n.flag = true"

        def check(_):
            got = self._query(f"MATCH (n:{self.t}) WHERE n.flag RETURN count(*)").get_next()[0]
            return {"set": got}

        return Op(lambda: self._query(q), check)

    def cypher_detach_delete(self) -> Op:
        from datagen import DELETE_RANK

        args, t, r = {"r": DELETE_RANK}, self.t, self.r
        doomed = f"MATCH (n:{t}) WHERE n.rank < $r RETURN count(*)"
        links = f"MATCH ()-[e:{r}]->() RETURN count(*)"
        nodes, before = self._query(doomed, args).get_next()[0], self._query(links).get_next()[0]
        q = f"MATCH (n:{t}) WHERE n.rank < $r DETACH DELETE n"

        def check(_):
            left = self._query(doomed, args).get_next()[0]
            return {"nodes": nodes - left, "connections": before - self._query(links).get_next()[0]}

        return Op(lambda: self._query(q, args), check)

    def save(self) -> Op:
        raise NotApplicable("on-disk database; nothing to save")

    def load(self) -> Op:
        raise NotApplicable("on-disk database; nothing to load")


SYSTEM = Kuzu


SOCIAL_NODES = ("CREATE NODE TABLE Person(id INT64, name STRING, gender STRING, age INT64, "
                "PRIMARY KEY(id))", "CREATE NODE TABLE {t}(id INT64, name STRING, PRIMARY KEY(id))")
SOCIAL_RELS = (("FOLLOWS", "Person", "Person", "follows"), ("LIVES_IN", "Person", "City", "lives_in"),
               ("CITY_IN", "City", "State", "city_in"), ("STATE_IN", "State", "Country", "state_in"),
               ("HAS_INTEREST", "Person", "Interest", "has_interest"))


def _social_ready(system) -> None:
    """Creates and fills the social tables once per process (not timed)."""
    if getattr(system, "_social_ready", False):
        return
    import social

    t = social.for_system(system)
    conn = system.conn
    conn.execute(SOCIAL_NODES[0])
    tables = [("Person", "persons")]
    for node_type, key in (("City", "cities"), ("State", "states"), ("Country", "countries"),
                           ("Interest", "interests")):
        conn.execute(SOCIAL_NODES[1].format(t=node_type))
        tables.append((node_type, key))
    for rel, src, dst, key in SOCIAL_RELS:
        conn.execute(f"CREATE REL TABLE {rel}(FROM {src} TO {dst})")
        tables.append((rel, key))
    for table, key in tables:
        # Kuzu finds the table through the name of this local variable.
        arrow = pa.Table.from_pandas(t[key], preserve_index=False)  # noqa: F841
        conn.execute(f"COPY {table} FROM arrow")
    system._social_ready = True


def _rows_of(conn, query: str):
    """A call that runs `query` and returns its rows as lists."""

    def run():
        result = conn.execute(query)
        out = []
        while result.has_next():
            out.append(result.get_next())
        return out

    return run


def _social_op(name: str):
    def method(self) -> Op:
        import social

        _social_ready(self)
        query = social.QUERIES[name]

        return Op(_rows_of(self.conn, query), social.check)

    method.__name__ = name
    return method


for _name in ("social_q1", "social_q2", "social_q3", "social_q4", "social_q5", "social_q6",
              "social_q7", "social_q8", "social_q9"):
    setattr(Kuzu, _name, _social_op(_name))


def _chain_op(name: str):
    def method(self) -> Op:
        import chains

        chains.for_system(self)
        query = chains.query(name, self.params)

        return Op(_rows_of(self.conn, query), chains.check)

    method.__name__ = name
    return method


for _name in __import__("chains").QUERIES:
    setattr(Kuzu, _name, _chain_op(_name))
