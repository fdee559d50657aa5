"""Type stubs for mavel_graph: an in-memory directed property graph with Cypher, a pattern
language, fluent selections, graph algorithms, spatial filters and a gzip graph file.

tests/test_stubs.py checks every method, parameter name, parameter kind and default here against
the compiled class, so the two cannot drift."""

from typing import Any

import pandas  # type: ignore[import-untyped, unused-ignore]

__version__: str
__all__: list[str]

def load(path: str) -> KnowledgeGraph: ...

class KnowledgeGraph:
    def __init__(self) -> None: ...
    @property
    def node_types(self) -> list[str]: ...
    @property
    def last_mutation_stats(self) -> dict[str, int] | None: ...
    def add_connections(
        self,
        data: pandas.DataFrame,
        connection_type: str,
        source_type: str,
        source_id_field: str,
        target_type: str,
        target_id_field: str,
        source_title_field: str | None = None,
        target_title_field: str | None = None,
        columns: list[str] | None = None,
        skip_columns: list[str] | None = None,
        conflict_handling: str | None = None,
        column_types: dict[str, str] | None = None,
    ) -> dict[str, Any]: ...
    def add_connections_bulk(self, connections: list[dict[str, Any]]) -> dict[str, int]: ...
    def add_connections_from_source(self, connections: list[dict[str, Any]]) -> dict[str, int]: ...
    def add_connections_internal(
        self,
        connections: list[dict[str, Any]],
        filter_to_loaded: bool,
    ) -> dict[str, int]: ...
    def add_nodes(
        self,
        data: pandas.DataFrame,
        node_type: str,
        unique_id_field: str,
        node_title_field: str | None = None,
        columns: list[str] | None = None,
        conflict_handling: str | None = None,
        skip_columns: list[str] | None = None,
        column_types: dict[str, str] | None = None,
    ) -> dict[str, Any]: ...
    def add_nodes_bulk(self, nodes: list[dict[str, Any]]) -> dict[str, int]: ...
    def all_paths(
        self,
        source_type: str,
        source_id: Any,
        target_type: str,
        target_id: Any,
        max_hops: int,
    ) -> list[dict[str, Any]]: ...
    def are_connected(
        self,
        source_type: str,
        source_id: Any,
        target_type: str,
        target_id: Any,
    ) -> bool: ...
    def betweenness_centrality(
        self,
        normalized: bool | None = None,
        sample_size: int | None = None,
        top_k: int | None = None,
        as_dict: bool | None = None,
    ) -> list[dict[str, Any]] | dict[Any, float]: ...
    def build_id_indices(self, node_types: list[str] | None = None) -> None: ...
    def calculate(
        self,
        expression: str,
        level_index: int | None = None,
        store_as: str | None = None,
        keep_selection: bool | None = None,
        aggregate_connections: bool | None = None,
    ) -> dict[Any, Any] | KnowledgeGraph: ...
    def children_properties_to_list(
        self,
        property: str | None = None,
        filter: Any = None,
        sort: Any = None,
        max_nodes: int | None = None,
        store_as: str | None = None,
        max_length: int | None = None,
        keep_selection: bool | None = None,
    ) -> dict[str, str] | KnowledgeGraph: ...
    def clear(self) -> None: ...
    def clear_schema(self) -> KnowledgeGraph: ...
    def closeness_centrality(
        self,
        normalized: bool | None = None,
        top_k: int | None = None,
        as_dict: bool | None = None,
    ) -> list[dict[str, Any]] | dict[Any, float]: ...
    def composite_index_stats(self, node_type: str, properties: Any) -> dict[str, Any] | None: ...
    def connected_components(
        self,
        weak: bool | None = None,
        titles_only: bool | None = None,
    ) -> list[list[Any]]: ...
    def contains_point(
        self,
        lat: float,
        lon: float,
        geometry_field: str | None = None,
    ) -> KnowledgeGraph: ...
    def count(
        self,
        level_index: int,
        group_by_parent: bool,
        store_as: str,
        keep_selection: bool,
    ) -> int | dict[str, int] | KnowledgeGraph: ...
    def create_composite_index(self, node_type: str, properties: Any) -> dict[str, Any]: ...
    def create_index(self, node_type: str, property: str) -> dict[str, Any]: ...
    def cypher(
        self,
        query: str,
        *,
        to_df: bool = False,
        params: dict[str, Any] | None = None,
    ) -> str | list[dict[str, Any]] | dict[str, Any] | pandas.DataFrame: ...
    def define_schema(self, schema_dict: dict[str, Any]) -> KnowledgeGraph: ...
    def degree_centrality(
        self,
        normalized: bool | None = None,
        top_k: int | None = None,
        as_dict: bool | None = None,
    ) -> list[dict[str, Any]] | dict[Any, float]: ...
    def difference(self, other: KnowledgeGraph) -> KnowledgeGraph: ...
    def drop_composite_index(self, node_type: str, properties: Any) -> bool: ...
    def drop_index(self, node_type: str, property: str) -> bool: ...
    def expand(self, hops: int | None = None) -> KnowledgeGraph: ...
    def explain(self) -> str: ...
    def export(
        self,
        path: str,
        format: str | None = None,
        selection_only: bool | None = None,
    ) -> None: ...
    def export_string(self, format: str, selection_only: bool | None = None) -> str: ...
    def filter(
        self,
        conditions: dict[str, Any],
        sort: Any = None,
        max_nodes: int | None = None,
    ) -> KnowledgeGraph: ...
    def filter_orphans(
        self,
        include_orphans: bool | None = None,
        sort: Any = None,
        max_nodes: int | None = None,
    ) -> KnowledgeGraph: ...
    def get_bounds(
        self,
        lat_field: str | None = None,
        lon_field: str | None = None,
    ) -> dict[str, float] | None: ...
    def get_centroid(
        self,
        lat_field: str | None = None,
        lon_field: str | None = None,
    ) -> dict[str, float] | None: ...
    def get_connections(
        self,
        indices: list[int] | None = None,
        parent_info: bool | None = None,
        include_node_properties: bool | None = None,
        flatten_single_parent: bool = True,
    ) -> dict[Any, Any]: ...
    def get_degrees(self) -> dict[Any, int]: ...
    def get_ids(self) -> list[dict[str, Any]]: ...
    def get_last_report(self) -> dict[str, Any]: ...
    def get_node_by_id(self, node_type: str, node_id: Any) -> dict[str, Any] | None: ...
    def get_nodes(
        self,
        max_nodes: int | None = None,
        indices: list[int] | None = None,
        parent_type: Any = None,
        parent_info: bool | None = None,
        flatten_single_parent: bool = True,
    ) -> list[dict[str, Any]] | dict[Any, Any]: ...
    def get_operation_index(self) -> int: ...
    def get_properties(
        self,
        properties: Any,
        max_nodes: int | None = None,
        indices: list[int] | None = None,
    ) -> dict[str, list[tuple[Any, ...]]]: ...
    def get_report_history(self) -> list[dict[str, Any]]: ...
    def get_schema(self) -> str: ...
    def get_schema_definition(self) -> dict[str, Any] | None: ...
    def get_selection(self) -> str: ...
    def get_titles(
        self,
        max_nodes: int | None = None,
        indices: list[int] | None = None,
    ) -> dict[str, list[Any]]: ...
    def graph_info(self) -> dict[str, Any]: ...
    def has_composite_index(self, node_type: str, properties: Any) -> bool: ...
    def has_index(self, node_type: str, property: str) -> bool: ...
    def has_schema(self) -> bool: ...
    def id_values(self) -> list[Any]: ...
    def index_stats(self, node_type: str, property: str) -> dict[str, Any] | None: ...
    def indices(self) -> list[int]: ...
    def intersection(self, other: KnowledgeGraph) -> KnowledgeGraph: ...
    def intersects_geometry(
        self,
        query_wkt: str,
        geometry_field: str | None = None,
    ) -> KnowledgeGraph: ...
    def label_propagation(self, max_iterations: int | None = None) -> dict[str, Any]: ...
    def list_composite_indexes(self) -> list[dict[str, Any]]: ...
    def list_indexes(self) -> list[dict[str, Any]]: ...
    def louvain_communities(
        self,
        weight_property: str | None = None,
        resolution: float | None = None,
    ) -> dict[str, Any]: ...
    def match_pattern(
        self,
        pattern: str,
        max_matches: int | None = None,
    ) -> list[dict[str, Any]]: ...
    def max_nodes(self, max_per_group: int) -> KnowledgeGraph: ...
    def near_point(
        self,
        center_lat: float,
        center_lon: float,
        max_distance: float,
        lat_field: str | None = None,
        lon_field: str | None = None,
    ) -> KnowledgeGraph: ...
    def near_point_km(
        self,
        center_lat: float,
        center_lon: float,
        max_distance_km: float,
        lat_field: str | None = None,
        lon_field: str | None = None,
    ) -> KnowledgeGraph: ...
    def near_point_km_from_wkt(
        self,
        center_lat: float,
        center_lon: float,
        max_distance_km: float,
        geometry_field: str | None = None,
    ) -> KnowledgeGraph: ...
    def node_count(self) -> int: ...
    def node_type_counts(self) -> dict[str, int]: ...
    def pagerank(
        self,
        damping_factor: float | None = None,
        max_iterations: int | None = None,
        tolerance: float | None = None,
        top_k: int | None = None,
        as_dict: bool | None = None,
    ) -> list[dict[str, Any]] | dict[Any, float]: ...
    def rebuild_indexes(self) -> int: ...
    def reindex(self) -> None: ...
    def save(self, path: str) -> None: ...
    def selection_to_new_connections(
        self,
        connection_type: str,
        keep_selection: bool,
        conflict_handling: str,
    ) -> KnowledgeGraph: ...
    def shortest_path(
        self,
        source_type: str,
        source_id: Any,
        target_type: str,
        target_id: Any,
    ) -> dict[str, Any] | None: ...
    def shortest_path_ids(
        self,
        source_type: str,
        source_id: Any,
        target_type: str,
        target_id: Any,
    ) -> list[Any] | None: ...
    def shortest_path_indices(
        self,
        source_type: str,
        source_id: Any,
        target_type: str,
        target_id: Any,
    ) -> list[int] | None: ...
    def shortest_path_length(
        self,
        source_type: str,
        source_id: Any,
        target_type: str,
        target_id: Any,
    ) -> int | None: ...
    def shortest_path_lengths_batch(
        self,
        node_type: str,
        pairs: list[tuple[Any, Any]],
    ) -> list[int | None]: ...
    def sort(self, sort: Any, ascending: bool | None = None) -> KnowledgeGraph: ...
    def statistics(self, property: str, level_index: int) -> dict[str, list[Any]]: ...
    def subgraph_stats(self) -> dict[str, Any]: ...
    def symmetric_difference(self, other: KnowledgeGraph) -> KnowledgeGraph: ...
    def to_df(self, *, include_type: bool = True, include_id: bool = True) -> pandas.DataFrame: ...
    def to_subgraph(self) -> KnowledgeGraph: ...
    def traverse(
        self,
        connection_type: str,
        level_index: int | None = None,
        direction: str | None = None,
        filter_target: Any = None,
        filter_connection: Any = None,
        sort_target: Any = None,
        max_nodes: int | None = None,
        new_level: bool | None = None,
    ) -> KnowledgeGraph: ...
    def type_filter(
        self,
        node_type: str,
        sort: Any = None,
        max_nodes: int | None = None,
    ) -> KnowledgeGraph: ...
    def union(self, other: KnowledgeGraph) -> KnowledgeGraph: ...
    def unique_values(
        self,
        property: str,
        group_by_parent: bool,
        level_index: int,
        indices: list[int],
        store_as: str,
        max_length: int,
        keep_selection: bool,
    ) -> dict[str, list[Any]] | KnowledgeGraph: ...
    def update(self, properties: Any, keep_selection: bool | None = None) -> dict[str, Any]: ...
    def vacuum(self) -> dict[str, int]: ...
    def valid_at(
        self,
        date: Any,
        date_from_field: str | None = None,
        date_to_field: str | None = None,
    ) -> KnowledgeGraph: ...
    def valid_during(
        self,
        start_date: Any,
        end_date: Any,
        date_from_field: str | None = None,
        date_to_field: str | None = None,
    ) -> KnowledgeGraph: ...
    def validate_schema(self, strict: bool | None = None) -> list[dict[str, Any]]: ...
    def within_bounds(
        self,
        min_lat: float,
        max_lat: float,
        min_lon: float,
        max_lon: float,
        lat_field: str | None = None,
        lon_field: str | None = None,
    ) -> KnowledgeGraph: ...
    def wkt_centroid(self, wkt_string: str) -> dict[str, float]: ...
