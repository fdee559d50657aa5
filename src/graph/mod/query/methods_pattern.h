#pragma once
// Body of match_pattern: parses a pattern text, matches it against the
// object's store and returns the matches as a list of dicts. Only reads the
// object; neither the selection nor the reports change.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// match_pattern(pattern, max_matches=None) -> list of match dicts.
PyObject* py_match_pattern(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
