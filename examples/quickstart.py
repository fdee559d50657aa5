"""A first look at mavel_graph: run with `make demo`.

Builds a small graph of people and companies from pandas DataFrames, narrows it with a fluent
chain, walks connections, saves it to a file that `mavel_graph.load` reads back, checks it
against a schema and exports it.
"""

import json
import os
import tempfile

import pandas as pd

import mavel_graph


def build_graph() -> "mavel_graph.KnowledgeGraph":
    people = pd.DataFrame(
        {
            "person_id": [1, 2, 3, 4],
            "name": ["Ada", "Brian", "Chen", "Dana"],
            "age": [36, 29, 41, 52],
            "city": ["Oslo", "Bergen", "Oslo", "Tromso"],
        }
    )
    companies = pd.DataFrame({"company_id": [10, 20], "name": ["Fjord AS", "Nordlys"]})
    works_at = pd.DataFrame({"person": [1, 2, 3, 4], "company": [10, 10, 20, 20], "since": [2015, 2020, 2011, 2019]})

    graph = mavel_graph.KnowledgeGraph()
    report = graph.add_nodes(people, "Person", "person_id", "name")
    print("people loaded:", report["nodes_created"])
    graph.add_nodes(companies, "Company", "company_id", "name")
    report = graph.add_connections(works_at, "WORKS_AT", "Person", "person", "Company", "company")
    print("connections loaded:", report["connections_created"])
    return graph


def explore(graph: "mavel_graph.KnowledgeGraph") -> None:
    print("node types:", sorted(graph.node_types))
    over_35 = graph.type_filter("Person").filter({"age": {">": 35}}).sort("age")
    print("people over 35, by age:", [n["title"] for n in over_35.get_nodes()])
    employers = over_35.traverse("WORKS_AT")
    print("their employers:", sorted({n["title"] for n in employers.get_nodes(flatten_single_parent=True)}))
    print(over_35.to_df()[["title", "age", "city"]].to_string(index=False))


def save_and_load(graph: "mavel_graph.KnowledgeGraph") -> None:
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "people.mgraph")
        graph.save(path)
        again = mavel_graph.load(path)
        print("reloaded node counts:", again.node_type_counts())


def schema_and_export(graph: "mavel_graph.KnowledgeGraph") -> None:
    graph.define_schema({
        "nodes": {"Person": {"required": ["age", "email"], "types": {"age": "int"}}},
        "connections": {"WORKS_AT": {"source": "Person", "target": "Company"}},
    })
    problems = graph.validate_schema(strict=True)
    print("schema problems:", len(problems), "- first:", problems[0]["message"])
    with tempfile.TemporaryDirectory() as tmp:
        graph.export(os.path.join(tmp, "people.graphml"))
        graph.type_filter("Person").export(os.path.join(tmp, "people.csv"))
        print("exported:", sorted(os.listdir(tmp)))
    print("D3 links:", len(json.loads(graph.export_string("d3"))["links"]))


def main() -> None:
    print(f"mavel_graph {mavel_graph.__version__}")
    graph = build_graph()
    explore(graph)
    save_and_load(graph)
    schema_and_export(graph)


if __name__ == "__main__":
    main()
