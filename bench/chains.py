"""Aggregates over chains of one to three hops on the standard data set, as a new user would
write them: counts, sums, averages, minima and maxima grouped by the first, middle or last
node of the chain or by a property, or not grouped, with WHERE conditions on a node and ORDER
BY ... LIMIT. The expected answers are worked out here with numpy, per node, never by listing
the matches (there are hundreds of millions).

Every ORDER BY before a LIMIT ends on a key that tells the rows apart, so every system's
answer can be compared as it is; floats are compared to nine significant digits, since each
system adds them in its own order.
"""

from __future__ import annotations

import numpy as np

# {t}: the node type, {r}: the connection type.
_TWO = "MATCH (a:{t})-[:{r}]->(b:{t})-[:{r}]->(c:{t}) "
_THREE = "MATCH (a:{t})-[:{r}]->(b:{t})-[:{r}]->(c:{t})-[:{r}]->(d:{t}) "
QUERIES = {
    "chain_count": _TWO + "RETURN count(*) AS n",
    "chain_by_first_category": _TWO + "RETURN a.category AS k, count(*) AS n ORDER BY k",
    "chain_far_avg": _TWO + "RETURN avg(c.x) AS v",
    "hop_category_avg": "MATCH (a:{t})-[:{r}]->(b:{t}) "
                        "RETURN a.category AS k, avg(b.x) AS v ORDER BY k",
    "chain_middle_top": _TWO + "RETURN b.rank AS k, count(*) AS n ORDER BY n DESC, k LIMIT 5",
    "chain_last_where": _TWO + "WHERE c.x < 0.5 RETURN c.category AS k, sum(a.x) AS s, "
                        "min(a.rank) AS lo, max(a.rank) AS hi ORDER BY k",
    "chain3_last_category": _THREE + "WHERE a.x < 0.01 "
                            "RETURN d.category AS k, count(*) AS n ORDER BY k",
    "chain3_middle_limit": _THREE + "WHERE d.rank < 1000 "
                           "RETURN c.rank AS k, count(*) AS n, max(a.x) AS m "
                           "ORDER BY n DESC, k LIMIT 10",
}

TITLES = {
    "chain_count": "Chain aggregate: two-hop paths, count",
    "chain_by_first_category": "Chain aggregate: two-hop paths per category of the first node",
    "chain_far_avg": "Chain aggregate: mean x of the last node of two-hop paths",
    "hop_category_avg": "Chain aggregate: mean x of the far node per category, one hop",
    "chain_middle_top": "Chain aggregate: the five middle nodes on most two-hop paths",
    "chain_last_where": "Chain aggregate: sum, min, max of the first node per category of the "
                        "last (x < 0.5)",
    "chain3_last_category": "Chain aggregate: three-hop paths from x < 0.01 per last category",
    "chain3_middle_limit": "Chain aggregate: three-hop paths to rank < 1000, top ten third nodes",
}


def query(name: str, params: dict) -> str:
    return QUERIES[name].format(t=params["node_type"], r=params["connection_type"])


def _round(v):
    if isinstance(v, (float, np.floating)):
        return float(f"{float(v):.9g}")
    if isinstance(v, np.integer):
        return int(v)
    return v


def check(records) -> dict:
    """The check of a query result given as an iterable of row tuples or lists."""
    return {"rows": [[_round(v) for v in rec] for rec in records]}


def _pull(src, dst, values, n, how="sum"):
    """Per node v: the sum (or min, max) of values[u] over connections u -> v."""
    if how == "sum":
        return np.bincount(dst, weights=values[src], minlength=n)
    out = np.full(n, np.inf if how == "min" else -np.inf)
    (np.minimum if how == "min" else np.maximum).at(out, dst, values[src])
    return out


def _push(src, dst, values, n):
    """Per node u: the sum of values[v] over connections u -> v."""
    return np.bincount(src, weights=values[dst], minlength=n)


def _by_category(cat, counts, *columns):
    keys = sorted(set(cat[counts > 0]))
    return keys, [[col(cat == k) for col in columns] for k in keys]


def expected_answers(nodes, edges) -> dict:
    n = len(nodes)
    ids = nodes["id"].to_numpy()
    order = np.argsort(ids)
    index = lambda col: order[np.searchsorted(ids, edges[col].to_numpy(), sorter=order)]  # noqa
    src, dst = index("source"), index("target")
    x = nodes["x"].to_numpy(dtype=np.float64)
    rank = nodes["rank"].to_numpy().astype(np.float64)
    cat = nodes["category"].to_numpy(dtype=object)
    one = np.ones(n)
    indeg, outdeg = _pull(src, dst, one, n), _push(src, dst, one, n)
    out = {}
    out["chain_count"] = [[int((indeg * outdeg).sum())]]
    from_a = _push(src, dst, outdeg, n)
    keys, groups = _by_category(cat, from_a, lambda m: int(from_a[m].sum()))
    out["chain_by_first_category"] = [[k, *g] for k, g in zip(keys, groups)]
    far_x = _push(src, dst, x, n)
    out["chain_far_avg"] = [[float((indeg * far_x).sum() / (indeg * outdeg).sum())]]
    keys, groups = _by_category(cat, outdeg, lambda m: far_x[m].sum() / outdeg[m].sum())
    out["hop_category_avg"] = [[k, *g] for k, g in zip(keys, groups)]
    through = indeg * outdeg
    top = sorted(((-through[v], rank[v]) for v in np.flatnonzero(through)))[:5]
    out["chain_middle_top"] = [[int(r), int(-c)] for c, r in top]
    near = x < 0.5
    paths_c = np.where(near, _pull(src, dst, indeg, n), 0)
    sum_c = _pull(src, dst, _pull(src, dst, x, n), n)
    lo_c = _pull(src, dst, _pull(src, dst, rank, n, "min"), n, "min")
    hi_c = _pull(src, dst, _pull(src, dst, rank, n, "max"), n, "max")
    keys, groups = _by_category(cat, paths_c, lambda m: sum_c[m & near].sum(),
                                lambda m: int(lo_c[m & (paths_c > 0)].min()),
                                lambda m: int(hi_c[m & (paths_c > 0)].max()))
    out["chain_last_where"] = [[k, *g] for k, g in zip(keys, groups)]
    level = (x < 0.01).astype(np.float64)
    for _ in range(3):
        level = _pull(src, dst, level, n)
    keys, groups = _by_category(cat, level, lambda m: int(level[m].sum()))
    out["chain3_last_category"] = [[k, *g] for k, g in zip(keys, groups)]
    paths_c3 = _pull(src, dst, indeg, n) * _push(src, dst, (rank < 1000).astype(np.float64), n)
    best_c3 = _pull(src, dst, _pull(src, dst, x, n, "max"), n, "max")
    top = sorted(((-paths_c3[v], rank[v], v) for v in np.flatnonzero(paths_c3)))[:10]
    out["chain3_middle_limit"] = [[int(r), int(-c), float(best_c3[v])] for c, r, v in top]
    return {name: check(rows) for name, rows in out.items()}


def for_system(system) -> None:
    """Adds the chain answers to the data set's expected answers once per process."""
    data = system.data
    if not getattr(data, "_chain_answers", False):
        data.expected.update(expected_answers(data.nodes, data.edges))
        data._chain_answers = True
