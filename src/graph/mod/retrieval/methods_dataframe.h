#pragma once
// Body of to_df: the selected nodes as a pandas DataFrame.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// to_df(*, include_type=True, include_id=True) -> pandas.DataFrame with the
// columns "title", "type", "id" (the last two optional), then every property
// name of the selected nodes sorted by bytes; one row per live entry of the
// last level (an entry listed twice gives two rows). A node without a
// property gives None there. No row gives DataFrame() without columns.
PyObject* py_to_df(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
