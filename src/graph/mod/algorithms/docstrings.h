// Docstrings of the path, component, centrality and community methods: the text that follows each
// member's text signature in help().

#pragma once

namespace mavel::mod {

// Help text for shortest_path. It promises None when no path exists, and a dict with path,
// connections and length otherwise. Three lighter variants (length-only, ids-only and
// indices-only) reuse its argument list. It is the only one of the four that lists an empty type
// as a ValueError.
inline constexpr char kShortestPathDoc[] =
    "Find the shortest path between two nodes.\n\n"
    "Breadth-first over connections in both directions; among paths of equal length the "
    "newest connections are tried first.\n\n"
    "Args:\n"
    "    source_type: node type of the start node (str, not empty)\n"
    "    source_id: id of the start node (int, float, str, bool or None)\n"
    "    target_type: node type of the end node (str, not empty)\n"
    "    target_id: id of the end node\n\n"
    "Returns:\n"
    "    None when no path exists; else a dict with 'path' (node dicts with 'type', "
    "'title', 'id', source first), 'connections' (one connection type or None per step) "
    "and 'length' (number of connections)\n\n"
    "Raises:\n"
    "    ValueError: an empty node type, or an id no node of the type has\n\n"
    "Example:\n"
    "    p = graph.shortest_path('Person', 1, 'Person', 7)\n"
    "    print(p['length'], [n['title'] for n in p['path']])";

// Help text for shortest_path_length. It promises only the hop count, or None, and says no path or
// node dicts are built.
inline constexpr char kShortestPathLengthDoc[] =
    "Get just the length (hop count) of the shortest path between two nodes.\n\n"
    "A lighter form of shortest_path: it counts hops without building the path or any "
    "node dicts.\n\n"
    "Args:\n"
    "    source_type: node type of the start node (str)\n"
    "    source_id: id of the start node (int, float, str, bool or None)\n"
    "    target_type: node type of the end node (str)\n"
    "    target_id: id of the end node\n\n"
    "Returns:\n"
    "    The number of connections on the shortest path (int), or None when no path exists\n\n"
    "Raises:\n"
    "    ValueError: an id no node of the type has\n\n"
    "Example:\n"
    "    hops = graph.shortest_path_length('Person', 1, 'Person', 7)\n"
    "    print(hops)";

// Help text for the batch length call. All ids share one node type. Bad ids raise before any
// search, and the text states the TypeError cases for a str, a non-sequence or a non-pair item.
// Results keep the order of the pairs.
inline constexpr char kShortestPathLengthsBatchDoc[] =
    "Batch shortest path lengths — computes distances for multiple pairs at once.\n\n"
    "Each pair is searched as shortest_path_length searches one, over the store's own "
    "adjacency, so no adjacency is built for the call, and the visited-tracking allocation "
    "is reused between pairs.\n\n"
    "Args:\n"
    "    node_type: node type of every id (str)\n"
    "    pairs: sequence of (source_id, target_id) tuples\n\n"
    "Returns:\n"
    "    A list with one hop count (int) or None per pair, in the order of pairs\n\n"
    "Raises:\n"
    "    ValueError: an id no node of the type has (raised before any search)\n"
    "    TypeError: pairs is a str or not a sequence, or an item is not a 2-tuple\n\n"
    "Example:\n"
    "    graph.shortest_path_lengths_batch('Person', [(1, 7), (2, 3)])\n"
    "    # [2, None]";

// Help text for shortest_path_ids. It states the same path as shortest_path, reduced to ids,
// source first.
inline constexpr char kShortestPathIdsDoc[] =
    "Get just the node IDs along the shortest path between two nodes.\n\n"
    "A lighter form of shortest_path: the same path, as ids only.\n\n"
    "Args:\n"
    "    source_type: node type of the start node (str)\n"
    "    source_id: id of the start node (int, float, str, bool or None)\n"
    "    target_type: node type of the end node (str)\n"
    "    target_id: id of the end node\n\n"
    "Returns:\n"
    "    The node ids along the path, source first (list), or None when no path exists\n\n"
    "Raises:\n"
    "    ValueError: an id no node of the type has\n\n"
    "Example:\n"
    "    ids = graph.shortest_path_ids('Person', 1, 'Person', 7)\n"
    "    # [1, 4, 7]";

// Help text for shortest_path_indices. It states the same path as raw node indices, which are not
// the ids the caller passes in.
inline constexpr char kShortestPathIndicesDoc[] =
    "Get just the raw graph indices along the shortest path between two nodes.\n\n"
    "A lighter form of shortest_path: the same path, as node indices only.\n\n"
    "Args:\n"
    "    source_type: node type of the start node (str)\n"
    "    source_id: id of the start node (int, float, str, bool or None)\n"
    "    target_type: node type of the end node (str)\n"
    "    target_id: id of the end node\n\n"
    "Returns:\n"
    "    The node indices along the path, source first (list of int), or None when no "
    "path exists\n\n"
    "Raises:\n"
    "    ValueError: an id no node of the type has\n\n"
    "Example:\n"
    "    idx = graph.shortest_path_indices('Person', 1, 'Person', 7)\n"
    "    # [0, 3, 6]";

// Help text for all_paths. It says paths never revisit a node and are counted per distinct
// sequence of connections. max_hops defaults to 5, no path gives an empty list, and the closing
// warning is about cost.
inline constexpr char kAllPathsDoc[] =
    "Find all paths between two nodes up to a maximum number of hops.\n\n"
    "Depth-first over connections in both directions; a path never visits a node twice "
    "and is reported once per distinct sequence of connections.\n\n"
    "Args:\n"
    "    source_type: node type of the start node (str, not empty)\n"
    "    source_id: id of the start node (int, float, str, bool or None)\n"
    "    target_type: node type of the end node (str, not empty)\n"
    "    target_id: id of the end node\n"
    "    max_hops: Maximum path length to search (default: 5)\n\n"
    "Returns:\n"
    "    A list of dicts, each with 'path', 'connections' and 'length' as in "
    "shortest_path; empty when no path exists\n\n"
    "Raises:\n"
    "    ValueError: an empty node type, or an id no node of the type has\n\n"
    "Example:\n"
    "    for p in graph.all_paths('Person', 1, 'Person', 7, 3):\n"
    "        print(p['length'])\n\n"
    "Warning: This can be expensive for graphs with many paths!";

// Help text for connected_components. It says None counts as weak, a non-str title shows as '',
// and only weak components are promised to come largest first.
inline constexpr char kConnectedComponentsDoc[] =
    "Find all connected components in the graph.\n\n"
    "Args:\n"
    "    weak: True or None for weakly connected components (connections taken both "
    "ways), False for strongly connected ones\n"
    "    titles_only: True for titles instead of node dicts (default False)\n\n"
    "Returns:\n"
    "    A list of components, each a list of node dicts ('type', 'title', 'id') or of "
    "titles ('' for a title that is not a str); weak components come largest first\n\n"
    "Example:\n"
    "    comps = graph.connected_components(titles_only=True)\n"
    "    print(len(comps), len(comps[0]))";

// Help text for are_connected. It says direction is ignored and lists the same ValueError cases as
// shortest_path.
inline constexpr char kAreConnectedDoc[] =
    "Check if two nodes are connected (directly or indirectly).\n\n"
    "Args:\n"
    "    source_type: node type of the first node (str, not empty)\n"
    "    source_id: id of the first node (int, float, str, bool or None)\n"
    "    target_type: node type of the second node (str, not empty)\n"
    "    target_id: id of the second node\n\n"
    "Returns:\n"
    "    True when a path over connections in either direction joins them\n\n"
    "Raises:\n"
    "    ValueError: an empty node type, or an id no node of the type has\n\n"
    "Example:\n"
    "    graph.are_connected('Person', 1, 'Person', 7)\n"
    "    # True";

// Help text for get_degrees. It takes no arguments and reads the last selection level. It states
// the counting rules: a self-loop counts 2, and parallel connections each count.
inline constexpr char kGetDegreesDoc[] =
    "Get the degree (number of connections) for nodes in the current selection.\n\n"
    "Reads the last selection level; a self-loop counts 2 and every parallel connection "
    "counts.\n\n"
    "Returns:\n"
    "    A dictionary mapping node titles to their degree counts\n\n"
    "Example:\n"
    "    graph.type_filter('Person').get_degrees()\n"
    "    # {'Ada': 3, 'Brian': 1}";

// Help text for betweenness_centrality. It states that sampling takes the k lowest-index nodes as
// sources and scales by n / k, and that a sample size of 0 gives all zeros. The result is a sorted
// list, or a dict when as_dict is set.
inline constexpr char kBetweennessCentralityDoc[] =
    "Calculate betweenness centrality for nodes in the graph.\n\n"
    "Directed shortest paths between every pair of nodes; with sample_size the k nodes "
    "with the lowest indices serve as sources and scores are scaled by n / k.\n\n"
    "Args:\n"
    "    normalized: If True, normalize scores to [0, 1] range (default: True)\n"
    "    sample_size: Number of source nodes to use (default: all; 0 gives all zeros)\n"
    "    top_k: Return only the top K nodes by centrality (default: all)\n"
    "    as_dict: If True, return a dict title -> score instead (default: False)\n\n"
    "Returns:\n"
    "    A list of node dicts ('type', 'title', 'id', 'score') sorted by score descending\n\n"
    "Example:\n"
    "    top = graph.betweenness_centrality(top_k=10)\n"
    "    print(top[0]['title'], top[0]['score'])";

// Help text for pagerank. It lists the damping, iteration and tolerance defaults, and shares
// top_k, as_dict and the result shape with the other centrality methods.
inline constexpr char kPagerankDoc[] =
    "Calculate PageRank centrality for nodes in the graph.\n\n"
    "Args:\n"
    "    damping_factor: Probability of following a link (default: 0.85)\n"
    "    max_iterations: Maximum number of iterations (default: 100)\n"
    "    tolerance: Convergence threshold (default: 1e-6)\n"
    "    top_k: Return only the top K nodes by centrality (default: all)\n"
    "    as_dict: If True, return a dict title -> score instead (default: False)\n\n"
    "Returns:\n"
    "    A list of node dicts ('type', 'title', 'id', 'score') sorted by score descending\n\n"
    "Example:\n"
    "    top = graph.pagerank(top_k=10)\n"
    "    print(top[0]['title'], top[0]['score'])";

// Help text for degree_centrality. It states that normalization divides by n - 1.
inline constexpr char kDegreeCentralityDoc[] =
    "Calculate degree centrality for nodes in the graph.\n\n"
    "Args:\n"
    "    normalized: If True, normalize by (n-1) for values in [0, 1] (default: True)\n"
    "    top_k: Return only the top K nodes by centrality (default: all)\n"
    "    as_dict: If True, return a dict title -> score instead (default: False)\n\n"
    "Returns:\n"
    "    A list of node dicts ('type', 'title', 'id', 'score') sorted by score descending\n\n"
    "Example:\n"
    "    top = graph.degree_centrality(top_k=10)\n"
    "    print(top[0]['title'], top[0]['score'])";

// Help text for closeness_centrality. It states that distances come from directed paths leading
// into each node.
inline constexpr char kClosenessCentralityDoc[] =
    "Calculate closeness centrality for nodes in the graph.\n\n"
    "Distances are those of directed paths leading to each node.\n\n"
    "Args:\n"
    "    normalized: If True, adjust for disconnected components (default: True)\n"
    "    top_k: Return only the top K nodes by centrality (default: all)\n"
    "    as_dict: If True, return a dict title -> score instead (default: False)\n\n"
    "Returns:\n"
    "    A list of node dicts ('type', 'title', 'id', 'score') sorted by score descending\n\n"
    "Example:\n"
    "    top = graph.closeness_centrality(top_k=10)\n"
    "    print(top[0]['title'], top[0]['score'])";

// Help text for louvain_communities. It states that one level of local moving is done with
// connections taken as undirected, and that missing or non-numeric weights count as 1.0. The
// result dict has the same keys as label_propagation's.
inline constexpr char kLouvainCommunitiesDoc[] =
    "Detect communities using the Louvain modularity optimization algorithm.\n\n"
    "One level of local moving over connections taken as undirected.\n\n"
    "Args:\n"
    "    weight_property: connection property holding the weight (str; default: every "
    "connection weighs 1.0; a missing or non-numeric value weighs 1.0)\n"
    "    resolution: float (default 1.0); higher values give smaller communities\n\n"
    "Returns:\n"
    "    A dict with 'communities' (community id -> list of node dicts), 'modularity' "
    "(float) and 'num_communities' (int)\n\n"
    "Example:\n"
    "    res = graph.louvain_communities()\n"
    "    print(res['num_communities'], res['modularity'])";

// Help text for label_propagation. max_iterations is a non-negative sweep limit defaulting to 100,
// and the result dict has the same keys as louvain_communities'.
inline constexpr char kLabelPropagationDoc[] =
    "Detect communities using label propagation.\n\n"
    "Each node repeatedly takes the most frequent label among its neighbours, "
    "connections taken as undirected.\n\n"
    "Args:\n"
    "    max_iterations: maximum number of sweeps, a non-negative int (default: 100)\n\n"
    "Returns:\n"
    "    A dict with 'communities' (community id -> list of node dicts), 'modularity' "
    "(float) and 'num_communities' (int)\n\n"
    "Example:\n"
    "    res = graph.label_propagation()\n"
    "    print(res['num_communities'])";

}  // namespace mavel::mod
