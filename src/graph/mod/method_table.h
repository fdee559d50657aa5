#pragma once
// Registration of the KnowledgeGraph class from its member tables.

#include <nanobind/nanobind.h>

namespace mavel::mod {

// Creates the KnowledgeGraph class with every member of the groups' tables, in the class's
// order. New reference, or nullptr with an error set.
PyObject* create_knowledge_graph_class();

}  // namespace mavel::mod
