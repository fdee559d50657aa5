"""A first look at mavel_graph: run with `make demo`.

Each step is a small function so the tour can grow one step at a time.
"""

import mavel_graph


def show_version() -> None:
    print(f"mavel_graph {mavel_graph.__version__}")


def make_graph() -> "mavel_graph.KnowledgeGraph":
    graph = mavel_graph.KnowledgeGraph()
    print("new graph, operation index:", graph.get_operation_index())
    return graph


def main() -> None:
    show_version()
    graph = make_graph()
    # Loading nodes and connections, filtering and reading results follow here.
    del graph


if __name__ == "__main__":
    main()
