#pragma once
// Human-readable descriptions of a store's observed types (get_schema) and of
// a selection, level by level (get_selection). Both only read their inputs.
//
// Every line ends with one line feed and carries no trailing blanks. Where the
// underlying maps have no order (groups of a level, conditions of a filter),
// the text uses a fixed one: groups without a parent first, then by parent
// index; conditions by field name.

#include <string>

#include "graph/schema/schema.h"

namespace mavel::debugging {

// "Graph Schema:" followed by every node type of the type metadata, then every
// connection type, each sorted by bytes with its properties sorted by bytes;
// "  No schema metadata found." when there are neither.
std::string get_schema_string(const schema::DirGraph& store);

// "Selection State:" followed by one block per level: its operations and its
// groups (parent line and a children line showing at most five indices).
std::string get_selection_string(const schema::DirGraph& store,
                                 const schema::CurrentSelection& selection);

}  // namespace mavel::debugging
