"""Every method the class registers documents its purpose, parameters and result.

The methods are found on the class at run time, so a method registered later is held to the
same rules without touching this file.
"""

import inspect
import re

import pytest

import mavel_graph

KG = mavel_graph.KnowledgeGraph

# Their whole two-line wording is fixed and does not name the parameter.
FIXED_WORDING = {"union", "intersection", "difference", "symmetric_difference"}


def _registered_methods() -> list[str]:
    return sorted(
        name
        for name, member in vars(KG).items()
        if not name.startswith("__") and type(member).__name__ == "method_descriptor"
    )


METHODS = _registered_methods()


def _parameters(name: str) -> list[str]:
    # Parsed from the text signature that opens the docstring; the first is self.
    return list(inspect.signature(getattr(KG, name)).parameters)[1:]


def _body_lines(name: str) -> list[str]:
    doc = getattr(KG, name).__doc__ or ""
    return [line for line in doc.splitlines() if line.strip()]


def test_the_class_registers_methods():
    assert {"add_nodes", "type_filter", "get_nodes", "save"} <= set(METHODS)


@pytest.mark.parametrize("name", METHODS)
def test_text_signature_opens_the_docstring(name):
    assert getattr(KG, name).__text_signature__.startswith("($self")


@pytest.mark.parametrize("name", METHODS)
def test_no_one_line_docstring_for_a_method_with_parameters(name):
    lines = _body_lines(name)
    assert lines, f"{name} has no docstring after its text signature"
    if _parameters(name):
        assert len(lines) > 1, f"{name} takes parameters but its docstring is one line: {lines}"


# An entry line: "name : type" (numpy), "a, b : type" for a group, or "name: text".
ENTRY = re.compile(r"^\s*([A-Za-z_]\w*(?:\s*,\s*[A-Za-z_]\w*)*)\s*:", re.M)


def _described(doc: str) -> set[str]:
    return {n.strip() for names in ENTRY.findall(doc) for n in names.split(",")}


@pytest.mark.parametrize("name", sorted(set(METHODS) - FIXED_WORDING))
def test_every_parameter_has_its_own_entry(name):
    described = _described(getattr(KG, name).__doc__)
    missing = [p for p in _parameters(name) if p not in described]
    assert not missing, f"{name} does not describe {missing}"


@pytest.mark.parametrize("name", sorted(set(METHODS) - FIXED_WORDING))
def test_result_and_example_are_described(name):
    doc = getattr(KG, name).__doc__.lower()
    assert "return" in doc, f"{name} does not say what it returns"
    assert "example" in doc, f"{name} has no example"


@pytest.mark.parametrize("name", ["node_types", "last_mutation_stats"])
def test_attributes_are_documented(name):
    doc = vars(KG)[name].__doc__
    assert doc and len(doc.splitlines()) > 1


@pytest.mark.parametrize(
    "name, opening",
    [
        ("expand", "Expand the current selection by N hops."),
        ("to_subgraph", "Extract the currently selected nodes into a new independent subgraph."),
        ("subgraph_stats", "Get statistics about the subgraph that would be extracted."),
    ],
)
def test_fixed_openings_are_kept(name, opening):
    assert getattr(KG, name).__doc__.startswith(opening)


def test_set_operation_wording_is_kept():
    assert KG.union.__doc__ == (
        "Perform union of two selections - combines all nodes from both selections\n"
        "Returns a new KnowledgeGraph with the union of both selections"
    )
