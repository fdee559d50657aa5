"""The module imports and exposes its version and graph class."""

import mavel_graph


def test_module_version_and_class(empty_graph):
    assert mavel_graph.__version__ == "0.4.21"
    assert isinstance(empty_graph, mavel_graph.KnowledgeGraph)
    assert empty_graph.get_operation_index() == 0
