"""The module surface and the KnowledgeGraph class shell.

Module attributes, the class's Python-level rules, the text signatures and registration
order of its members, and the copy-on-write rules of the object record (through the
test-only module mavel_binder_testext, which builds its class from the same shell code).
"""

import sys
import weakref

import pytest

import mavel_binder_testext as ext
from child_python import run_python
import mavel_graph
from mavel_graph import KnowledgeGraph

# Every member of the class in registration order: (name, parameters of the text
# signature without $self), None for the read-only attributes.
MEMBERS = [
    ("add_nodes",
     "data, node_type, unique_id_field, node_title_field=None, columns=None, "
     "conflict_handling=None, skip_columns=None, column_types=None"),
    ("add_connections",
     "data, connection_type, source_type, source_id_field, target_type, target_id_field, "
     "source_title_field=None, target_title_field=None, columns=None, skip_columns=None, "
     "conflict_handling=None, column_types=None"),
    ("node_types", None),
    ("add_nodes_bulk", "nodes"),
    ("add_connections_bulk", "connections"),
    ("add_connections_from_source", "connections"),
    ("add_connections_internal", "connections, filter_to_loaded"),
    ("type_filter", "node_type, sort=None, max_nodes=None"),
    ("filter", "conditions, sort=None, max_nodes=None"),
    ("filter_orphans", "include_orphans=None, sort=None, max_nodes=None"),
    ("sort", "sort, ascending=None"),
    ("max_nodes", "max_per_group"),
    ("valid_at", "date, date_from_field=None, date_to_field=None"),
    ("valid_during", "start_date, end_date, date_from_field=None, date_to_field=None"),
    ("update", "properties, keep_selection=None"),
    ("get_nodes",
     "max_nodes=None, indices=None, parent_type=None, parent_info=None, "
     "flatten_single_parent=True"),
    ("to_df", "*, include_type=True, include_id=True"),
    ("node_count", ""),
    ("indices", ""),
    ("get_ids", ""),
    ("id_values", ""),
    ("get_node_by_id", "node_type, node_id"),
    ("build_id_indices", "node_types=None"),
    ("reindex", ""),
    ("vacuum", ""),
    ("graph_info", ""),
    ("node_type_counts", ""),
    ("get_connections",
     "indices=None, parent_info=None, include_node_properties=None, "
     "flatten_single_parent=True"),
    ("get_titles", "max_nodes=None, indices=None"),
    ("explain", ""),
    ("get_properties", "properties, max_nodes=None, indices=None"),
    ("unique_values",
     "property, group_by_parent, level_index, indices, store_as, max_length, keep_selection"),
    ("traverse",
     "connection_type, level_index=None, direction=None, filter_target=None, "
     "filter_connection=None, sort_target=None, max_nodes=None, new_level=None"),
    ("selection_to_new_connections", "connection_type, keep_selection, conflict_handling"),
    ("children_properties_to_list",
     "property=None, filter=None, sort=None, max_nodes=None, store_as=None, max_length=None,"
     " keep_selection=None"),
    ("statistics", "property, level_index"),
    ("calculate",
     "expression, level_index=None, store_as=None, keep_selection=None, "
     "aggregate_connections=None"),
    ("count", "level_index, group_by_parent, store_as, keep_selection"),
    ("get_schema", ""),
    ("get_selection", ""),
    ("clear", ""),
    ("save", "path"),
    ("get_last_report", ""),
    ("get_operation_index", ""),
    ("get_report_history", ""),
    ("union", "other"),
    ("intersection", "other"),
    ("difference", "other"),
    ("symmetric_difference", "other"),
    ("define_schema", "schema_dict"),
    ("validate_schema", "strict=None"),
    ("has_schema", ""),
    ("clear_schema", ""),
    ("get_schema_definition", ""),
    ("shortest_path", "source_type, source_id, target_type, target_id"),
    ("shortest_path_length", "source_type, source_id, target_type, target_id"),
    ("shortest_path_lengths_batch", "node_type, pairs"),
    ("shortest_path_ids", "source_type, source_id, target_type, target_id"),
    ("shortest_path_indices", "source_type, source_id, target_type, target_id"),
    ("all_paths", "source_type, source_id, target_type, target_id, max_hops"),
    ("connected_components", "weak=None, titles_only=None"),
    ("are_connected", "source_type, source_id, target_type, target_id"),
    ("get_degrees", ""),
    ("betweenness_centrality", "normalized=None, sample_size=None, top_k=None, as_dict=None"),
    ("pagerank",
     "damping_factor=None, max_iterations=None, tolerance=None, top_k=None, as_dict=None"),
    ("degree_centrality", "normalized=None, top_k=None, as_dict=None"),
    ("closeness_centrality", "normalized=None, top_k=None, as_dict=None"),
    ("louvain_communities", "weight_property=None, resolution=None"),
    ("label_propagation", "max_iterations=None"),
    ("expand", "hops=None"),
    ("to_subgraph", ""),
    ("subgraph_stats", ""),
    ("export", "path, format=None, selection_only=None"),
    ("export_string", "format, selection_only=None"),
    ("create_index", "node_type, property"),
    ("drop_index", "node_type, property"),
    ("list_indexes", ""),
    ("has_index", "node_type, property"),
    ("index_stats", "node_type, property"),
    ("rebuild_indexes", ""),
    ("create_composite_index", "node_type, properties"),
    ("drop_composite_index", "node_type, properties"),
    ("list_composite_indexes", ""),
    ("has_composite_index", "node_type, properties"),
    ("composite_index_stats", "node_type, properties"),
    ("match_pattern", "pattern, max_matches=None"),
    ("cypher", "query, *, to_df=False, params=None"),
    ("last_mutation_stats", None),
    ("within_bounds", "min_lat, max_lat, min_lon, max_lon, lat_field=None, lon_field=None"),
    ("near_point", "center_lat, center_lon, max_distance, lat_field=None, lon_field=None"),
    ("near_point_km", "center_lat, center_lon, max_distance_km, lat_field=None, lon_field=None"),
    ("near_point_km_from_wkt", "center_lat, center_lon, max_distance_km, geometry_field=None"),
    ("contains_point", "lat, lon, geometry_field=None"),
    ("intersects_geometry", "query_wkt, geometry_field=None"),
    ("get_bounds", "lat_field=None, lon_field=None"),
    ("get_centroid", "lat_field=None, lon_field=None"),
    ("wkt_centroid", "wkt_string"),
]

EXCLUSIVE = set("""
    add_nodes add_connections add_nodes_bulk add_connections_bulk add_connections_from_source
    add_connections_internal type_filter filter filter_orphans sort max_nodes valid_at
    valid_during update get_node_by_id build_id_indices reindex vacuum unique_values traverse
    selection_to_new_connections children_properties_to_list calculate count clear save
    define_schema clear_schema expand create_index drop_index rebuild_indexes
    create_composite_index drop_composite_index cypher within_bounds near_point near_point_km
    near_point_km_from_wkt contains_point intersects_geometry
""".split())


def test_module_attributes():
    assert mavel_graph.__version__ == "0.4.21"
    assert mavel_graph.__all__ == ["__version__", "load", "KnowledgeGraph"]
    assert not mavel_graph.__doc__
    assert mavel_graph.load.__text_signature__ == "(path)"
    assert mavel_graph.load.__doc__ is None


SUBINTERPRETER_CODE = """
import sys
sys.path[:0] = PATHS
try:
    import mavel_graph
    print("imported")
except ImportError:
    print("ImportError")
"""

ONCE_PER_PROCESS_SCRIPT = """
import sys
import mavel_graph as first
del sys.modules["mavel_graph"]
import mavel_graph as second
print(first is second, first.KnowledgeGraph is second.KnowledgeGraph)
try:
    import _interpreters as interpreters
    sub = interpreters.create("legacy")
    interpreters.exec(sub, CODE)
except ImportError:
    import _xxsubinterpreters as interpreters
    interpreters.run_string(interpreters.create(), CODE)
"""


def test_module_is_made_once_per_process():
    """A repeated import in the same interpreter gives back the same module and class; an
    import from a second interpreter of the process is refused."""
    code = SUBINTERPRETER_CODE.replace("PATHS", repr(sys.path))
    script = ONCE_PER_PROCESS_SCRIPT.replace("CODE", repr(code))
    assert run_python(script).split("\n")[:2] == ["True True", "ImportError"]


def test_load_binds_its_path():
    with pytest.raises(TypeError) as info:
        mavel_graph.load()
    assert str(info.value) == "load() missing 1 required positional argument: 'path'"
    with pytest.raises(TypeError) as info:
        mavel_graph.load(3)
    assert str(info.value) == "argument 'path': 'int' object cannot be cast as 'str'"
    with pytest.raises(TypeError) as info:
        mavel_graph.load("a.mgf", mode="r")
    assert str(info.value) == "load() got an unexpected keyword argument 'mode'"


def test_class_identity():
    assert KnowledgeGraph.__module__ == "builtins"
    assert KnowledgeGraph.__name__ == KnowledgeGraph.__qualname__ == "KnowledgeGraph"
    assert KnowledgeGraph.__doc__ == "KnowledgeGraph()"
    assert repr(KnowledgeGraph) == "<class 'KnowledgeGraph'>"
    assert repr(KnowledgeGraph()).startswith("<KnowledgeGraph object at ")


def test_class_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (KnowledgeGraph,), {})


def test_objects_have_no_dict_and_no_weakrefs(empty_graph):
    with pytest.raises(AttributeError):
        empty_graph.anything = 1
    with pytest.raises(AttributeError):
        empty_graph.node_types = []
    with pytest.raises(AttributeError):
        empty_graph.last_mutation_stats = None
    with pytest.raises(TypeError):
        weakref.ref(empty_graph)
    assert not hasattr(empty_graph, "__dict__")


def test_objects_use_the_default_protocols(empty_graph):
    other = KnowledgeGraph()
    assert empty_graph == empty_graph and empty_graph != other
    assert len({empty_graph, other, empty_graph}) == 2
    with pytest.raises(TypeError):
        len(empty_graph)
    with pytest.raises(TypeError):
        iter(empty_graph)


@pytest.mark.parametrize("args,kwargs,message", [
    ((1,), {}, "KnowledgeGraph.__new__() takes 0 positional arguments but 1 was given"),
    ((1, 2), {}, "KnowledgeGraph.__new__() takes 0 positional arguments but 2 were given"),
    ((), {"x": 1}, "KnowledgeGraph.__new__() got an unexpected keyword argument 'x'"),
])
def test_construction_takes_no_arguments(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        KnowledgeGraph(*args, **kwargs)
    assert str(info.value) == message


def test_fresh_object(empty_graph):
    assert empty_graph.node_count() == 0
    assert empty_graph.node_types == []
    assert empty_graph.get_last_report() == {}
    assert empty_graph.get_report_history() == []
    assert empty_graph.get_operation_index() == 0
    assert empty_graph.last_mutation_stats is None


def test_members_follow_the_table():
    """Every member is registered, with the table's signature and in its order."""
    names = [name for name, _ in MEMBERS]
    assert len(names) == 97 and len(set(names)) == 97
    # The interpreter stores methods before attributes; each kind keeps the table order.
    for kind in (lambda p: p is not None, lambda p: p is None):
        wanted = [n for n, p in MEMBERS if kind(p)]
        registered = [n for n in KnowledgeGraph.__dict__ if n in set(wanted)]
        assert registered == wanted
    for name, params in MEMBERS:
        member = KnowledgeGraph.__dict__[name]
        if params is None:
            assert type(member).__name__ == "getset_descriptor", name
            continue
        expected = "($self)" if not params else f"($self, {params})"
        assert member.__text_signature__ == expected, name
        assert member.__doc__, f"{name} has no purpose text"
    extra = {n for n in KnowledgeGraph.__dict__ if not n.startswith("__")} - set(names)
    assert not extra


class _CallsBack:
    """A sequence of no items whose iteration runs `fn` (inside the call that reads it)."""

    def __init__(self, fn):
        self.fn = fn
        self.outcome = None

    def __len__(self):
        return 0

    def __getitem__(self, i):
        raise IndexError(i)

    def __iter__(self):
        self.outcome = self.fn()
        return iter(())


def _access_taken(graph, name):
    """Calls member `name` on `graph` (required parameters given None) while a shared call on
    the same object is running: "exclusive" when the flag refuses it, else "shared"."""
    def attempt():
        try:
            member = KnowledgeGraph.__dict__[name]
            if type(member).__name__ == "getset_descriptor":
                getattr(graph, name)
                return "shared"
            params = member.__text_signature__[1:-1].split(", ")[1:]
            positional, keywords, keyword_only = [], {}, False
            for p in params:
                if p == "*":
                    keyword_only = True
                elif "=" not in p:
                    if keyword_only:
                        keywords[p] = None
                    else:
                        positional.append(None)
            getattr(graph, name)(*positional, **keywords)
        except RuntimeError as e:
            return "exclusive" if str(e) == "Already borrowed" else f"RuntimeError {e}"
        except Exception:  # a refused argument: the call got past the access flag
            pass
        return "shared"

    probe = _CallsBack(attempt)
    graph.has_composite_index("P", probe)  # shared access, held while `probe` is read
    return probe.outcome


def test_each_member_takes_its_access():
    graph = KnowledgeGraph()
    graph.define_schema({})  # validate_schema raises RuntimeError without a schema
    for name, _ in MEMBERS:
        expected = "exclusive" if name in EXCLUSIVE else "shared"
        assert _access_taken(graph, name) == expected, name


def test_members_without_parameters_refuse_arguments(empty_graph):
    with pytest.raises(TypeError):
        empty_graph.node_count(1)
    with pytest.raises(TypeError):
        empty_graph.get_report_history(x=1)


# ----------------------------------------------------------------------------------------------
# Copy-on-write of the store and the selection


def test_unshared_store_is_never_copied():
    g = ext.KnowledgeGraph()
    before = ext.store_id(g)
    ext.write_store(g)
    ext.write_store(g)
    assert ext.store_id(g) == before


def test_shared_store_is_copied_on_first_write_only():
    g = ext.KnowledgeGraph()
    g2 = ext.clone(g)
    shared = ext.store_id(g)
    assert ext.store_id(g2) == shared
    ext.write_store(g)
    private = ext.store_id(g)
    assert private != shared
    assert ext.store_id(g2) == shared  # the other holder keeps the old store
    ext.write_store(g)
    assert ext.store_id(g) == private
    # g2 is now the only holder of the old store: writing to it copies nothing.
    ext.write_store(g2)
    assert ext.store_id(g2) == shared


def test_dropping_the_other_holder_makes_the_store_private_again():
    g = ext.KnowledgeGraph()
    g2 = ext.clone(g)
    before = ext.store_id(g)
    del g2
    ext.write_store(g)
    assert ext.store_id(g) == before


def test_selection_copy_on_write_keeps_levels_apart():
    g = ext.KnowledgeGraph()
    g2 = ext.clone(g)
    assert ext.selection_id(g) == ext.selection_id(g2)
    ext.add_level(g)
    assert ext.level_count(g) == 2
    assert ext.level_count(g2) == 1
    assert ext.selection_id(g) != ext.selection_id(g2)


def test_clear_selection_resets_only_this_object():
    g = ext.KnowledgeGraph()
    ext.add_level(g)
    g2 = ext.clone(g)
    ext.clear_selection(g)
    assert ext.level_count(g) == 1
    assert ext.level_count(g2) == 2
    ext.add_level(g2)
    own = ext.selection_id(g2)
    ext.clear_selection(g2)  # unshared: cleared in place
    assert ext.selection_id(g2) == own and ext.level_count(g2) == 1


def test_clone_copies_reports_and_counters_not_the_store():
    g = ext.KnowledgeGraph()
    ext.add_node_report(g, "add_nodes", 1, 0, 0, 1.0, [], 0)
    ext.set_mutation_stats(g, [1, 2, 3, 4, 5, 6])
    g2 = ext.clone(g)
    assert ext.store_id(g2) == ext.store_id(g)
    assert g2.get_operation_index() == 1
    assert g2.last_mutation_stats == g.last_mutation_stats
    ext.add_node_report(g, "add_nodes", 2, 0, 0, 1.0, [], 0)
    assert g.get_operation_index() == 2
    assert g2.get_operation_index() == 1
    assert len(g2.get_report_history()) == 1
