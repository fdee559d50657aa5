"""Coming from NetworkX: the same questions asked of both, printed side by side.

Takes the Les Miserables co-appearance graph that ships with NetworkX, turns it into a node
DataFrame and an edge DataFrame, loads both into mavel_graph and answers a few everyday
questions in both libraries. `make test` runs this file; it exits non-zero when an answer
differs, so the mapping it shows stays true.

Two things to notice when moving data over:
- connection properties load only from the columns named in `columns=[...]`: without
  `columns=["weight"]` the weights would be silently left behind;
- the NetworkX graph is undirected, mavel_graph stores each edge once with a direction;
  leaving `direction` out of `traverse` follows connections both ways.
"""

import sys

import networkx as nx
import pandas as pd

import mavel_graph

START = "Valjean"


def load(G: nx.Graph) -> mavel_graph.KnowledgeGraph:
    edges = nx.to_pandas_edgelist(G)  # columns: source, target, weight
    # A node property to rank by: the summed weight of a character's co-appearances.
    strength = dict(G.degree(weight="weight"))
    nodes = pd.DataFrame({"name": list(G.nodes), "appearances": [strength[n] for n in G.nodes]})

    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(nodes, "Character", "name")  # the id column doubles as the title
    report = g.add_connections(
        edges, "APPEARS_WITH", "Character", "source", "Character", "target", columns=["weight"]
    )
    assert report["connections_created"] == G.number_of_edges(), report
    return g


def questions(G: nx.Graph, g: mavel_graph.KnowledgeGraph) -> list[tuple[str, object, object]]:
    """(question, NetworkX answer, mavel_graph answer) triples."""
    characters = g.type_filter("Character")
    start = characters.filter({"id": START})
    rows = []

    rows.append(("nodes, edges", (G.number_of_nodes(), G.number_of_edges()),
                 (g.graph_info()["node_count"], g.graph_info()["edge_count"])))

    rows.append((f"neighbours of {START}", sorted(G.neighbors(START)),
                 sorted(start.traverse("APPEARS_WITH").id_values())))

    # Within two hops, the start included.
    nx_reach = set(nx.single_source_shortest_path_length(G, START, cutoff=2))
    rows.append((f"reach of {START} in 2 hops", len(nx_reach),
                 len(set(start.expand(hops=2).id_values()))))

    # Pairs that appear together at least 10 times: each stored edge once, so follow the
    # stored direction and read the reached nodes grouped by the node they came from.
    nx_heavy = {frozenset((u, v)) for u, v, w in G.edges(data="weight") if w >= 10}
    heavy = characters.traverse(
        "APPEARS_WITH", direction="outgoing", filter_connection={"weight": {">=": 10}}
    )
    groups = heavy.get_nodes(parent_type="id", flatten_single_parent=False)
    mg_heavy = {frozenset((src, n["id"])) for src, reached in groups.items() for n in reached}
    rows.append(("pairs with weight >= 10", len(nx_heavy), len(mg_heavy)))
    rows.append(("  ... the same pairs", True, nx_heavy == mg_heavy))

    # Top five by summed weight, ties broken by name.
    nx_top = [n for n, _ in sorted(G.degree(weight="weight"), key=lambda t: (-t[1], t[0]))[:5]]
    top = characters.sort([("appearances", False), "title"]).max_nodes(5)
    rows.append(("top 5 by appearances", nx_top, [n["title"] for n in top.get_nodes()]))
    return rows


def show(answer: object) -> str:
    """Long lists shortened to their first items and their length."""
    if isinstance(answer, list) and len(answer) > 5:
        return f"[{', '.join(map(repr, answer[:3]))}, ... ({len(answer)} items)]"
    return repr(answer)


def main() -> int:
    G = nx.les_miserables_graph()
    g = load(G)
    rows = questions(G, g)
    width = max(len(q) for q, _, _ in rows)
    print(f"{'question':<{width}}  same  networkx | mavel_graph")
    differ = 0
    for question, theirs, ours in rows:
        same = theirs == ours
        differ += not same
        print(f"{question:<{width}}  {'yes ' if same else 'NO  '}  {show(theirs)} | {show(ours)}")
    if differ:
        print(f"{differ} answer(s) differ", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
