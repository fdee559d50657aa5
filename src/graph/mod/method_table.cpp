// The member table of the KnowledgeGraph class: every method and attribute
// in the order the class registers them, with the parameter list of its text
// signature, the access it takes, its purpose and its body.
//
// A row whose body is nullptr is not registered (its subsystem has not landed
// yet). To enable a member, point its row at the body declared in the
// subsystem's methods_*.h header; do not reorder rows or change parameter
// lists (they are the Python signatures).

#include "graph/mod/method_table.h"

#include "graph/mod/binder.h"
#include "graph/mod/docstrings_indexes.h"
#include "graph/mod/docstrings_loading.h"
#include "graph/mod/docstrings_retrieval.h"
#include "graph/mod/docstrings_selection.h"
#include "graph/mod/docstrings_storage.h"
#include "graph/mod/docstrings_traversal.h"
#include "graph/mod/knowledge_graph.h"
#include "graph/mod/methods_algorithms.h"
#include "graph/mod/methods_bulk.h"
#include "graph/mod/methods_calculations.h"
#include "graph/mod/methods_cypher.h"
#include "graph/mod/methods_dataframe.h"
#include "graph/mod/methods_export.h"
#include "graph/mod/methods_indexes.h"
#include "graph/mod/methods_io.h"
#include "graph/mod/methods_loading.h"
#include "graph/mod/methods_pattern.h"
#include "graph/mod/methods_reports.h"
#include "graph/mod/methods_retrieval.h"
#include "graph/mod/methods_schema.h"
#include "graph/mod/methods_selection.h"
#include "graph/mod/methods_shell.h"
#include "graph/mod/methods_spatial.h"
#include "graph/mod/methods_traversal.h"
#include "graph/mod/methods_update.h"

namespace mavel::mod {

namespace {

constexpr MethodSpec kKnowledgeGraphMembers[] = {
    method("add_nodes",
           "data, node_type, unique_id_field, node_title_field=None, columns=None, "
           "conflict_handling=None, skip_columns=None, column_types=None",
           Access::Exclusive, kAddNodesDoc, py_add_nodes),
    method("add_connections",
           "data, connection_type, source_type, source_id_field, target_type, target_id_field, "
           "source_title_field=None, target_title_field=None, columns=None, skip_columns=None, "
           "conflict_handling=None, column_types=None",
           Access::Exclusive, kAddConnectionsDoc, py_add_connections),
    attribute("node_types", kNodeTypesDoc, py_node_types),
    method("add_nodes_bulk", "nodes", Access::Exclusive, kAddNodesBulkDoc, py_add_nodes_bulk),
    method("add_connections_bulk", "connections", Access::Exclusive, kAddConnectionsBulkDoc,
           py_add_connections_bulk),
    method("add_connections_from_source", "connections", Access::Exclusive,
           kAddConnectionsFromSourceDoc, py_add_connections_from_source),
    method("add_connections_internal", "connections, filter_to_loaded", Access::Exclusive,
           kAddConnectionsInternalDoc, py_add_connections_internal),
    method("type_filter", "node_type, sort=None, max_nodes=None", Access::Exclusive, kTypeFilterDoc,
           py_type_filter),
    method("filter", "conditions, sort=None, max_nodes=None", Access::Exclusive, kFilterDoc,
           py_filter),
    method("filter_orphans", "include_orphans=None, sort=None, max_nodes=None", Access::Exclusive,
           kFilterOrphansDoc, py_filter_orphans),
    method("sort", "sort, ascending=None", Access::Exclusive, kSortDoc, py_sort),
    method("max_nodes", "max_per_group", Access::Exclusive, kMaxNodesDoc, py_max_nodes),
    method("valid_at", "date, date_from_field=None, date_to_field=None", Access::Exclusive,
           kValidAtDoc, py_valid_at),
    method("valid_during", "start_date, end_date, date_from_field=None, date_to_field=None",
           Access::Exclusive, kValidDuringDoc, py_valid_during),
    method("update", "properties, keep_selection=None", Access::Exclusive,
           "Set properties on every node of the selection's last level.\n"
           "\n"
           "Writes each value of `properties` onto every node of the last selection\n"
           "level (a node listed under two parents is written twice and counted twice).\n"
           "The store is changed in place when no other object shares it, else this\n"
           "object first gets a private copy; objects copied earlier keep the old values.\n"
           "Property and composite indexes stay current.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "properties : dict\n"
           "    Property name (str) -> value: int, float, str, bool or None.\n"
           "keep_selection : bool, optional\n"
           "    True gives the returned graph this object's selection; otherwise a fresh\n"
           "    one. Default False.\n"
           "\n"
           "Returns\n"
           "-------\n"
           "dict\n"
           "    {'graph': the new KnowledgeGraph sharing the changed store,\n"
           "     'nodes_updated': updates made (nodes times properties),\n"
           "     'report_index': index of the 'update' report in the new graph's reports}.\n"
           "    Per-node problems are listed in that report's errors.\n"
           "\n"
           "Raises\n"
           "------\n"
           "ValueError\n"
           "    'No nodes selected for update' (a fresh or empty selection),\n"
           "    'Property names must be strings'.\n"
           "TypeError\n"
           "    'Unsupported value for property ...' for a value such as a date or a list\n"
           "    (nothing is written); arguments of the wrong type.\n"
           "UnicodeEncodeError\n"
           "    A str value or name holding lone surrogates (nothing is written).\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> g.type_filter('Person').filter({'age': {'>': 65}}).update({'retired': True})\n"
           "{'graph': <KnowledgeGraph ...>, 'nodes_updated': 12, 'report_index': 3}",
           py_update),
    method("get_nodes",
           "max_nodes=None, indices=None, parent_type=None, parent_info=None, "
           "flatten_single_parent=True",
           Access::Shared, kGetNodesDoc, py_get_nodes),
    method("to_df", "*, include_type=True, include_id=True", Access::Shared, kToDfDoc, py_to_df),
    method("node_count", "", Access::Shared, kNodeCountDoc, py_node_count),
    method("indices", "", Access::Shared, kIndicesDoc, py_indices),
    method("get_ids", "", Access::Shared, kGetIdsDoc, py_get_ids),
    method("id_values", "", Access::Shared, kIdValuesDoc, py_id_values),
    method("get_node_by_id", "node_type, node_id", Access::Exclusive, kGetNodeByIdDoc,
           py_get_node_by_id),
    method("build_id_indices", "node_types=None", Access::Exclusive, kBuildIdIndicesDoc,
           py_build_id_indices),
    method("reindex", "", Access::Exclusive, kReindexDoc, py_reindex),
    method("vacuum", "", Access::Exclusive, kVacuumDoc, py_vacuum),
    method("graph_info", "", Access::Shared, kGraphInfoDoc, py_graph_info),
    method("node_type_counts", "", Access::Shared, kNodeTypeCountsDoc, py_node_type_counts),
    method("get_connections",
           "indices=None, parent_info=None, include_node_properties=None, "
           "flatten_single_parent=True",
           Access::Shared,
           "The connections of the selected nodes, grouped by parent.\n"
           "\n"
           "For every node of the last selection level (or of `indices`) that has\n"
           "connections: its id, type and its incoming and outgoing connections by\n"
           "connection type, keyed by the other node's title ('Unknown' when the title\n"
           "is not a text; a later connection with the same key replaces the earlier\n"
           "one). A fresh selection gives an empty dict.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "indices : sequence of int, optional\n"
           "    Node indices to report instead of the selection (0 to 2**32-1).\n"
           "parent_info : bool, optional\n"
           "    Add 'parent_id', 'parent_type', 'parent_idx' (when known) and, in the\n"
           "    flat form, 'parent_title'. Default False.\n"
           "include_node_properties : bool, optional\n"
           "    Add 'node_properties' (the other node's properties) to every connection.\n"
           "    Default True.\n"
           "flatten_single_parent : bool, optional\n"
           "    With exactly one group, return its nodes without the outer dict. Default\n"
           "    True.\n"
           "\n"
           "Returns\n"
           "-------\n"
           "dict\n"
           "    Flat: {node title: {'node_id', 'type', 'incoming', 'outgoing'}}, where a\n"
           "    direction maps connection type -> other node's title -> {'node_id',\n"
           "    'connection_properties'[, 'node_properties']}. Grouped: {parent title:\n"
           "    {[parent keys,] 'connections': {node title: ...}}}.\n"
           "\n"
           "Raises\n"
           "------\n"
           "TypeError, OverflowError\n"
           "    Arguments of the wrong type (a str for indices); an index outside 0..2**32-1.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> g.type_filter('Person').filter({'name': 'Ann'}).get_connections()\n"
           "{'Ann': {'node_id': 1, 'type': 'Person', 'incoming': {}, 'outgoing': {...}}}",
           py_get_connections),
    method("get_titles", "max_nodes=None, indices=None", Access::Shared,
           "The titles of the selected nodes, grouped by parent title.\n"
           "\n"
           "Groups of the last selection level: 'Root' for nodes reached from no parent,\n"
           "else the parent's title ('Unknown' when it is not a text or the parent is\n"
           "gone). Groups whose parents share a title share one key (the later group's\n"
           "list). A fresh selection gives an empty dict.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "max_nodes : int, optional\n"
           "    At most this many nodes per group (0 gives empty lists).\n"
           "indices : sequence of int, optional\n"
           "    Keep only the group members with these node indices.\n"
           "\n"
           "Returns\n"
           "-------\n"
           "dict\n"
           "    {group title: [title, ...]}, None for a node that no longer exists.\n"
           "\n"
           "Raises\n"
           "------\n"
           "TypeError, OverflowError\n"
           "    Arguments of the wrong type; a negative or too large number.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> g.type_filter('Person').get_titles(max_nodes=2)\n"
           "{'Root': ['Ann', 'Bob']}",
           py_get_titles),
    method("explain", "", Access::Shared, kExplainDoc, py_explain),
    method("get_properties", "properties, max_nodes=None, indices=None", Access::Shared,
           "Values of the given properties for the selected nodes, grouped by parent title.\n"
           "\n"
           "One tuple per node of each group of the last selection level, holding the\n"
           "values of `properties` in order ('id' and 'title' read the node's id and\n"
           "title); None where a node lacks the property. Group keys as in get_titles.\n"
           "A fresh selection gives an empty dict.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "properties : sequence of str\n"
           "    Property names (a list or tuple; a str alone is refused).\n"
           "max_nodes : int, optional\n"
           "    At most this many nodes per group.\n"
           "indices : sequence of int, optional\n"
           "    Keep only the group members with these node indices.\n"
           "\n"
           "Returns\n"
           "-------\n"
           "dict\n"
           "    {group title: [(value, ...), ...]}.\n"
           "\n"
           "Raises\n"
           "------\n"
           "TypeError, OverflowError\n"
           "    Arguments of the wrong type; a negative or too large number.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> g.type_filter('Person').get_properties(['name', 'age'])\n"
           "{'Root': [('Ann', 40), ('Bob', 25)]}",
           py_get_properties),
    method("unique_values",
           "property, group_by_parent, level_index, indices, store_as, max_length, "
           "keep_selection",
           Access::Exclusive,
           "The distinct values of a property, per group or stored as a property.\n"
           "\n"
           "All seven arguments are required (positionally or by name); each but\n"
           "`property` may be None. Values are distinct by kind and value (1 and 1.0\n"
           "are two values). With `store_as`, each parent's distinct values are written\n"
           "onto the parent as one text: their texts sorted by bytes, joined by ', '.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "property : str\n"
           "    Field to collect: 'id', 'title' or a property name.\n"
           "group_by_parent : bool or None\n"
           "    False merges all groups into one group 'All'; None means True.\n"
           "level_index : int or None\n"
           "    Selection level to read (0 is the first); None means the last level.\n"
           "indices : sequence of int or None\n"
           "    Keep only the group members with these node indices.\n"
           "store_as : str or None\n"
           "    Property name that receives each parent's joined text; a new graph\n"
           "    object is returned instead of the dict.\n"
           "max_length : int or None\n"
           "    With store_as: at most this many texts per parent (a warning line is\n"
           "    printed when a list is cut).\n"
           "keep_selection : bool or None\n"
           "    With store_as: True leaves this object's selection as it is; otherwise\n"
           "    it is reset.\n"
           "\n"
           "Returns\n"
           "-------\n"
           "dict or KnowledgeGraph\n"
           "    {group title: [value, ...]}, or with store_as a new graph object sharing\n"
           "    the changed store.\n"
           "\n"
           "Raises\n"
           "------\n"
           "ValueError\n"
           "    With store_as: 'No nodes to update' when the level has no group.\n"
           "TypeError, OverflowError\n"
           "    Missing arguments or ones of the wrong type; a negative number.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> g.type_filter('Team').traverse('HAS').unique_values('city', None, None, None, "
           "None, None, None)\n"
           "{'Red': ['Oslo', 'Rome'], 'Blue': ['Oslo']}",
           py_unique_values),
    method("traverse",
           "connection_type, level_index=None, direction=None, filter_target=None, "
           "filter_connection=None, sort_target=None, max_nodes=None, new_level=None",
           Access::Exclusive, kTraverseDoc, py_traverse),
    method(
        "selection_to_new_connections", "connection_type, keep_selection, conflict_handling",
        Access::Exclusive,
        "Create connections from the selection's parent-child pairs; returns a new graph object.\n"
        "\n"
        "Connects every parent of the last selection level (as a traversal groups\n"
        "them) to each node of its group with a new connection of `connection_type`\n"
        "without properties. Groups without a parent give no pairs. An existing\n"
        "connection of the same type from the parent to the child is handled by\n"
        "`conflict_handling`; connections of other types are left alone. The store\n"
        "is changed in place when no other object shares it, else copied first.\n"
        "\n"
        "Parameters\n"
        "----------\n"
        "connection_type : str\n"
        "    Type of the new connections.\n"
        "keep_selection : bool or None\n"
        "    True gives the returned graph this object's selection; otherwise a fresh one.\n"
        "conflict_handling : str or None\n"
        "    'update' (None), 'replace', 'skip' or 'preserve', exactly in lower case.\n"
        "\n"
        "Returns\n"
        "-------\n"
        "KnowledgeGraph\n"
        "    A new graph object sharing the changed store; its last report counts the\n"
        "    connections created and skipped.\n"
        "\n"
        "Raises\n"
        "------\n"
        "ValueError\n"
        "    An unknown conflict_handling text; a node type unknown to the store.\n"
        "TypeError\n"
        "    A missing argument or one of the wrong type.\n"
        "\n"
        "Examples\n"
        "--------\n"
        ">>> g2 = g.type_filter('Team').traverse('HAS').selection_to_new_connections('LEADS', "
        "None, None)\n"
        ">>> g2.get_last_report()['connections_created']\n"
        "3",
        py_selection_to_new_connections),
    method(
        "children_properties_to_list",
        "property=None, filter=None, sort=None, max_nodes=None, store_as=None, "
        "max_length=None, keep_selection=None",
        Access::Exclusive,
        "Join a property of each group's nodes into a text, per parent or stored as a property.\n"
        "\n"
        "For every parent group of the last selection level (as a traversal makes\n"
        "them), the values of `property` of the group's nodes as texts joined by\n"
        "', '. The groups can first be filtered, sorted and limited; that narrowing\n"
        "works on a copy and never changes this object's selection.\n"
        "\n"
        "Parameters\n"
        "----------\n"
        "property : str, optional\n"
        "    Field to list: 'title' (default), 'id' or a property name.\n"
        "filter : dict, optional\n"
        "    Condition dict applied to every group first (as for filter).\n"
        "sort : str, tuple or list, optional\n"
        "    Sort specification applied to every group (as for sort).\n"
        "max_nodes : int, optional\n"
        "    At most this many nodes per group.\n"
        "store_as : str, optional\n"
        "    Property name under which each parent receives its text; a new graph\n"
        "    object is returned instead of the dict.\n"
        "max_length : int, optional\n"
        "    Largest length in bytes of each text; longer texts are cut at a character\n"
        "    boundary and end in '...'.\n"
        "keep_selection : bool, optional\n"
        "    With store_as: True gives the returned graph this object's selection.\n"
        "\n"
        "Returns\n"
        "-------\n"
        "dict or KnowledgeGraph\n"
        "    {parent title ('node_<index>' when not a text): joined text}, or with\n"
        "    store_as a new graph object sharing the changed store.\n"
        "\n"
        "Raises\n"
        "------\n"
        "ValueError\n"
        "    With store_as: 'No nodes to update' when no group has a parent; filter\n"
        "    and sort errors.\n"
        "TypeError, OverflowError\n"
        "    Arguments of the wrong type; a negative number.\n"
        "\n"
        "Examples\n"
        "--------\n"
        ">>> g.type_filter('Team').traverse('HAS').children_properties_to_list(max_length=20)\n"
        "{'Red': 'Ann, Bob', 'Blue': 'Cid'}",
        py_children_properties_to_list),
    method("statistics", "property, level_index", Access::Shared,
           "Describe one property over the parent groups of a selection level.\n\n"
           "For every group of the level (the parentless group first, then by parent index)\n"
           "the figures of one property of the group's nodes: how many entries the group has,\n"
           "how many hold a usable value (not None, not an empty text), the kind of those\n"
           "values, and the sum, mean, minimum and maximum of those that read as numbers\n"
           "(ints, floats, and texts holding a number).\n\n"
           "Parameters\n"
           "----------\n"
           "property : str\n"
           "    Property name, looked up among the node properties only (not id, title, type).\n"
           "level_index : int or None\n"
           "    Index of the selection level (0 is the first); None means the last level.\n"
           "    A level past the end gives empty lists.\n\n"
           "Returns\n"
           "-------\n"
           "dict\n"
           "    Parallel lists, one element per group, under the keys parent_idx, parent_type,\n"
           "    parent_title, parent_id, property, value_type ('null', a kind such as 'int64',\n"
           "    or 'mixed'), children_count, property_count, valid_count, sum, avg, min, max.\n"
           "    The four figures are None for a group without a numeric value. avg divides\n"
           "    the sum by valid_count.\n\n"
           "Raises\n"
           "------\n"
           "TypeError\n"
           "    A missing argument or one of the wrong type.\n"
           "OverflowError\n"
           "    A negative level_index.\n\n"
           "Examples\n"
           "--------\n"
           ">>> g.type_filter('City').traverse('LOCATED_IN').statistics('population', None)\n"
           "{'parent_idx': [0], ..., 'sum': [2100000.0], ...}",
           py_statistics),
    method("calculate",
           "expression, level_index=None, store_as=None, keep_selection=None, "
           "aggregate_connections=None",
           Access::Exclusive,
           "Evaluate an arithmetic expression over a selection level.\n\n"
           "Without an aggregate the expression is evaluated once per node of the level;\n"
           "with one aggregate at the start (sum, avg/mean/average, std, min, max, count) once\n"
           "per parent group over the group's nodes; with aggregate_connections=True once per\n"
           "parent over the connections to its children (their properties plus\n"
           "'connection_type'). Texts that read as numbers count as numbers; integer\n"
           "arithmetic wraps; division by zero gives None.\n\n"
           "Parameters\n"
           "----------\n"
           "expression : str\n"
           "    The expression: property names, numbers, + - * / and parentheses, e.g.\n"
           "    'price * quantity - discount' or 'sum(weight)'. There is no unary minus.\n"
           "level_index : int, optional\n"
           "    Selection level to evaluate (0 is the first); default the last level.\n"
           "store_as : str, optional\n"
           "    Property name; the results are written onto the nodes (per node) or the\n"
           "    parents (aggregates) and a new graph object is returned.\n"
           "keep_selection : bool, optional\n"
           "    With store_as: True keeps this object's selection on the returned object,\n"
           "    otherwise it gets a fresh one.\n"
           "aggregate_connections : bool, optional\n"
           "    Aggregate over connections instead of child nodes (needs a traversal).\n\n"
           "Returns\n"
           "-------\n"
           "dict or KnowledgeGraph\n"
           "    Without store_as a dict from the node's (or parent's) title to the number;\n"
           "    'node_<index>' or 'result_<position>' when the title is not a text. Failed\n"
           "    nodes are left out; non-numeric results are None. With store_as a new graph\n"
           "    object sharing the changed store.\n\n"
           "Raises\n"
           "------\n"
           "ValueError\n"
           "    'Error evaluating expression ...' for a bad expression, level or schema\n"
           "    property; 'Error in calculation ...' when every node or group failed.\n"
           "TypeError, OverflowError\n"
           "    Arguments of the wrong type; a negative level_index.\n\n"
           "Examples\n"
           "--------\n"
           ">>> g.type_filter('Product').calculate('price * quantity')\n"
           "{'Widget': 30.0, 'Gadget': 12.5}",
           py_calculate),
    method("count", "level_index, group_by_parent, store_as, keep_selection", Access::Exclusive,
           "Count the entries of a selection level, in total or per parent group.\n\n"
           "Counts entries as the selection stores them: a node listed under two parents\n"
           "counts twice. All four arguments are required; each may be None.\n\n"
           "Parameters\n"
           "----------\n"
           "level_index : int or None\n"
           "    Selection level (0 is the first); None means the last level.\n"
           "group_by_parent : bool or None\n"
           "    Count per parent group; None means True when the selection has more than one\n"
           "    level (after a traversal), else False.\n"
           "store_as : str or None\n"
           "    Property name: write the counts as integers onto the nodes (total) or the\n"
           "    parents (grouped) and return a new graph object.\n"
           "keep_selection : bool or None\n"
           "    With store_as: True keeps this object's selection on the returned object.\n\n"
           "Returns\n"
           "-------\n"
           "int, dict or KnowledgeGraph\n"
           "    The level size; or a dict from parent title ('node_<index>' for a title that\n"
           "    is not a text, 'result_<position>' without parent) to the group's count; or,\n"
           "    with store_as, a new graph object sharing the changed store.\n\n"
           "Raises\n"
           "------\n"
           "ValueError\n"
           "    'No valid level found at index N' for an ungrouped count of a missing level;\n"
           "    'No valid nodes found to store ...' when nothing can be written.\n"
           "TypeError, OverflowError\n"
           "    Missing or wrongly typed arguments; a negative level_index.\n\n"
           "Examples\n"
           "--------\n"
           ">>> g.type_filter('Person').traverse('KNOWS').count(None, None, None, None)\n"
           "{'Alice': 2, 'Bob': 1}",
           py_count),
    method("get_schema", "", Access::Shared, kGetSchemaDoc, py_get_schema),
    method("get_selection", "", Access::Shared, kGetSelectionDoc, py_get_selection),
    method("clear", "", Access::Exclusive, kClearDoc, py_clear),
    method("save", "path", Access::Exclusive, kSaveDoc, py_save),
    method("get_last_report", "", Access::Shared, kGetLastReportDoc, py_get_last_report),
    method("get_operation_index", "", Access::Shared, kGetOperationIndexDoc,
           py_get_operation_index),
    method("get_report_history", "", Access::Shared, kGetReportHistoryDoc, py_get_report_history),
    method("union", "other", Access::Shared,
           "Perform union of two selections - combines all nodes from both selections\n"
           "Returns a new KnowledgeGraph with the union of both selections",
           py_union),
    method("intersection", "other", Access::Shared,
           "Perform intersection of two selections - keeps only nodes present in both\n"
           "Returns a new KnowledgeGraph with only nodes that exist in both selections",
           py_intersection),
    method("difference", "other", Access::Shared,
           "Perform difference of two selections - keeps nodes in self but not in other\n"
           "Returns a new KnowledgeGraph with nodes from self that are not in other",
           py_difference),
    method("symmetric_difference", "other", Access::Shared,
           "Perform symmetric difference of two selections - keeps nodes in either but not "
           "both\n"
           "Returns a new KnowledgeGraph with nodes that are in exactly one of the selections",
           py_symmetric_difference),
    method("define_schema", "schema_dict", Access::Exclusive, kDefineSchemaDoc, py_define_schema),
    method("validate_schema", "strict=None", Access::Shared, kValidateSchemaDoc,
           py_validate_schema),
    method("has_schema", "", Access::Shared, kHasSchemaDoc, py_has_schema),
    method("clear_schema", "", Access::Exclusive, kClearSchemaDoc, py_clear_schema),
    method("get_schema_definition", "", Access::Shared, kGetSchemaDefinitionDoc,
           py_get_schema_definition),
    method("shortest_path", "source_type, source_id, target_type, target_id", Access::Shared,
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
           "    print(p['length'], [n['title'] for n in p['path']])",
           py_shortest_path),
    method(
        "shortest_path_length", "source_type, source_id, target_type, target_id", Access::Shared,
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
        "    print(hops)",
        py_shortest_path_length),
    method("shortest_path_lengths_batch", "node_type, pairs", Access::Shared,
           "Batch shortest path lengths — computes distances for multiple pairs at once.\n\n"
           "The adjacency is built once for all pairs, and the visited-tracking allocation is "
           "reused between pairs.\n\n"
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
           "    # [2, None]",
           py_shortest_path_lengths_batch),
    method("shortest_path_ids", "source_type, source_id, target_type, target_id", Access::Shared,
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
           "    # [1, 4, 7]",
           py_shortest_path_ids),
    method("shortest_path_indices", "source_type, source_id, target_type, target_id",
           Access::Shared,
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
           "    # [0, 3, 6]",
           py_shortest_path_indices),
    method("all_paths", "source_type, source_id, target_type, target_id, max_hops", Access::Shared,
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
           "Warning: This can be expensive for graphs with many paths!",
           py_all_paths),
    method("connected_components", "weak=None, titles_only=None", Access::Shared,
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
           "    print(len(comps), len(comps[0]))",
           py_connected_components),
    method("are_connected", "source_type, source_id, target_type, target_id", Access::Shared,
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
           "    # True",
           py_are_connected),
    method("get_degrees", "", Access::Shared,
           "Get the degree (number of connections) for nodes in the current selection.\n\n"
           "Reads the last selection level; a self-loop counts 2 and every parallel connection "
           "counts.\n\n"
           "Returns:\n"
           "    A dictionary mapping node titles to their degree counts\n\n"
           "Example:\n"
           "    graph.type_filter('Person').get_degrees()\n"
           "    # {'Ada': 3, 'Brian': 1}",
           py_get_degrees),
    method(
        "betweenness_centrality", "normalized=None, sample_size=None, top_k=None, as_dict=None",
        Access::Shared,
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
        "    print(top[0]['title'], top[0]['score'])",
        py_betweenness_centrality),
    method(
        "pagerank",
        "damping_factor=None, max_iterations=None, tolerance=None, top_k=None, as_dict=None",
        Access::Shared,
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
        "    print(top[0]['title'], top[0]['score'])",
        py_pagerank),
    method(
        "degree_centrality", "normalized=None, top_k=None, as_dict=None", Access::Shared,
        "Calculate degree centrality for nodes in the graph.\n\n"
        "Args:\n"
        "    normalized: If True, normalize by (n-1) for values in [0, 1] (default: True)\n"
        "    top_k: Return only the top K nodes by centrality (default: all)\n"
        "    as_dict: If True, return a dict title -> score instead (default: False)\n\n"
        "Returns:\n"
        "    A list of node dicts ('type', 'title', 'id', 'score') sorted by score descending\n\n"
        "Example:\n"
        "    top = graph.degree_centrality(top_k=10)\n"
        "    print(top[0]['title'], top[0]['score'])",
        py_degree_centrality),
    method(
        "closeness_centrality", "normalized=None, top_k=None, as_dict=None", Access::Shared,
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
        "    print(top[0]['title'], top[0]['score'])",
        py_closeness_centrality),
    method("louvain_communities", "weight_property=None, resolution=None", Access::Shared,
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
           "    print(res['num_communities'], res['modularity'])",
           py_louvain_communities),
    method("label_propagation", "max_iterations=None", Access::Shared,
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
           "    print(res['num_communities'])",
           py_label_propagation),
    method("expand", "hops=None", Access::Exclusive, kExpandDoc, py_expand),
    method("to_subgraph", "", Access::Shared, kToSubgraphDoc, py_to_subgraph),
    method("subgraph_stats", "", Access::Shared, kSubgraphStatsDoc, py_subgraph_stats),
    method("export", "path, format=None, selection_only=None", Access::Shared, kExportDoc,
           py_export),
    method("export_string", "format, selection_only=None", Access::Shared, kExportStringDoc,
           py_export_string),
    method("create_index", "node_type, property", Access::Exclusive, kCreateIndexDoc,
           py_create_index),
    method("drop_index", "node_type, property", Access::Exclusive, kDropIndexDoc, py_drop_index),
    method("list_indexes", "", Access::Shared, kListIndexesDoc, py_list_indexes),
    method("has_index", "node_type, property", Access::Shared, kHasIndexDoc, py_has_index),
    method("index_stats", "node_type, property", Access::Shared, kIndexStatsDoc, py_index_stats),
    method("rebuild_indexes", "", Access::Exclusive, kRebuildIndexesDoc, py_rebuild_indexes),
    method("create_composite_index", "node_type, properties", Access::Exclusive,
           kCreateCompositeIndexDoc, py_create_composite_index),
    method("drop_composite_index", "node_type, properties", Access::Exclusive,
           kDropCompositeIndexDoc, py_drop_composite_index),
    method("list_composite_indexes", "", Access::Shared, kListCompositeIndexesDoc,
           py_list_composite_indexes),
    method("has_composite_index", "node_type, properties", Access::Shared, kHasCompositeIndexDoc,
           py_has_composite_index),
    method("composite_index_stats", "node_type, properties", Access::Shared,
           kCompositeIndexStatsDoc, py_composite_index_stats),
    method("match_pattern", "pattern, max_matches=None", Access::Shared, kMatchPatternDoc,
           py_match_pattern),
    method("cypher", "query, *, to_df=False, params=None", Access::Exclusive, kCypherDoc,
           py_cypher),
    attribute("last_mutation_stats", kLastMutationStatsDoc, py_last_mutation_stats),
    method("within_bounds", "min_lat, max_lat, min_lon, max_lon, lat_field=None, lon_field=None",
           Access::Exclusive,
           "Filter nodes within a geographic bounding box.\n"
           "\n"
           "Keeps the nodes of the current selection whose latitude and longitude lie\n"
           "inside the box, edges included. The box does not wrap around the 180th\n"
           "meridian. Nodes without both coordinates are skipped.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "min_lat, max_lat : float\n"
           "    Latitude range in degrees (inclusive).\n"
           "min_lon, max_lon : float\n"
           "    Longitude range in degrees (inclusive).\n"
           "lat_field : str, optional\n"
           "    Property holding the latitude; default \"latitude\". Values may be floats,\n"
           "    integers or decimal texts.\n"
           "lon_field : str, optional\n"
           "    Property holding the longitude; default \"longitude\".\n"
           "\n"
           "Returns\n"
           "-------\n"
           "KnowledgeGraph\n"
           "    A new object whose selection holds the passing nodes in one group, with\n"
           "    the single plan step WITHIN_BOUNDS; this object is unchanged.\n"
           "\n"
           "Raises\n"
           "------\n"
           "TypeError\n"
           "    A bound that is not a number, or a field name that is not a str.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> nordic = kg.type_filter(\"City\").within_bounds(55.0, 72.0, 4.0, 32.0)\n"
           ">>> nordic.get_nodes()\n",
           py_within_bounds),
    method("near_point", "center_lat, center_lon, max_distance, lat_field=None, lon_field=None",
           Access::Exclusive,
           "Filter nodes within a certain distance of a point.\n"
           "\n"
           "The distance is Euclidean in degrees, sqrt(dlat**2 + dlon**2), and only an\n"
           "approximation (1 degree of latitude is about 111 km); use near_point_km for\n"
           "kilometres. Nodes without both coordinates are skipped.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "center_lat, center_lon : float\n"
           "    The centre in degrees.\n"
           "max_distance : float\n"
           "    Largest distance in degrees (inclusive).\n"
           "lat_field : str, optional\n"
           "    Property holding the latitude; default \"latitude\".\n"
           "lon_field : str, optional\n"
           "    Property holding the longitude; default \"longitude\".\n"
           "\n"
           "Returns\n"
           "-------\n"
           "KnowledgeGraph\n"
           "    A new object whose selection holds the passing nodes in one group, with\n"
           "    the single plan step NEAR_POINT; this object is unchanged.\n"
           "\n"
           "Raises\n"
           "------\n"
           "TypeError\n"
           "    A coordinate or distance that is not a number, or a field name that is\n"
           "    not a str.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> near = kg.type_filter(\"City\").near_point(60.39, 5.32, 0.5)\n"
           ">>> near.get_nodes()\n",
           py_near_point),
    method("near_point_km",
           "center_lat, center_lon, max_distance_km, lat_field=None, lon_field=None",
           Access::Exclusive,
           "Filter nodes within a certain distance of a point (in kilometers).\n"
           "\n"
           "Uses the Haversine formula (great-circle distance on a sphere of radius\n"
           "6371 km). Nodes without both coordinates are skipped.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "center_lat, center_lon : float\n"
           "    The centre in degrees.\n"
           "max_distance_km : float\n"
           "    Largest distance in kilometres (inclusive).\n"
           "lat_field : str, optional\n"
           "    Property holding the latitude; default \"latitude\".\n"
           "lon_field : str, optional\n"
           "    Property holding the longitude; default \"longitude\".\n"
           "\n"
           "Returns\n"
           "-------\n"
           "KnowledgeGraph\n"
           "    A new object whose selection holds the passing nodes in one group, with\n"
           "    the single plan step NEAR_POINT_KM; this object is unchanged.\n"
           "\n"
           "Raises\n"
           "------\n"
           "TypeError\n"
           "    A coordinate or distance that is not a number, or a field name that is\n"
           "    not a str.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> near = kg.type_filter(\"City\").near_point_km(60.39, 5.32, 50.0)\n"
           ">>> near.get_nodes()\n",
           py_near_point_km),
    method("near_point_km_from_wkt", "center_lat, center_lon, max_distance_km, geometry_field=None",
           Access::Exclusive,
           "Filter nodes within distance of a point using WKT geometry centroids.\n"
           "\n"
           "Measures the Haversine distance from the centre to the centroid of each\n"
           "node's WKT geometry (not to its nearest point). Nodes whose geometry is\n"
           "missing, unreadable or without a centroid (a geometry collection, an empty\n"
           "geometry) are skipped.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "center_lat, center_lon : float\n"
           "    The centre in degrees.\n"
           "max_distance_km : float\n"
           "    Largest distance in kilometres (inclusive).\n"
           "geometry_field : str, optional\n"
           "    Property holding the WKT text; default \"geometry\".\n"
           "\n"
           "Returns\n"
           "-------\n"
           "KnowledgeGraph\n"
           "    A new object whose selection holds the passing nodes in one group, with\n"
           "    the single plan step NEAR_POINT_KM_WKT; this object is unchanged.\n"
           "\n"
           "Raises\n"
           "------\n"
           "TypeError\n"
           "    A coordinate or distance that is not a number, or a field name that is\n"
           "    not a str.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> near = kg.type_filter(\"Field\").near_point_km_from_wkt(61.0, 2.0, 25.0)\n"
           ">>> near.get_nodes()\n",
           py_near_point_km_from_wkt),
    method("contains_point", "lat, lon, geometry_field=None", Access::Exclusive,
           "Filter nodes whose WKT polygon contains a query point.\n"
           "\n"
           "Keeps the nodes whose geometry is a POLYGON or MULTIPOLYGON containing the\n"
           "point x = lon, y = lat: inside the exterior ring and outside every hole. A\n"
           "point on a ring is not contained; other geometry kinds never are.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "lat, lon : float\n"
           "    The point in degrees (lat is y, lon is x).\n"
           "geometry_field : str, optional\n"
           "    Property holding the WKT text; default \"geometry\".\n"
           "\n"
           "Returns\n"
           "-------\n"
           "KnowledgeGraph\n"
           "    A new object whose selection holds the passing nodes in one group, with\n"
           "    the single plan step CONTAINS_POINT; this object is unchanged.\n"
           "\n"
           "Raises\n"
           "------\n"
           "TypeError\n"
           "    A coordinate that is not a number, or a field name that is not a str.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> hit = kg.type_filter(\"Block\").contains_point(lat=61.4, lon=4.0)\n"
           ">>> hit.get_nodes()\n",
           py_contains_point),
    method("intersects_geometry", "query_wkt, geometry_field=None", Access::Exclusive,
           "Filter nodes whose geometry intersects with a WKT geometry.\n"
           "\n"
           "Tests by geometry kind: two points match when their coordinates are equal;\n"
           "a point and a polygon when the polygon contains the point (boundary\n"
           "excluded); line strings and polygons when they share at least one point.\n"
           "A point never matches a line string, and multi-geometries and collections\n"
           "never match, on either side.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "query_wkt : str\n"
           "    The query geometry as WKT; read once per call.\n"
           "geometry_field : str, optional\n"
           "    Property holding each node's WKT text; default \"geometry\".\n"
           "\n"
           "Returns\n"
           "-------\n"
           "KnowledgeGraph\n"
           "    A new object whose selection holds the passing nodes in one group, with\n"
           "    the single plan step INTERSECTS_GEOMETRY; this object is unchanged.\n"
           "\n"
           "Raises\n"
           "------\n"
           "ValueError\n"
           "    \"Invalid WKT: ...\" when the query does not read as WKT.\n"
           "TypeError\n"
           "    A query or field name that is not a str.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> box = \"POLYGON((4 60, 6 60, 6 62, 4 62, 4 60))\"\n"
           ">>> kg.type_filter(\"Field\").intersects_geometry(box).get_nodes()\n",
           py_intersects_geometry),
    method("get_bounds", "lat_field=None, lon_field=None", Access::Shared,
           "Get the geographic bounds of nodes in the current selection.\n"
           "\n"
           "The smallest latitude/longitude box around the nodes of the current\n"
           "selection that have both coordinates. NaN coordinates are ignored.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "lat_field : str, optional\n"
           "    Property holding the latitude; default \"latitude\".\n"
           "lon_field : str, optional\n"
           "    Property holding the longitude; default \"longitude\".\n"
           "\n"
           "Returns\n"
           "-------\n"
           "dict or None\n"
           "    {\"min_lat\", \"max_lat\", \"min_lon\", \"max_lon\"} as floats, or None when\n"
           "    no selected node has coordinates.\n"
           "\n"
           "Raises\n"
           "------\n"
           "TypeError\n"
           "    A field name that is not a str.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> kg.type_filter(\"City\").get_bounds()\n"
           "{'min_lat': 58.97, 'max_lat': 69.65, 'min_lon': 5.32, 'max_lon': 18.96}\n",
           py_get_bounds),
    method("get_centroid", "lat_field=None, lon_field=None", Access::Shared,
           "Get the centroid (center point) of nodes in the current selection.\n"
           "\n"
           "The mean latitude and longitude of the selected nodes that have both\n"
           "coordinates (a node selected twice counts twice).\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "lat_field : str, optional\n"
           "    Property holding the latitude; default \"latitude\".\n"
           "lon_field : str, optional\n"
           "    Property holding the longitude; default \"longitude\".\n"
           "\n"
           "Returns\n"
           "-------\n"
           "dict or None\n"
           "    {\"latitude\", \"longitude\"} as floats, or None when no selected node has\n"
           "    coordinates.\n"
           "\n"
           "Raises\n"
           "------\n"
           "TypeError\n"
           "    A field name that is not a str.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> kg.type_filter(\"City\").get_centroid()\n"
           "{'latitude': 63.1, 'longitude': 10.4}\n",
           py_get_centroid),
    method("wkt_centroid", "wkt_string", Access::Shared,
           "Calculate the centroid (center point) of a WKT geometry string.\n"
           "\n"
           "A point is its own centroid, a multipoint the mean of its points, lines and\n"
           "polygons the length- and area-weighted centroids (holes subtracted). Z and\n"
           "M values are ignored. Does not read the graph.\n"
           "\n"
           "Parameters\n"
           "----------\n"
           "wkt_string : str\n"
           "    The geometry as WKT (x is the longitude, y the latitude).\n"
           "\n"
           "Returns\n"
           "-------\n"
           "dict\n"
           "    {\"latitude\": y, \"longitude\": x} as floats.\n"
           "\n"
           "Raises\n"
           "------\n"
           "ValueError\n"
           "    \"Failed to calculate centroid: Invalid WKT: ...\" for a text that does\n"
           "    not read; \"Failed to calculate centroid: Could not calculate centroid for\n"
           "    geometry\" for a geometry collection or a geometry without coordinates.\n"
           "TypeError\n"
           "    A wkt_string that is not a str.\n"
           "\n"
           "Examples\n"
           "--------\n"
           ">>> kg.wkt_centroid(\"POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))\")\n"
           "{'latitude': 0.5, 'longitude': 0.5}\n",
           py_wkt_centroid),

};

}  // namespace

PyObject* create_knowledge_graph_class() {
  using Members = MemberTable<kKnowledgeGraphMembers>;
  return create_graph_type(Members::methods(), Members::getsets());
}

size_t knowledge_graph_member_count() { return std::size(kKnowledgeGraphMembers); }

}  // namespace mavel::mod
