#pragma once
// Registration of the KnowledgeGraph class from its member table.

#include <nanobind/nanobind.h>

#include <cstddef>

namespace mavel::mod {

// Creates the KnowledgeGraph class with every member whose body exists, in
// table order. New reference, or nullptr with an error set.
PyObject* create_knowledge_graph_class();

// The number of rows of the member table (registered or not).
size_t knowledge_graph_member_count();

}  // namespace mavel::mod
