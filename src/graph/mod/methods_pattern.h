/*
 * Declares match_pattern and holds its docstring, whose key names for node, edge and
 * variable-length bindings are the ones MatchDictMaker writes.
 */
#pragma once
// Body of match_pattern: parses a pattern text, matches it against the
// object's store and returns the matches as a list of dicts. Only reads the
// object; neither the selection nor the reports change.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// Each listed exception maps to a place in the body. The argument converters raise TypeError or
// OverflowError, a failed parse raises ValueError with the parser's message behind a fixed prefix,
// and a failed execution status raises RuntimeError. max_matches is handed to the executor rather
// than applied afterwards, so with max_matches=10 at most ten dicts are built.
inline constexpr char kMatchPatternDoc[] =
    "Match a Cypher-like pattern against the graph.\n"
    "\n"
    "Syntax examples:\n"
    "    (n:Person)                              a simple node\n"
    "    (a:Person)-[:KNOWS]->(b:Person)         a single hop\n"
    "    (a)-[:KNOWS]->(b)-[:WORKS_AT]->(c)      a multi-hop chain\n"
    "    (a:Person {name: 'Alice'})-[]->(b)      property filters\n"
    "    (a)-[:KNOWS {since: 2020}]->(b)         edge filters\n"
    "    (a)-[:KNOWS]-(b)                        both directions\n"
    "    (a)<-[:KNOWS]-(b)                       incoming\n"
    "    (a)-[:KNOWS*1..3]->(b)                  1 to 3 hops (bound as a path)\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "pattern : str\n"
    "    pattern: The Cypher-like pattern string\n"
    "max_matches : int >= 0 or None\n"
    "    max_matches: Maximum number of matches to return (default: unlimited)\n"
    "    The first matches in the matcher's order are kept, each complete.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "list of dict\n"
    "    A list of match dictionaries with bindings for the named variables.\n"
    "    Node bindings have 'type', 'title', 'id' and 'properties'; edge\n"
    "    bindings 'connection_type', 'source_idx', 'target_idx' and\n"
    "    'properties'; variable-length bindings 'source_idx', 'target_idx',\n"
    "    'hops' and 'path' (a list of {'node_idx', 'connection_type'}). An\n"
    "    unnamed variable-length edge is reported as '__anon_vlpath_{n}', n\n"
    "    the position of the node after it (2 for the first edge).\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    \"Pattern syntax error: ...\" for a text that does not parse.\n"
    "RuntimeError\n"
    "    \"Pattern execution error: ...\" when matching fails, e.g. when a\n"
    "    variable-length search exceeds its step budget.\n"
    "TypeError, OverflowError\n"
    "    For a pattern that is not a str, or a max_matches that is not a\n"
    "    non-negative int.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> kg.match_pattern(\"(a:Person)-[k:KNOWS]->(b)\", max_matches=10)\n"
    "[{'a': {...}, 'k': {...}, 'b': {...}}, ...]";

// match_pattern(pattern, max_matches=None) -> list of match dicts.
PyObject* py_match_pattern(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
