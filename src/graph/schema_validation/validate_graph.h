#pragma once
// Checking a store against its schema.
//
// validate_graph reads the store and the schema and lists every violation;
// it changes nothing, and fails only with a MemoryError "validate_schema: ..."
// when the violations (with the dicts the caller makes of them) would not fit
// the memory the process can get (`memory_figure` when given, for tests). Errors come in four runs,
// in this order: node errors (per schema node type, per node of the type in type-list order:
// missing required fields, then declared-type mismatches), undefined node types (strict only),
// connection errors (per live connection in edge index order: wrong end types, then missing
// required properties), undefined connection types (strict only). Where the order would follow a
// hash map (schema node types, declared types, undefined types) it is made deterministic by sorting
// the names by bytes.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "graph/schema/schema.h"
#include "graph/schema_validation/validation_error.h"
#include "util/result.h"

namespace mavel::schema_validation {

util::Result<std::vector<ValidationError>> validate_graph(const schema::DirGraph& graph,
                                                          const schema::SchemaDefinition& schema,
                                                          bool strict,
                                                          uint64_t memory_figure = UINT64_MAX);

// (node type, title text) of the node at `index`; ("Unknown", "Unknown") for
// a vacant or out-of-range index. The title text is the title itself when it
// is a String, else its debug text (Int64(5), Null, ...).
std::pair<std::string, std::string> get_node_info(const schema::DirGraph& graph, uint32_t index);

// The title text of a value as get_node_info forms it.
std::string title_text(const values::Value& title);

}  // namespace mavel::schema_validation
