// Docstrings of traverse, expand and the subgraph methods: the text that follows each
// member's text signature in help(). Each is numpy-style: summary, parameters with
// their accepted values, result, main errors and a short example.

#pragma once

namespace mavel::mod {

// Help text for expand; the hop rules it states (None meaning 1, 0 only merging the groups, a
// negative value raising) and the "EXPAND" plan step are promises to the user and must match what
// expand does.
inline constexpr char kExpandDoc[] =
    "Expand the current selection by N hops.\n"
    "\n"
    "Breadth-first expansion from all selected nodes over connections of every\n"
    "type, in both directions. The selected nodes and every node reached within\n"
    "``hops`` steps become one group without parent (each node once); an object\n"
    "with nothing selected stays empty. The plan gains an \"EXPAND\" step.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "hops : int or None, default None\n"
    "    Number of hops to expand, 0 or more; None means 1. 0 only merges the\n"
    "    groups into one.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "KnowledgeGraph\n"
    "    A new object sharing the graph, whose selection holds the original\n"
    "    nodes and every node reached.\n"
    "\n"
    "Raises\n"
    "------\n"
    "TypeError, OverflowError\n"
    "    ``hops`` is not an int, or is negative.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> graph.type_filter('Person').filter({'name': 'Alice'}).expand(hops=2)";

// Help text for to_subgraph; it tells the user the copy is independent, renumbers nodes, drops
// reports and indexes but keeps the schema, and only learns its connection types for traverse
// again after a save and load.
inline constexpr char kToSubgraphDoc[] =
    "Extract the currently selected nodes into a new independent subgraph.\n"
    "\n"
    "Copies the selected nodes and the edges connecting them into a new graph\n"
    "that is independent of the graph it came from: later changes to either are\n"
    "not seen by the other. The copy has new node indices, a fresh selection, no\n"
    "reports and no indexes; it keeps the schema, if one is defined. Connection\n"
    "types become known to ``traverse`` again after a save and load. Takes no\n"
    "parameters.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "KnowledgeGraph\n"
    "    A new KnowledgeGraph holding only the selected nodes and their\n"
    "    connecting edges.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> sub = graph.type_filter('Person').expand(hops=1).to_subgraph()\n"
    ">>> sub.save('people.bin')";

// Help text for subgraph_stats; the four keys it lists are the contract of the returned dict, and
// the counts in its example are only an illustration of that shape.
inline constexpr char kSubgraphStatsDoc[] =
    "Get statistics about the subgraph that would be extracted.\n"
    "\n"
    "Counts what ``to_subgraph`` would copy, without copying. Takes no\n"
    "parameters.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    \"node_count\" (int): selected nodes, each once; \"edge_count\" (int):\n"
    "    connections between them; \"node_types\" (dict node type to int);\n"
    "    \"connection_types\" (dict connection type to int).\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> graph.type_filter('Person').expand(hops=1).subgraph_stats()\n"
    "{'node_count': 4, 'edge_count': 3, 'node_types': {...}, 'connection_types': {...}}";

}  // namespace mavel::mod
