// Docstrings of the storage upkeep, description, file and report members: the text that follows
// each member's text signature in help(). Each is numpy-style: summary, parameters with their
// accepted values, result, main errors and a short example.

#pragma once

namespace mavel::mod {

// Text for reindex. It tells users that property and composite indexes are not refreshed by loads
// or updates, and that id indexes are dropped rather than rebuilt. Its example shows reindex
// called right after add_nodes.
inline constexpr char kReindexDoc[] =
    "Rebuild every derived index of the graph from its nodes.\n"
    "\n"
    "Rebuilds the type index and every property and composite index, and drops\n"
    "the id indexes (rebuilt on first use). Use it after loads or updates, which\n"
    "do not refresh property and composite indexes. Takes no parameters.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "None\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g.add_nodes(more_people, \"Person\", \"pid\", \"name\")\n"
    ">>> g.reindex()";

// Text for vacuum. It warns that node indices held elsewhere refer to the old numbering after
// compaction, and names graph_info's node_tombstones as the figure to check first. The example
// shows the no-op case, with both counters 0.
inline constexpr char kVacuumDoc[] =
    "Compact the node and connection slots after deletions.\n"
    "\n"
    "When nodes were removed below the highest live slot, the live nodes are\n"
    "renumbered from 0, the indexes rebuilt and this object's selection reset\n"
    "(node indices held elsewhere then refer to the old numbering). Otherwise\n"
    "nothing changes. ``graph_info()[\"node_tombstones\"]`` tells whether it is\n"
    "worth calling. Takes no parameters.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    {\"nodes_remapped\": int, \"tombstones_removed\": int}; both 0 when\n"
    "    nothing was compacted.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g.vacuum()\n"
    "{'nodes_remapped': 0, 'tombstones_removed': 0}";

// Text for graph_info. It defines node_capacity as highest live slot plus one, and node_tombstones
// as vacant slots below it. For example, live slots 0, 1 and 3 give a capacity of 4 and one
// tombstone.
inline constexpr char kGraphInfoDoc[] =
    "Storage figures and version texts of the graph, as a dict.\n"
    "\n"
    "Counts the whole graph, whatever is selected. Takes no parameters.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    \"node_count\" (live nodes), \"node_capacity\" (highest live slot + 1),\n"
    "    \"node_tombstones\" (vacant slots below it), \"edge_count\",\n"
    "    \"fragmentation_ratio\" (float), \"type_count\", \"property_index_count\",\n"
    "    \"composite_index_count\", \"format_version\" (int) and \"library_version\"\n"
    "    (str).\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g.graph_info()[\"node_count\"]\n"
    "4";

// Text for node_type_counts. It promises no key order, so the example dict's order is only
// illustrative.
inline constexpr char kNodeTypeCountsDoc[] =
    "The number of nodes per node type, as a dict.\n"
    "\n"
    "Takes no parameters.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    Node type (str) to node count (int), in no fixed order.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g.node_type_counts()\n"
    "{'Person': 3, 'Company': 1}";

// Text for get_schema. It separates the metadata recorded by loads from a schema set with
// define_schema, and shows sample lines of the output format.
inline constexpr char kGetSchemaDoc[] =
    "A text describing the node and connection types seen in the loaded data.\n"
    "\n"
    "Lists each node type with its properties and their value types, and each\n"
    "connection type with its source and target types, sorted by name. This is\n"
    "the metadata recorded by the loads, not a schema set with ``define_schema``.\n"
    "Takes no parameters.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "str\n"
    "    Lines such as \"  Node Type: Person\", \"      - age: Int64\" and\n"
    "    \"  Connection Type: KNOWS (Person -> Person)\".\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> print(g.get_schema())\n"
    "Graph Schema: ...";

// Text for get_selection. The output begins with "Selection State:" followed by one block per
// level; each group shows its parent and a sample of child indices.
inline constexpr char kGetSelectionDoc[] =
    "A text describing the current selection, level by level.\n"
    "\n"
    "Shows each level's recorded operations and its groups (parent node and a\n"
    "sample of child indices). Takes no parameters.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "str\n"
    "    Starts with \"Selection State:\", then \"Level 0:\" and so on.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> print(g.type_filter(\"Person\").get_selection())\n"
    "Selection State: ...";

// Text for save. It states that the selection and reports are not saved, documents the special
// stream paths, and lists the OSError subclasses raised on write failure plus TypeError for a
// non-str path.
inline constexpr char kSaveDoc[] =
    "Save the whole graph to a gzip-compressed file.\n"
    "\n"
    "Writes every node and connection with its properties, the index keys, the\n"
    "type metadata and the schema; ``mavel_graph.load(path)`` reads it back. The\n"
    "selection and the reports are not saved.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "path : str\n"
    "    The file to write; created, or replaced once the whole file is written.\n"
    "    /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are written at\n"
    "    the stream's current position, after sys.stdout and sys.stderr are\n"
    "    flushed. A path object must be turned into a str first.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "None\n"
    "\n"
    "Raises\n"
    "------\n"
    "IOError\n"
    "    The file cannot be written (\"No space left on device (os error 28)\"\n"
    "    and the like), as the OSError subclass that fits the cause\n"
    "    (FileNotFoundError for a missing folder, PermissionError,\n"
    "    IsADirectoryError, ...) with errno, strerror and filename set.\n"
    "TypeError\n"
    "    ``path`` is not a str.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g.save(\"people.mgraph\")\n"
    ">>> g2 = mavel_graph.load(\"people.mgraph\")";

// Text for get_last_report. It documents the cap of 10 kept reports, and that {} is returned when
// there are none.
inline constexpr char kGetLastReportDoc[] =
    "The newest operation report of this object, as a dict.\n"
    "\n"
    "Loads (``add_nodes``, ``add_connections``) and calculations that store\n"
    "results add reports; each object keeps its last 10. Takes no parameters.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    The report (\"operation\", \"timestamp\", the counters, \"processing_time_ms\",\n"
    "    \"errors\" when there are warnings, \"has_errors\"), or {} when there is\n"
    "    none.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g.get_last_report()[\"operation\"]\n"
    "'add_nodes'";

// Text for get_operation_index. It states the index is 0 before the first report and rises by one
// per report without resetting, even as older reports drop out.
inline constexpr char kGetOperationIndexDoc[] =
    "The index of this object's most recent report.\n"
    "\n"
    "Takes no parameters. The index rises by one with every report and never\n"
    "resets.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "int\n"
    "    0 before the first report.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g.get_operation_index()\n"
    "2";

// Text for get_report_history. The list is oldest first, holds at most 10 dicts, and is [] when
// there are none.
inline constexpr char kGetReportHistoryDoc[] =
    "The stored operation reports of this object, oldest first.\n"
    "\n"
    "Takes no parameters. At most the last 10 reports are kept.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "list of dict\n"
    "    One dict per report, as ``get_last_report`` gives it; [] when there is\n"
    "    none.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> [r[\"operation\"] for r in g.get_report_history()]\n"
    "['add_nodes', 'add_connections']";

// Text for the read-only last_mutation_stats member, which is None until a changing Cypher query
// runs. Unlike the others, it has no numpy sections.
inline constexpr char kLastMutationStatsDoc[] =
    "The counters of the last Cypher query on this object that changed the graph.\n"
    "\n"
    "A dict with \"nodes_created\", \"relationships_created\", \"properties_set\",\n"
    "\"nodes_deleted\", \"relationships_deleted\" and \"properties_removed\" (int), or\n"
    "None before such a query. Read-only.";

}  // namespace mavel::mod
