#pragma once
// The members of KnowledgeGraph for the schema calls and the exports: each row gives a member's
// name, the parameters of its text signature, the access it takes, its docstring and its
// body. Rows stand in the class's order; method_table.cpp merges the groups' tables.

#include "graph/mod/binder.h"
#include "graph/mod/schema_export/docstrings.h"
#include "graph/mod/schema_export/methods_export.h"
#include "graph/mod/schema_export/methods_schema.h"

namespace mavel::mod {

inline constexpr MethodSpec kSchemaExportMembers[] = {
    method("define_schema", "schema_dict", Access::Exclusive, kDefineSchemaDoc, py_define_schema),
    method("validate_schema", "strict=None", Access::Shared, kValidateSchemaDoc,
           py_validate_schema),
    method("has_schema", "", Access::Shared, kHasSchemaDoc, py_has_schema),
    method("clear_schema", "", Access::Exclusive, kClearSchemaDoc, py_clear_schema),
    method("get_schema_definition", "", Access::Shared, kGetSchemaDefinitionDoc,
           py_get_schema_definition),
    method("export", "path, format=None, selection_only=None", Access::Shared, kExportDoc,
           py_export),
    method("export_string", "format, selection_only=None", Access::Shared, kExportStringDoc,
           py_export_string),
};

}  // namespace mavel::mod
