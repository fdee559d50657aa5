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
#include "graph/mod/methods_bulk.h"
#include "graph/mod/methods_calculations.h"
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
           "Set properties on the selected nodes; returns a dict with the new graph, the count "
           "and the report index.",
           nullptr),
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
           Access::Shared, "The connections of the selected nodes, grouped by parent.", nullptr),
    method("get_titles", "max_nodes=None, indices=None", Access::Shared,
           "The titles of the selected nodes, grouped by parent title.", nullptr),
    method("explain", "", Access::Shared, kExplainDoc, py_explain),
    method("get_properties", "properties, max_nodes=None, indices=None", Access::Shared,
           "Values of the given properties for the selected nodes, grouped by parent title.",
           nullptr),
    method("unique_values",
           "property, group_by_parent, level_index, indices, store_as, max_length, "
           "keep_selection",
           Access::Exclusive,
           "The distinct values of a property, per group or stored as a property.", nullptr),
    method("traverse",
           "connection_type, level_index=None, direction=None, filter_target=None, "
           "filter_connection=None, sort_target=None, max_nodes=None, new_level=None",
           Access::Exclusive, kTraverseDoc, py_traverse),
    method("selection_to_new_connections", "connection_type, keep_selection, conflict_handling",
           Access::Exclusive,
           "Create connections from the selection's parent-child pairs; returns a new graph "
           "object.",
           nullptr),
    method("children_properties_to_list",
           "property=None, filter=None, sort=None, max_nodes=None, store_as=None, "
           "max_length=None, keep_selection=None",
           Access::Exclusive,
           "Join a property of each group's nodes into a text, per parent or stored as a "
           "property.",
           nullptr),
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
           "The shortest path between two nodes as a dict, or None.", nullptr),
    method("shortest_path_length", "source_type, source_id, target_type, target_id", Access::Shared,
           "The hop count of the shortest path between two nodes, or None.", nullptr),
    method("shortest_path_lengths_batch", "node_type, pairs", Access::Shared,
           "The shortest path hop counts for a list of id pairs.", nullptr),
    method("shortest_path_ids", "source_type, source_id, target_type, target_id", Access::Shared,
           "The node ids along the shortest path, or None.", nullptr),
    method("shortest_path_indices", "source_type, source_id, target_type, target_id",
           Access::Shared, "The node indices along the shortest path, or None.", nullptr),
    method("all_paths", "source_type, source_id, target_type, target_id, max_hops", Access::Shared,
           "All paths between two nodes up to a hop limit.", nullptr),
    method("connected_components", "weak=None, titles_only=None", Access::Shared,
           "The connected components of the graph.", nullptr),
    method("are_connected", "source_type, source_id, target_type, target_id", Access::Shared,
           "True when a path joins the two nodes.", nullptr),
    method("get_degrees", "", Access::Shared, "The degree of each selected node, keyed by title.",
           nullptr),
    method("betweenness_centrality", "normalized=None, sample_size=None, top_k=None, as_dict=None",
           Access::Shared, "Betweenness centrality scores.", nullptr),
    method("pagerank",
           "damping_factor=None, max_iterations=None, tolerance=None, top_k=None, as_dict=None",
           Access::Shared, "PageRank scores.", nullptr),
    method("degree_centrality", "normalized=None, top_k=None, as_dict=None", Access::Shared,
           "Degree centrality scores.", nullptr),
    method("closeness_centrality", "normalized=None, top_k=None, as_dict=None", Access::Shared,
           "Closeness centrality scores.", nullptr),
    method("louvain_communities", "weight_property=None, resolution=None", Access::Shared,
           "Communities found by the Louvain method.", nullptr),
    method("label_propagation", "max_iterations=None", Access::Shared,
           "Communities found by label propagation.", nullptr),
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
    method("cypher", "query, *, to_df=False, params=None", Access::Exclusive,
           "Run a Cypher query; returns rows, a dict with counters, a plan text or a DataFrame.",
           nullptr),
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
