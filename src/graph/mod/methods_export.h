/*
 * Declares the two export entry points, which read the raw Python argument array in the order
 * their signature comments give, and keeps their docstrings beside them. The docstrings set out
 * the contract the bodies must keep: which nodes and connections are written, how the format is
 * chosen, and how target files are replaced.
 */
#pragma once
// Bodies of export and export_string, with their docstrings. Both only read
// the object, its store and its selection.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// export(path, format=None, selection_only=None) -> None.
PyObject* py_export(KnowledgeGraphObject* self, PyObject* const* args);
// export_string(format, selection_only=None) -> str.
PyObject* py_export_string(KnowledgeGraphObject* self, PyObject* const* args);

// The docstring fixes several user-visible rules. The format comes from an exact-case path ending
// and falls back to GraphML. CSV turns 'g.csv' into 'g_nodes.csv' and 'g_edges.csv', while 'g.txt'
// becomes 'g.txt_nodes.csv' and 'g.txt_edges.csv'. selection_only=None uses the selection only
// when it holds at least one node.
inline constexpr const char kExportDoc[] =
    "Write the graph (or the selection) to a file in an export format.\n"
    "\n"
    "The nodes written are the selection's current nodes, or every node; the\n"
    "connections written are those between written nodes. A regular file is\n"
    "replaced only once the whole document is written (its permission bits\n"
    "kept); FIFOs and devices are written in place, and /dev/stdout,\n"
    "/dev/stderr, /dev/fd/N and /proc/self/fd/N at the stream's current\n"
    "position, after sys.stdout and sys.stderr are flushed. CSV writes two\n"
    "files, each replaced on its own: they cannot be replaced together, so a\n"
    "failure or a kill between the two can leave a new nodes file beside an\n"
    "old edges file.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "path : str\n"
    "    The file to write. For CSV two files are written: a trailing '.csv' is\n"
    "    replaced by '_nodes.csv' and '_edges.csv' (appended when the path has\n"
    "    no '.csv' ending).\n"
    "format : str, optional\n"
    "    'graphml', 'gexf', 'd3' or 'json' (D3 node-link JSON), or 'csv'. By\n"
    "    default taken from the path's ending ('.graphml', '.gexf', '.json',\n"
    "    '.csv', exact case), else GraphML.\n"
    "selection_only : bool, optional\n"
    "    True: the current selection (possibly empty); False: the whole graph.\n"
    "    By default the selection when it holds any node, else the whole graph.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "None\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    An unknown format name.\n"
    "IOError\n"
    "    The file cannot be created or written.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g.export('graph.graphml')\n"
    ">>> g.type_filter('Person').export('people.csv', selection_only=True)";

// Unlike export, this call has no CSV form, so 'csv' is reported as an unknown format with
// ValueError. format has no default because there is no path to infer it from.
inline constexpr const char kExportStringDoc[] =
    "The graph (or the selection) in an export format, as text.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "format : str\n"
    "    'graphml', 'gexf', 'd3' or 'json' (D3 node-link JSON); CSV is only\n"
    "    written to files.\n"
    "selection_only : bool, optional\n"
    "    True: the current selection (possibly empty); False: the whole graph.\n"
    "    By default the selection when it holds any node, else the whole graph.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "str\n"
    "    The whole document.\n"
    "\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    An unknown format name ('csv' included).\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> doc = json.loads(g.export_string('d3'))\n"
    ">>> len(doc['nodes']), len(doc['links'])";

}  // namespace mavel::mod
