"""The list of workloads, in the order one worker process runs them, and what each needs.

Each system implements a workload as a method of the same name that prepares its inputs (not
timed) and returns an `Op`: the timed call and an untimed check that turns the call's result into
a small dict compared with the generator's expected answer.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Callable


@dataclass(frozen=True)
class Workload:
    name: str
    title: str
    needs: tuple[str, ...] = ()
    # Held memory after the call is reported per node or per connection of the data set.
    per: str | None = None
    # Read-only calls may be timed a few times in one process; the fastest run counts.
    repeatable: bool = False
    # Show held memory in MB after the call (loads of a whole graph).
    show_held: bool = False
    # The work does not grow with the graph (one start, a match limit): figures measured on
    # the one-fifth data set are shown as measured, not scaled up.
    fixed_work: bool = False


WORKLOADS: list[Workload] = [
    Workload("empty_call", "Binding overhead: node_count() on an empty graph, per call"),
    Workload("load_nodes", "Load nodes from a DataFrame (default string dtype)",
             per="node", show_held=True),
    Workload("load_connections", "Load connections from a DataFrame",
             needs=("load_nodes",), per="connection", show_held=True),
    Workload("filter_sort", "Filter x > 0.5, sort by y, first 100, count and indices",
             needs=("load_nodes",), repeatable=True),
    Workload("get_nodes", "Node retrieval as dicts (rank < N/10)",
             needs=("load_nodes",), repeatable=True),
    Workload("to_df", "DataFrame of the selected nodes (rank < N/10)",
             needs=("load_nodes",), repeatable=True),
    Workload("traverse_1hop", "One-hop outgoing traversal from N/100 nodes",
             needs=("load_connections",), repeatable=True),
    Workload("traverse_2hop", "Two-hop outgoing traversal from N/100 nodes",
             needs=("load_connections",), repeatable=True),
    Workload("expand", "Expansion by 2 hops, both directions, from N/10000 nodes",
             needs=("load_connections",), repeatable=True),
    Workload("to_subgraph", "Subgraph of the nodes with x > 0.5 and the connections among them",
             needs=("load_connections",), repeatable=True),
    Workload("save", "Save the graph to a file", needs=("load_connections",)),
    Workload("load", "Load the saved graph", needs=("save",), show_held=True),
    Workload("load_nodes_object", "Load nodes from a DataFrame (object string dtype)",
             per="node", show_held=True),
    Workload("near_point_km", "Great-circle filter: x, y as latitude, longitude, within 40 km",
             needs=("load_nodes",), repeatable=True),
    Workload("contains_point", "WKT polygons (N/10, 17 points each) containing a point, "
             "parsed per call", repeatable=True),
    Workload("intersects_geometry", "WKT polygons (N/10) meeting a query box, parsed per call",
             repeatable=True),
    Workload("export_graphml", "Export the graph to a GraphML file", needs=("load_connections",)),
    Workload("export_gexf", "Export the graph to a GEXF file", needs=("load_connections",)),
    Workload("export_csv", "Export the node and connection tables to CSV files",
             needs=("load_connections",)),
    Workload("export_d3", "Export the graph to a D3 node-link JSON file",
             needs=("load_connections",)),
    Workload("match_anchored", "Pattern (a {rank: 17})-[:LINK]->(b) as match dicts",
             needs=("load_connections",), repeatable=True),
    Workload("match_1hop", "Pattern (a)-[:LINK]->(b), first 100,000 matches as dicts",
             needs=("load_connections",), repeatable=True, fixed_work=True),
    Workload("match_varlen", "Pattern (a)-[:LINK*1..3]->(b) from 100 starts, 1,000 matches each",
             needs=("load_connections",), repeatable=True, fixed_work=True),
    Workload("cypher_explain", "Cypher front end: parse, plan and EXPLAIN a four-clause query, "
             "per call", repeatable=True),
    Workload("pagerank", "PageRank (damping 0.85), top 10",
             needs=("load_connections",), repeatable=True),
    Workload("components_weak", "Weakly connected components, as titles",
             needs=("load_connections",), repeatable=True),
    Workload("components_strong", "Strongly connected components, as titles",
             needs=("load_connections",), repeatable=True),
    Workload("path_lengths", "Shortest path hop counts of 100 random pairs, both directions",
             needs=("load_connections",), repeatable=True),
    Workload("betweenness_sample", "Betweenness from 20 sources, top 10",
             needs=("load_connections",), repeatable=True),
    Workload("label_propagation", "Label propagation communities",
             needs=("load_connections",), repeatable=True),
    Workload("louvain", "Louvain communities (one level here; multilevel in igraph)",
             needs=("load_connections",), repeatable=True),
    Workload("get_properties", "Property tuples (x, y, rank) of the selected nodes (rank < N/10)",
             needs=("load_nodes",), repeatable=True),
    Workload("get_titles", "Titles of the selected nodes (rank < N/10)",
             needs=("load_nodes",), repeatable=True),
    Workload("get_connections", "Connections with their properties of N/100 nodes, as dicts",
             needs=("load_connections",), repeatable=True),
    Workload("update_flag_shared", "Set a flag on all N nodes of a shared store (copied first)",
             needs=("load_nodes",)),
    Workload("update_flag", "Set a flag on all N nodes of a store no other object shares",
             needs=("load_nodes",), per="node"),
    Workload("calculate_nodes", "Expression x * 2 + y on all N nodes, as a dict by title",
             needs=("load_nodes",), repeatable=True),
    Workload("calculate_store", "Expression x * 2 + y stored on all N nodes (store not shared)",
             needs=("load_nodes",), per="node"),
    Workload("calculate_connections", "sum(weight) over the connections of each of N/100 parents",
             needs=("load_connections",), repeatable=True),
    Workload("count_by_parent", "Children per parent after a one-hop traversal from N/100 nodes",
             needs=("load_connections",), repeatable=True),
    Workload("statistics_x", "Statistics (count, sum, mean, min, max) of x over all N nodes",
             needs=("load_nodes",), repeatable=True),
    # Read queries on the separate social data set (bench/social.py), built once per process.
    *[Workload(name, title, repeatable=True, fixed_work=True)
      for name, title in __import__("social").TITLES.items()],
    # Aggregates over chains on the standard data set (bench/chains.py).
    *[Workload(name, title, needs=("load_connections",), repeatable=True)
      for name, title in __import__("chains").TITLES.items()],
    # Cypher mutations, last: they change the graph the workloads before them read.
    Workload("cypher_create", "Cypher UNWIND of 100,000 ids, CREATE a node with two properties",
             needs=("load_nodes",), fixed_work=True),
    Workload("cypher_set", "Cypher MATCH x > 0.5 over all N nodes, SET a flag",
             needs=("load_nodes",)),
    Workload("cypher_detach_delete", "Cypher MATCH rank < 1000, DETACH DELETE (with connections)",
             needs=("load_connections",)),
]

# The query of cypher_explain ({t}: node type, {r}: connection type): a MATCH of two hops with
# a property map, a WHERE of three conditions, a WITH aggregate, RETURN with ORDER BY and LIMIT.
EXPLAIN_QUERY = (
    "EXPLAIN MATCH (a:{t} {{category: 'c1'}})-[:{r}]->(b:{t})-[:{r}]->(c:{t}) "
    "WHERE a.rank > 30 AND b.x < 0.5 AND c.title STARTS WITH 'n' "
    "WITH c.category AS cat, count(*) AS n RETURN cat, n ORDER BY n DESC LIMIT 10"
)

BY_NAME = {w.name: w for w in WORKLOADS}


def prerequisites(name: str) -> list[str]:
    """Every workload that must have run in the same process before `name`, in run order."""
    seen: set[str] = set()

    def visit(n: str) -> None:
        for dep in BY_NAME[n].needs:
            if dep not in seen:
                seen.add(dep)
                visit(dep)

    visit(name)
    return [w.name for w in WORKLOADS if w.name in seen]


class NotApplicable(Exception):
    """A system has no equivalent of a workload; the reason is shown in its cell."""


@dataclass
class Op:
    """A prepared workload: `run` is timed, `check(result)` is not."""

    run: Callable[[], Any]
    check: Callable[[Any], dict]
    # Extra figures for the table (file size, stream size), filled in by `check` if it likes.
    extra: dict = field(default_factory=dict)
    # Loop count when the workload is timed per call (the empty call).
    calls: int = 1
